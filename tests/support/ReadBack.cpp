// Read-back helpers: open a file the way a player would, decode every packet and report it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>

#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/LibError.h"

namespace tessivane::testing {

using namespace detail;

// Opens finished media files and turns them into plain values a test can compare: stream facts,
// tags, chapters, packets, pictures, samples and cues, plus two measures for pictures and sound.
// Each reader goes through OpenInput, which loads the libraries, opens the file and probes its
// streams. Frames reach their users through DecodeAll, whose callback returns false to stop early;
// DecodeSubtitles runs its own loop because it needs the text. No state is kept between calls, so
// each one opens the file again. ReadBack passes on the reason for a failed opening, while the
// other readers return an empty or default result.
const StreamFacts* MediaFacts::Video() const {
  for (const auto& s : streams)
    if (s.kind == "video") return &s;
  return nullptr;
}

// The pointer leads into `streams`, so it is valid only while this object lives and the vector is
// unchanged. Null means there is no audio stream.
const StreamFacts* MediaFacts::Audio() const {
  for (const auto& s : streams)
    if (s.kind == "audio") return &s;
  return nullptr;
}

namespace {

// Either `ic` is set and `error` is empty, or `ic` is null and `error` says why. Callers need to
// test only `ic`.
struct OpenedInput {
  InputFormatContextPtr ic;
  std::string error;
};

OpenedInput OpenInput(const std::string& path) {
  OpenedInput in;
  if (!tessivane::medialib::LoadMediaLibraries("", true)) {
    in.error = tessivane::medialib::LibraryLoadError();
    return in;
  }
  AVFormatContext* raw = nullptr;
  // On failure the library frees the context itself and leaves `raw` null, so there is nothing to
  // release.
  int r = ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    in.error = "cannot open " + path + ": " + ErrorString(r);
    return in;
  }
  // Ownership is taken before probing, so a failed probe closes the file as well. `raw` stays
  // usable as a plain pointer.
  in.ic.reset(raw);
  {
    // Probing can open decoders internally, so it takes the same lock as an explicit
    // avcodec_open2.
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avformat_find_stream_info(raw, nullptr);
  }
  if (r < 0) {
    in.error = "no stream parameters in " + path + ": " + ErrorString(r);
    in.ic.reset();
  }
  return in;
}

using DecoderPtr = LockedCodecContextPtr;

// Returns an opened decoder, or null when there is none for the codec or a step fails. The
// stream's parameters are copied in before opening because they hold the setup data many codecs
// need.
DecoderPtr OpenDecoder(const AVStream* st) {
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  DecoderPtr ctx(ff::avcodec_alloc_context3(codec));
  if (!ctx || ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  // Tells the decoder the unit of the packet timestamps, which it cannot learn from the packets.
  ctx->pkt_timebase = st->time_base;
  // A single thread keeps out the delay that frame threading adds.
  ctx->thread_count = 1;
  // Declared after `ctx`, so on a failed opening the lock is released before the context is
  // destroyed.
  std::lock_guard lock(tessivane::CodecLock());
  if (ff::avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// Decodes the packets of the streams for which `decoders` holds a decoder and hands every frame
// to `on_frame` (stream index, frame); `on_frame` returns false to stop. `errors` counts failed
// send/receive calls per stream.
void DecodeAll(AVFormatContext* ic, std::vector<DecoderPtr>& decoders, std::vector<int>& errors,
               const std::function<bool(int, AVFrame*)>& on_frame) {
  PacketPtr pkt = PacketPtr::Alloc();
  FramePtr frame(ff::av_frame_alloc());
  bool stop = false;
  // Hands the frames of one send (a packet, or null: the end of the stream) to on_frame.
  auto decode = [&](int index, const AVPacket* packet) {
    const DecodeResult result =
        DecodeFrames(decoders[index].get(), packet, frame.get(), [&](AVFrame* f) { return on_frame(index, f); });
    // Adds at most one error per packet sent, or per drain.
    if (result.Code < 0) ++errors[index];
    if (result.Status == DecodeStatus::Stopped) stop = true;
  };
  // The end of the file and a read error both end the loop, so a cut file simply yields fewer
  // frames.
  while (!stop && ff::av_read_frame(ic, pkt.get()) >= 0) {
    const int index = pkt->stream_index;
    // Some demuxers add streams while reading, so an index can lie beyond the decoders made at
    // opening. Streams without a decoder are passed over here too.
    if (index >= 0 && index < static_cast<int>(decoders.size()) && decoders[index]) {
      AVCodecContext* dec = decoders[index].get();
      // Subtitle decoders do not take part in send/receive; they have a call of their own.
      if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        AVSubtitle sub{};
        int got = 0;
        if (ff::avcodec_decode_subtitle2(dec, &sub, &got, pkt.get()) < 0) ++errors[index];
        if (got) {
          // The callback accepts only frames, so an otherwise unused one carries the packet's
          // times. It holds no picture or text, only the fact that a cue exists and when.
          frame->pts = pkt->pts;
          frame->best_effort_timestamp = pkt->pts;
          frame->pkt_duration = pkt->duration;
          if (!on_frame(index, frame.get())) stop = true;
          ff::avsubtitle_free(&sub);
        }
      } else {
        decode(index, pkt.get());
      }
    }
    // Needed for skipped packets too, since the same packet object is filled again by the next
    // read.
    ff::av_packet_unref(pkt.get());
  }
  // At the end of the file, decoders may still hold frames, such as those delayed by B-frame
  // reordering; a null packet brings them out. An early stop skips this.
  for (size_t i = 0; i < decoders.size() && !stop; ++i) {
    if (!decoders[i] || decoders[i]->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    decode(static_cast<int>(i), nullptr);
  }
}

// "video" and "audio" must keep their spelling, because MediaFacts::Video and MediaFacts::Audio
// compare against them.
const char* KindOf(AVMediaType t) {
  switch (t) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_DATA:
      return "data";
    default:
      return "other";
  }
}

}  // namespace

// Decodes the whole file. `ok` means only that it could be opened and probed; damage found later
// shows in each stream's `decode_errors`.
MediaFacts ReadBack(const std::string& path) {
  MediaFacts facts;
  OpenedInput in = OpenInput(path);
  if (!in.ic) {
    facts.error = in.error;
    return facts;
  }
  AVFormatContext* ic = in.ic.get();
  facts.ok = true;
  facts.format = ic->iformat->name;
  // The container's own duration, converted from microseconds; -1 when it is unknown.
  facts.duration_s = ic->duration == AV_NOPTS_VALUE ? -1.0 : static_cast<double>(ic->duration) / AV_TIME_BASE;

  const int n = static_cast<int>(ic->nb_streams);
  std::vector<DecoderPtr> decoders(n);
  std::vector<int> errors(n, 0);
  // The extremes start reversed, so a stream that never delivers a timestamp keeps first > last
  // and is recognised below.
  std::vector<int64_t> first(n, std::numeric_limits<int64_t>::max()), last(n, std::numeric_limits<int64_t>::min());
  for (int i = 0; i < n; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamFacts s;
    s.kind = KindOf(par->codec_type);
    s.codec = ff::avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational fr = ff::av_guess_frame_rate(ic, ic->streams[i], nullptr);
      // An unknown rate comes back with a zero numerator; the check leaves `fps` at its default
      // then.
      if (fr.num > 0 && fr.den > 0) s.fps = av_q2d(fr);
    }
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.bit_rate = par->bit_rate;
    facts.streams.push_back(s);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO ||
        par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      decoders[i] = OpenDecoder(st);
      // A decoder that cannot be opened counts as one error; otherwise the stream would look
      // undamaged, since DecodeAll skips it.
      if (!decoders[i]) ++errors[i];
    }
  }

