#include "medialib/Decode.h"

namespace tessivane {

namespace {

// A decoder that keeps failing while it drains is given up after this many errors in a row.
constexpr int kMaxDrainErrors = 64;

}  // namespace

DecodeResult DecodeFrames(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, FrameSink on_frame) {
  DecodeResult result;
  int sent = ff::avcodec_send_packet(decoder, packet);
  bool resend = sent == AVERROR(EAGAIN) && packet;  // output waiting first: take it, then send again
  if (sent == AVERROR_EOF) sent = 0;                // the end of the stream was sent before
  const auto fail = [&result](int code) {
    if (result.Code == 0) result.Code = code;
  };
  if (sent < 0 && sent != AVERROR(EAGAIN)) fail(sent);
  int errorsInRow = 0;
  while (true) {
    const int received = ff::avcodec_receive_frame(decoder, frame);
    if (received == AVERROR(EAGAIN)) {
      if (!resend) break;
      resend = false;
      sent = ff::avcodec_send_packet(decoder, packet);
      if (sent < 0) {
        fail(sent);
        break;
      }
      continue;
    }
    if (received == AVERROR_EOF) {
      result.Status = DecodeStatus::End;
      break;
    }
    if (received < 0) {
      fail(received);
      // Draining, the frames after a failed one still come; otherwise they come with the next packet.
      if (packet || ++errorsInRow >= kMaxDrainErrors) break;
      continue;
    }
    errorsInRow = 0;
    ++result.Frames;
    const bool more = on_frame(frame);
    ff::av_frame_unref(frame);
    if (!more) {
      result.Status = DecodeStatus::Stopped;
      return result;
    }
  }
  if (result.Code < 0)
    result.Status = DecodeStatus::Error;
  else if (result.Status == DecodeStatus::NeedsInput && result.Frames > 0)
    result.Status = DecodeStatus::Frames;
  return result;
}

}  // namespace tessivane
