// Every packet of a run reaches its output file here: through the stream's bitstream filters, then
// the libraries' interleaving writer.
#include "engine/CustomFFmpeg.h"
#include "engine/RunPipeline.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

TStatus TTranscodeRun::WritePacket(TOutputStreamState& ost, AVPacket* packet) {
  const auto mux = [this, &ost](AVPacket* ready) {
    const int64_t start = ready->pts != AV_NOPTS_VALUE ? ready->pts : ready->dts;
    if (start != AV_NOPTS_VALUE) {
      const int64_t end = start + std::max<int64_t>(ready->duration, 0);
      if (ost.MuxEnd == kNoTimestamp || end > ost.MuxEnd) ost.MuxEnd = end;
    }
    ready->stream_index = ost.StreamIndex;
    const int result = ff::av_interleaved_write_frame(ost.File, ready);
    if (result < 0)
      return TStatus::Refused(OpenErrorText("av_interleaved_write_frame()", result) +
                              Engine.WriteFailureCause(ost.FileIndex, result));
    return TStatus();
  };
  if (ost.Filters.empty() || !ost.FiltersReady) return mux(packet);

  const auto filterFailed = [this, &ost](size_t index, int code) {
    if (!Engine.LogConnected()) return;
    const std::string what = RunFormat("%s failed for stream %d, codec %s", ost.FilterNames[index].c_str(),
                                       ost.StreamIndex, ost.Encoder->codec ? ost.Encoder->codec->name : "copy");
    Engine.DoLog(kLogError, OpenErrorText(what, code));
  };

  // Filter `index` takes the packet; what it gives back goes on to the next filter, in order. A
  // filter that refuses the packet is logged and the packet goes on as it is.
  PacketPtr filtered = PacketPtr::Alloc();
  if (!filtered) return TStatus::Refused("av_mallocz fail");
  const auto apply = [&](auto&& self, size_t index, AVPacket* input) -> TStatus {
    if (index == ost.Filters.size()) return mux(input);
    AVBSFContext* filter = ost.Filters[index].get();
    PacketPtr own = PacketPtr::Alloc();
    if (!own || ff::av_packet_ref(own.get(), input) < 0) return TStatus::Refused("av_mallocz fail");
    const int sent = ff::av_bsf_send_packet(filter, own.get());
    if (sent < 0) {
      filterFailed(index, sent);
      return self(self, index + 1, input);
    }
    PacketPtr out = PacketPtr::Alloc();
    if (!out) return TStatus::Refused("av_mallocz fail");
    bool passedOn = false;
    while (true) {
      const int received = ff::av_bsf_receive_packet(filter, out.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) {
        // Most filters do their work (and fail) here, after taking the packet: one that gave
        // nothing back for it still lets the packet through unchanged.
        filterFailed(index, received);
        if (!passedOn) TESSIVANE_TRY(self(self, index + 1, input));
        break;
      }
      passedOn = true;
      TESSIVANE_TRY(self(self, index + 1, out.get()));
      ff::av_packet_unref(out.get());
    }
    return TStatus();
  };
  return apply(apply, 0, packet);
}

TStatus TTranscodeRun::OutputSubtitle(TOutputStreamState& ost, TInputStreamState& ist, AVSubtitle* subtitle, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    if (Engine.LogConnected()) Engine.DoLog(kLogError, "Subtitle packets must have a pts");
    return {};
  }
  constexpr int kSubtitleBufferBytes = 65536;
  if (Write.SubtitleBuffer.size() < kSubtitleBufferBytes) Write.SubtitleBuffer.resize(kSubtitleBufferBytes);
  AVCodecContext* enc = ost.Encoder;
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int copies = dvb ? 2 : 1;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) return TStatus::Refused("av_mallocz fail");
  // The encoders take subtitles that start at their own timestamp: the display delay moves into
  // the packet's time.
  const uint32_t startMs = subtitle->start_display_time;
  const uint32_t endMs = subtitle->end_display_time;
  subtitle->start_display_time = 0;
  subtitle->end_display_time = endMs > startMs ? endMs - startMs : 0;
  const auto restore = [&] {
    subtitle->start_display_time = startMs;
    subtitle->end_display_time = endMs;
  };
  for (int i = 0; i < copies; ++i) {
    // The second DVB packet clears the subtitle: it carries no rectangles.
    const unsigned rects = subtitle->num_rects;
    if (dvb && i == 1) subtitle->num_rects = 0;
    const int size = ff::avcodec_encode_subtitle(enc, Write.SubtitleBuffer.data(), kSubtitleBufferBytes, subtitle);
    subtitle->num_rects = rects;
    if (size < 0) {
      restore();
      if (Engine.LogConnected()) Engine.DoLog(kLogError, "Subtitle encoding failed");
      return {};
    }
    if (ff::av_new_packet(packet.get(), size) < 0) {
      restore();
      return TStatus::Refused("av_mallocz fail");
    }
    std::copy(Write.SubtitleBuffer.data(), Write.SubtitleBuffer.data() + size, packet->data);
    packet->stream_index = ost.StreamIndex;
    packet->pts = ff::av_rescale_q(pts, ist.Stream->time_base, ost.Stream->time_base);
    // Shown at the start display time; the DVB clearing packet at the end display time.
    const uint32_t displayMs = (dvb && i == 1) ? endMs : startMs;
    packet->pts += ff::av_rescale_q(displayMs, AVRational{1, 1000}, ost.Stream->time_base);
    if (!dvb)
      packet->duration = ff::av_rescale_q(subtitle->end_display_time, AVRational{1, 1000}, ost.Stream->time_base);
    packet->dts = packet->pts;
    TESSIVANE_TRY(WritePacket(ost, packet.get()));
    ff::av_packet_unref(packet.get());
  }
  restore();
  ++ost.FrameNumber;
  return {};
}

TStatus TTranscodeRun::HandleDecodedSubtitle(TInputStreamState& ist, int index, const AVPacket* packet) {
  if (!packet) return {};
  AVSubtitle subtitle{};
  int got = 0;
  AVPacket* input = const_cast<AVPacket*>(packet);
  if (ff::avcodec_decode_subtitle2(ist.Decoder, &subtitle, &got, input) < 0 || !got) return {};
  struct Release {
    AVSubtitle* subtitle;
    ~Release() { ff::avsubtitle_free(subtitle); }
  } release{&subtitle};
  ist.FramePts = ist.Pts;
  if (Settings.ss != 0 && ist.Pts < Settings.ss) return {};
  // Every output of the stream gets it, one after the other, on the writing step's thread.
  SubtitlePtr shared(new AVSubtitle(subtitle), TSubtitleFree{});
  subtitle = AVSubtitle{};
  for (auto& ost : OutputStreamTable) {
    if (ost->SourceIndex != index || !ost->EncodingNeeded) continue;
    TESSIVANE_TRY(Schedule->Subtitle(*ost, ist, index, shared, packet->pts));
  }
  return {};
}

}  // namespace tessivane