  DecodeAll(ic, decoders, errors, [&](int index, AVFrame* f) {
    StreamFacts& s = facts.streams[index];
    const AVStream* st = ic->streams[index];
    // The best-effort value also covers frames whose own pts is missing; plain pts is the
    // fallback.
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    int64_t dur = f->pkt_duration;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // Sound is counted in samples per channel, and the frame's length is derived from that
      // count: 1152 samples at 48000 Hz are 2160 ticks of 1/90000 s.
      s.frames_or_samples += f->nb_samples;
      if (f->sample_rate > 0) dur = ff::av_rescale_q(f->nb_samples, AVRational{1, f->sample_rate}, st->time_base);
    } else {
      ++s.frames_or_samples;
      // A picture without a duration gets one frame period: at 25 fps that is 3600 ticks of
      // 1/90000 s. Without it the last picture would add nothing to the stream's length.
      if (dur <= 0 && s.fps > 0) dur = ff::av_rescale_q(1, av_inv_q(ff::av_d2q(s.fps, 1 << 20)), st->time_base);
    }
    if (ts != AV_NOPTS_VALUE) {
      // The span runs from the earliest start to the latest end, whatever the order of the frames.
      // A negative duration counts as zero.
      first[index] = std::min(first[index], ts);
      last[index] = std::max(last[index], ts + std::max<int64_t>(dur, 0));
    }
    return true;
  });

  for (int i = 0; i < n; ++i) {
    StreamFacts& s = facts.streams[i];
    s.decode_errors = errors[i];
    // Gaps count as part of the duration. With ticks of 1/90000 s, first 3600 and last 183600 give
    // a start of 0.04 s and a duration of 2 s.
    if (first[i] <= last[i]) {
      const double tb = av_q2d(ic->streams[i]->time_base);
      s.start_s = static_cast<double>(first[i]) * tb;
      s.duration_s = static_cast<double>(last[i] - first[i]) * tb;
    }
  }
  return facts;
}

