#include "probe/ReadBack.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"

namespace tessivane {
namespace {

// How far before the declared end the decoding starts: a little more than the last second, so
// that a seek landing on the key frame before it still covers that second.
constexpr int64_t kTailUs = 2 * AV_TIME_BASE;

// A sound or picture that starts this long after every other stream of the file has ended plays
// with none of them: players of other stacks refuse such a file ("no playable streams").
constexpr int64_t kLateStartUs = AV_TIME_BASE;

struct Watched {
  AVStream* Stream = nullptr;
  LockedCodecContextPtr Decoder;  // audio and video only
  int64_t Frames = 0;
  int64_t EndUs = -1;  // end of the last decoded frame, from the file's start
  // Frames without timestamps (raw elementary streams): their durations added up.
  int64_t UntimedUs = 0;
};

// "" unless a decoded stream starts (by its container's start time) more than kLateStartUs after
// every other decoded stream has ended; then which one and where.
std::string LateStreamProblem(const std::vector<Watched>& watched, int64_t file_start_us) {
  for (const Watched& late : watched) {
    if (!late.Decoder || late.Stream->start_time == AV_NOPTS_VALUE) continue;
    const int64_t start =
        ff::av_rescale_q(late.Stream->start_time, late.Stream->time_base, AV_TIME_BASE_Q) - file_start_us;
    int64_t others_end = -1;
    const Watched* longest = nullptr;
    for (const Watched& other : watched) {
      if (&other == &late || !other.Decoder || other.EndUs < 0) continue;
      if (other.EndUs > others_end) {
        others_end = other.EndUs;
        longest = &other;
      }
    }
    if (longest && start > others_end + kLateStartUs)
      return std::string("the output's ") + MediaKindName(late.Decoder->codec_type) + " starts at " +
             SecondsText(start) + ", after its " + MediaKindName(longest->Decoder->codec_type) + " ends (" +
             SecondsText(others_end) + ")";
  }
  return {};
}

// One pass over the file: opens it, matches the streams, decodes from `tail ? near the end : the
// start` to the end. Returns the problem ("" when none) and fills `length_us`.
std::string Pass(const std::string& path, const std::vector<TReadBackStream>& wanted, const std::string& shown,
                 bool tail, bool& needs_full_pass, int64_t& length_us, TReadBackResult& lead) {
  needs_full_pass = false;
  length_us = -1;
  lead.LeadUs = -1;
  lead.LeadKind = 0;
  AVFormatContext* raw = nullptr;
  const std::string library_name = LibraryInputName(path);
  const int opened = ff::avformat_open_input(&raw, library_name.c_str(), nullptr, nullptr);
  if (opened < 0) return "the output cannot be read back: " + OpenErrorTextWithCause(shown, opened);
  InputFormatContextPtr fc(raw);
  int info;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    info = ff::avformat_find_stream_info(fc.get(), nullptr);
  }
  if (info < 0) return "the output cannot be read back: " + OpenErrorTextWithCause(shown, info);

  std::vector<Watched> watched(fc->nb_streams);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    watched[i].Stream = fc->streams[i];
    fc->streams[i]->discard = AVDISCARD_ALL;
  }
  std::vector<bool> taken(fc->nb_streams, false);
  for (const TReadBackStream& want : wanted) {
    int found = -1;
    for (unsigned i = 0; i < fc->nb_streams && found < 0; ++i) {
      const AVCodecParameters* par = fc->streams[i]->codecpar;
      if (!taken[i] && par->codec_type == want.Kind && (want.CodecId == 0 || par->codec_id == want.CodecId))
        found = static_cast<int>(i);
    }
    if (found < 0) {
      std::string text = std::string("the output has no ") + MediaKindName(want.Kind) + " stream";
      if (want.CodecId != 0)
        text += std::string(" (") + ff::avcodec_get_name(static_cast<AVCodecID>(want.CodecId)) + ")";
      return text;
    }
    taken[found] = true;
    Watched& w = watched[found];
    w.Stream->discard = AVDISCARD_DEFAULT;
    if (want.Kind != AVMEDIA_TYPE_AUDIO && want.Kind != AVMEDIA_TYPE_VIDEO) continue;
    const AVCodec* codec = ff::avcodec_find_decoder(w.Stream->codecpar->codec_id);
    if (!codec) return std::string("the output's ") + MediaKindName(want.Kind) + " stream has no decoder";
    LockedCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
    if (!dec || ff::avcodec_parameters_to_context(dec.get(), w.Stream->codecpar) < 0)
      return "the output cannot be read back: out of memory";
    dec->pkt_timebase = w.Stream->time_base;
    int open;
    {
      std::lock_guard<std::mutex> lock(CodecLock());
      open = ff::avcodec_open2(dec.get(), codec, nullptr);
    }
    if (open < 0) return std::string("the output's ") + MediaKindName(want.Kind) + " stream cannot be decoded";
    w.Decoder = std::move(dec);
  }

