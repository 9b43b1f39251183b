// Pieces the fixture writers share: the libraries' text for an error code, for the fixture code's
// messages, and the hand-over of one frame to an encoder with everything it gives back written.
#pragma once

#include <string>

#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace tessivane::testing::detail {

inline std::string ErrorString(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, buf, sizeof buf);
  return buf;
}

// Sends `frame` (null: the end of the stream) to `ctx` and writes every packet it gives back to
// `stream` of `oc`. "" or what failed.
inline std::string EncodeAndWrite(AVFormatContext* oc, AVCodecContext* ctx, AVStream* stream, const AVFrame* frame) {
  int r = ff::avcodec_send_frame(ctx, frame);
  if (r < 0) return "send_frame: " + ErrorString(r);
  PacketPtr pkt = PacketPtr::Alloc();
  for (;;) {
    r = ff::avcodec_receive_packet(ctx, pkt.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return "receive_packet: " + ErrorString(r);
    ff::av_packet_rescale_ts(pkt.get(), ctx->time_base, stream->time_base);
    pkt->stream_index = stream->index;
    r = ff::av_interleaved_write_frame(oc, pkt.get());
    if (r < 0) return "write_frame: " + ErrorString(r);
  }
}

}  // namespace tessivane::testing::detail