// Returns the tags of the container, not of its streams. A file that cannot be opened gives an
// empty map, just like one without tags; if a key is repeated, the last value stays.
std::map<std::string, std::string> ReadMetadata(const std::string& path) {
  std::map<std::string, std::string> tags;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return tags;
  // Each entry found is passed back in so that the search resumes after it; null starts at the
  // beginning.
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(in.ic->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) tags[e->key] = e->value;
  return tags;
}

std::vector<ChapterFacts> ReadChapters(const std::string& path) {
  std::vector<ChapterFacts> chapters;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return chapters;
  for (unsigned c = 0; c < in.ic->nb_chapters; ++c) {
    const AVChapter* ch = in.ic->chapters[c];
    ChapterFacts facts;
    // Each chapter has its own time base: a start of 1500 at 1/1000 is 1.5 s.
    facts.start_s = static_cast<double>(ch->start) * ch->time_base.num / ch->time_base.den;
    facts.end_s = static_cast<double>(ch->end) * ch->time_base.num / ch->time_base.den;
    if (const AVDictionaryEntry* t = ff::av_dict_get(ch->metadata, "title", nullptr, 0)) facts.title = t->value;
    chapters.push_back(facts);
  }
  return chapters;
}

// Returns the first attached picture that has data, still compressed as stored. The bytes are
// copied because the input closes on return.
CoverFacts ReadCoverPicture(const std::string& path) {
  CoverFacts cover;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return cover;
  for (unsigned s = 0; s < in.ic->nb_streams; ++s) {
    const AVStream* st = in.ic->streams[s];
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
    cover.codec = ff::avcodec_get_name(st->codecpar->codec_id);
    cover.data.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
    break;
  }
  return cover;
}