  const int64_t start_us = fc->start_time != AV_NOPTS_VALUE ? fc->start_time : 0;
  // Only a pass that skipped the file's start may have missed something the whole file has.
  const bool seeked = tail && fc->duration > 0 && fc->duration != AV_NOPTS_VALUE && fc->duration > kTailUs;
  if (seeked) {
    // A file whose seek fails is read from wherever the open left it: the full pass follows.
    if (ff::av_seek_frame(fc.get(), -1, start_us + fc->duration - kTailUs, AVSEEK_FLAG_BACKWARD) < 0) {
      needs_full_pass = true;
      return {};
    }
  }
  PacketPtr packet = PacketPtr::Alloc();
  FramePtr frame(ff::av_frame_alloc());
  if (!packet || !frame) return "the output cannot be read back: out of memory";
  const auto decode = [&](Watched& w, const AVPacket* input) {
    // A packet the decoder refuses (a reference picture before the seek point) is skipped.
    DecodeFrames(w.Decoder.get(), input, frame.get(), [&](AVFrame* decoded) {
      ++w.Frames;
      const int64_t ts =
          decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
      int64_t duration = 0;
      if (w.Decoder->codec_type == AVMEDIA_TYPE_AUDIO && decoded->sample_rate > 0) {
        duration = static_cast<int64_t>(decoded->nb_samples) * AV_TIME_BASE / decoded->sample_rate;
      } else if (decoded->pkt_duration > 0) {
        duration = ff::av_rescale_q(decoded->pkt_duration, w.Stream->time_base, AV_TIME_BASE_Q);
      } else {
        const AVRational rate = w.Stream->avg_frame_rate.num > 0 ? w.Stream->avg_frame_rate : w.Stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) duration = ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
      }
      if (ts != AV_NOPTS_VALUE) {
        w.EndUs = std::max(w.EndUs, ff::av_rescale_q(ts, w.Stream->time_base, AV_TIME_BASE_Q) + duration - start_us);
      } else {
        w.UntimedUs += duration;
      }
      return true;
    });
  };
  while (ff::av_read_frame(fc.get(), packet.get()) >= 0) {
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < watched.size()) {
      Watched& w = watched[static_cast<size_t>(packet->stream_index)];
      if (w.Decoder) {
        decode(w, packet.get());
      } else if (taken[static_cast<size_t>(packet->stream_index)] && packet->pts != AV_NOPTS_VALUE) {
        const int64_t end =
            ff::av_rescale_q(packet->pts + std::max<int64_t>(packet->duration, 0), w.Stream->time_base, AV_TIME_BASE_Q);
        w.EndUs = std::max(w.EndUs, end - start_us);
      }
    }
    ff::av_packet_unref(packet.get());
  }
  for (Watched& w : watched)
    if (w.Decoder) decode(w, nullptr);

  for (const Watched& w : watched) {
    if (!w.Decoder) continue;
    // Untimed frames measure the stream only when the whole file was read.
    if (seeked && w.EndUs < 0 && w.Frames > 0) {
      needs_full_pass = true;
      return {};
    }
    length_us = std::max(length_us, w.EndUs >= 0 ? w.EndUs : (w.Frames > 0 ? w.UntimedUs : -1));
    if (w.Frames == 0) {
      // A sparse stream may have nothing in the stretch read; only the whole file tells.
      if (seeked) {
        needs_full_pass = true;
        return {};
      }
      return std::string("the end of the output's ") + MediaKindName(w.Decoder->codec_type) + " stream does not decode";
    }
  }
  for (size_t i = 0; i < watched.size(); ++i)
    if (taken[i] && !watched[i].Decoder) length_us = std::max(length_us, watched[i].EndUs);
  for (const Watched& w : watched) {
    if (!w.Decoder || w.Stream->start_time == AV_NOPTS_VALUE) continue;
    const int64_t start = ff::av_rescale_q(w.Stream->start_time, w.Stream->time_base, AV_TIME_BASE_Q);
    if (lead.LeadUs < 0 || start < lead.LeadUs) {
      lead.LeadUs = std::max<int64_t>(start, 0);
      lead.LeadKind = w.Decoder->codec_type;
    }
  }
  return LateStreamProblem(watched, start_us);
}

}  // namespace

TReadBackResult ReadBackMedia(const std::string& path, const std::vector<TReadBackStream>& wanted,
                              const std::string& shown_name) {
  TReadBackResult result;
  if (!medialib::LibrariesLoaded()) {
    result.Problem = "the output cannot be read back: the media libraries are not loaded";
    return result;
  }
  bool again = false;
  result.Problem = Pass(path, wanted, shown_name, true, again, result.LengthUs, result);
  if (again) result.Problem = Pass(path, wanted, shown_name, false, again, result.LengthUs, result);
  return result;
}

const char* MediaKindName(int kind) {
  switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    default:
      return "data";
  }
}

std::string SecondsText(int64_t us) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(std::max<int64_t>(us, 0)) / 1e6);
  return text;
}

}  // namespace tessivane