// Collects the compressed packets of the first matching stream, in file order, without decoding.
// Any `kind` other than "video" selects audio.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& path, const std::string& kind) {
  std::vector<std::vector<uint8_t>> packets;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return packets;
  const AVMediaType type = kind == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  int index = -1;
  for (unsigned s = 0; s < in.ic->nb_streams && index < 0; ++s) {
    const AVStream* st = in.ic->streams[s];
    // A cover picture is also a stream of type video, so it is excluded to reach the real one.
    if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      index = static_cast<int>(s);
  }
  if (index < 0) return packets;
  PacketPtr pkt = PacketPtr::Alloc();
  while (ff::av_read_frame(in.ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) packets.emplace_back(pkt->data, pkt->data + pkt->size);
    ff::av_packet_unref(pkt.get());
  }
  return packets;
}

// Gives one map per stream, even for streams without tags, so that a position in the result is the
// stream's index.
std::vector<std::map<std::string, std::string>> ReadStreamMetadata(const std::string& path) {
  std::vector<std::map<std::string, std::string>> streams;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return streams;
  for (unsigned s = 0; s < in.ic->nb_streams; ++s) {
    auto& tags = streams.emplace_back();
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(in.ic->streams[s]->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) tags[e->key] = e->value;
  }
  return streams;
}

namespace {

// Decodes the first stream of `type` and hands its frames to `on_frame` until it returns false.
bool DecodeFirstStream(const std::string& path, AVMediaType type, const std::function<bool(AVFrame*)>& on_frame) {
  OpenedInput in = OpenInput(path);
  if (!in.ic) return false;
  AVFormatContext* ic = in.ic.get();
  // Only the chosen stream gets a decoder, which is what makes DecodeAll ignore the others.
  std::vector<DecoderPtr> decoders(ic->nb_streams);
  std::vector<int> errors(ic->nb_streams, 0);
  bool found = false;
  // If a stream's decoder cannot be opened, the next stream of the same type is tried.
  for (unsigned i = 0; i < ic->nb_streams && !found; ++i) {
    if (ic->streams[i]->codecpar->codec_type != type) continue;
    decoders[i] = OpenDecoder(ic->streams[i]);
    found = decoders[i] != nullptr;
  }
  if (!found) return false;
  // The error counts are dropped here. The true below says that a decoder was opened, not that a
  // frame came out.
  DecodeAll(ic, decoders, errors, [&](int, AVFrame* f) { return on_frame(f); });
  return true;
}

// Returns picture `frame_index`, counted from 0 in output order, as rows without padding. If there
// is no such picture, the result is empty and both sizes are 0.
std::vector<uint8_t> DecodePicture(const std::string& path, int frame_index, int* w, int* h, AVPixelFormat want) {
  std::vector<uint8_t> out;
  if (w) *w = 0;
  if (h) *h = 0;
  int seen = 0;
  DecodeFirstStream(path, AVMEDIA_TYPE_VIDEO, [&](AVFrame* f) {
    // The count rises after the comparison: for index 2, pictures 0 and 1 are passed over and the
    // third is taken.
    if (seen++ < frame_index) return true;
    const int bpp = want == AV_PIX_FMT_GRAY8 ? 1 : 3;
    out.assign(static_cast<size_t>(f->width) * f->height * bpp, 0);
    const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // True only for 8-bit luma in a plane of its own. The step test rules out packed formats,
    // where chroma lies between the luma bytes, and the depth test rules out 10-bit samples; these
    // go through the scaler.
    const bool plain_luma = want == AV_PIX_FMT_GRAY8 && d && !(d->flags & AV_PIX_FMT_FLAG_RGB) &&
                            d->nb_components >= 1 && d->comp[0].plane == 0 && d->comp[0].depth == 8 &&
                            d->comp[0].step == 1;
    if (plain_luma) {
      // The decoded luma plane itself, without any range conversion.
      for (int y = 0; y < f->height; ++y)
        std::copy_n(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], f->width,
                    out.begin() + static_cast<ptrdiff_t>(y) * f->width);
    } else {
      // Input and output sizes are equal, so this changes only the pixel format.
      SwsContextPtr sws(ff::sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                    want, SWS_POINT, nullptr, nullptr, nullptr));
      if (!sws) {
        out.clear();
        return false;
      }
      uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
      int dst_stride[4] = {f->width * bpp, 0, 0, 0};
      ff::sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
    }
    if (w) *w = f->width;
    if (h) *h = f->height;
    // The picture has been taken, so decoding stops here.
    return false;
  });
  return out;
}

}  // namespace

std::vector<uint8_t> DecodeFrameGray(const std::string& path, int frame_index, int* w, int* h) {
  return DecodePicture(path, frame_index, w, h, AV_PIX_FMT_GRAY8);
}

// The conversion uses the scaler's default matrix and range, without looking at the frame's colour
// tags. DecodeFrameShownRGB is the one that follows them.
std::vector<uint8_t> DecodeFrameRGB(const std::string& path, int frame_index, int* w, int* h) {
  return DecodePicture(path, frame_index, w, h, AV_PIX_FMT_RGB24);
}

// Converts as a player would, using the matrix and range the frame declares. `out`, `w` and `h`
// are filled only once the converter is set up, so a failure leaves an empty result and sizes of
// 0.
std::vector<uint8_t> DecodeFrameShownRGB(const std::string& path, int frame_index, int* w, int* h) {
  std::vector<uint8_t> out;
  if (w) *w = 0;
  if (h) *h = 0;
  int seen = 0;
  DecodeFirstStream(path, AVMEDIA_TYPE_VIDEO, [&](AVFrame* f) {
    if (seen++ < frame_index) return true;
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(format);
    if (!d) return false;
    // Formats whose names begin with "yuvj" are full range by definition, whatever the range tag
    // says.
    const bool jpeg = std::string(d->name).rfind("yuvj", 0) == 0;
    int matrix = f->colorspace;
    // Without a usable tag the size decides: 1280x720 gets BT.709, 720x576 gets BT.601. Tagged
    // values can be passed on as they are, because the scaler's matrix constants share their
    // numbering.
    if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RESERVED)
      matrix = (f->height >= 720 || f->width >= 1280) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int full = (jpeg || f->color_range == AVCOL_RANGE_JPEG) ? 1 : 0;
    SwsContextPtr sws(ff::sws_getContext(f->width, f->height, format, f->width, f->height, AV_PIX_FMT_RGB24,
                                         SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return false;
    const int* table = ff::sws_getCoefficients(matrix);
    // The source range follows the frame, while the RGB output is full range (the 1). Brightness
    // is 0; contrast and saturation are 1.0 in 16.16 fixed point.
    if (ff::sws_setColorspaceDetails(sws.get(), table, full, table, 1, 0, 1 << 16, 1 << 16) < 0) return false;
    out.assign(static_cast<size_t>(f->width) * f->height * 3, 0);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {f->width * 3, 0, 0, 0};
    ff::sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
    if (w) *w = f->width;
    if (h) *h = f->height;
    return false;
  });
  return out;
}

// Reports the colour tags twice: as the stream's parameters give them and as the first decoded
// picture carries them. `ok` is set only by a picture, so `stream` can be filled without it.
ColourFacts ReadColourTags(const std::string& path) {
  ColourFacts facts;
  {
    // The inner block closes this input before DecodeFirstStream opens the same file again.
    OpenedInput in = OpenInput(path);
    if (!in.ic) return facts;
    for (unsigned i = 0; i < in.ic->nb_streams; ++i) {
      const AVCodecParameters* par = in.ic->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      facts.stream = {par->color_primaries, par->color_trc, par->color_space, par->color_range};
      break;
    }
  }
  DecodeFirstStream(path, AVMEDIA_TYPE_VIDEO, [&](AVFrame* f) {
    facts.picture = {f->color_primaries, f->color_trc, f->colorspace, f->color_range};
    facts.ok = true;
    return false;
  });
  return facts;
}

// Returns interleaved 16-bit samples at the stream's own rate and channel count. The converter is
// made from the first frame, since the decoder's sample format is known for certain only then.
std::vector<int16_t> DecodeAudioS16(const std::string& path, int* sample_rate, int* channels) {
  std::vector<int16_t> out;
  if (sample_rate) *sample_rate = 0;
  if (channels) *channels = 0;
  SwrContextPtr swr;
  int rate = 0, nch = 0;
  bool failed = false;
  DecodeFirstStream(path, AVMEDIA_TYPE_AUDIO, [&](AVFrame* f) {
    if (!swr) {
      rate = f->sample_rate;
      nch = f->ch_layout.nb_channels;
      AVChannelLayout layout{};
      // A frame may state only how many channels it has; the default layout for that number stands
      // in then.
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        ff::av_channel_layout_default(&layout, nch);
      else
        ff::av_channel_layout_copy(&layout, &f->ch_layout);
      SwrContext* raw = nullptr;
      const int r = ff::swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, rate, &layout,
                                            static_cast<AVSampleFormat>(f->format), rate, 0, nullptr);
      // The converter keeps its own copy of the layout, so this one can be released at once.
      ff::av_channel_layout_uninit(&layout);
      // Stored before the check so that a half-configured converter is freed as well.
      swr.reset(raw);
      if (r < 0 || ff::swr_init(swr.get()) < 0) {
        failed = true;
        return false;
      }
    }
    const size_t at = out.size();
    // An upper bound for this frame's output. The vector grows by that much and is then trimmed to
    // what was really written, so no padding samples remain between frames.
    const int room = ff::swr_get_out_samples(swr.get(), f->nb_samples);
    out.resize(at + static_cast<size_t>(room) * nch);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int got =
        ff::swr_convert(swr.get(), &dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    out.resize(at + static_cast<size_t>(std::max(got, 0)) * nch);
    return true;
  });
  if (failed) return {};
  if (sample_rate) *sample_rate = rate;
  if (channels) *channels = nch;
  return out;
}

// Reads the cues of the first subtitle stream only; if its decoder cannot be opened, no other
// stream is tried.
std::vector<SubtitleCue> DecodeSubtitles(const std::string& path) {
  std::vector<SubtitleCue> cues;
  OpenedInput in = OpenInput(path);
  if (!in.ic) return cues;
  AVFormatContext* ic = in.ic.get();
  int index = -1;
  for (unsigned i = 0; i < ic->nb_streams && index < 0; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) index = static_cast<int>(i);
  if (index < 0) return cues;
  DecoderPtr dec = OpenDecoder(ic->streams[index]);
  if (!dec) return cues;
  const double tb = av_q2d(ic->streams[index]->time_base);
  PacketPtr pkt = PacketPtr::Alloc();
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      AVSubtitle sub{};
      int got = 0;
      if (ff::avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        SubtitleCue cue;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        cue.start_s = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * tb;
        // The display time is in milliseconds after the start: a cue at 0.40 s with 400 ends at
        // 0.80 s.
        cue.end_s = cue.start_s + sub.end_display_time / 1000.0;
        // Texts of several rectangles are joined without a separator. An ASS rectangle contributes
        // its whole event line, style and margins included, not just the spoken words.
        for (unsigned r = 0; r < sub.num_rects; ++r) {
          const AVSubtitleRect* rect = sub.rects[r];
          if (rect->ass)
            cue.text += rect->ass;
          else if (rect->text)
            cue.text += rect->text;
        }
        // Picture subtitles have no text, but their cue is still added, so the times can be
        // checked.
        cues.push_back(cue);
        ff::avsubtitle_free(&sub);
      }
    }
    ff::av_packet_unref(pkt.get());
  }
  return cues;
}

// Mean difference per byte: {10, 20} against {13, 19} gives (3 + 1) / 2 = 2. Unequal or empty
// input returns 255, the largest possible difference, so a failed decode cannot pass for a match.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255.0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

// Root mean square in sample units: {3, -4} gives the root of 12.5, about 3.54. The sum is a
// double because a few loud samples squared would overflow an int; no samples count as silence.
double Rms(const std::vector<int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace tessivane::testing
