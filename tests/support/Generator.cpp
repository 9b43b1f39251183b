// The fixture generator: synthetic pictures and tones encoded with the libraries' encoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "medialib/CodecLock.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/LibError.h"

namespace tessivane::testing {

using namespace detail;

// Records the GoogleTest failure before throwing, so the test counts as failed even where
// something further up catches the exception. MakeMedia makes the same load call but hands the
// loader's text back as its result instead.
void RequireLibraries() {
  if (tessivane::medialib::LoadMediaLibraries("", true)) return;
  const std::string text = tessivane::medialib::LibraryLoadError();
  ADD_FAILURE() << "FFmpeg libraries could not be loaded: " << text;
  throw std::runtime_error("FFmpeg libraries could not be loaded: " + text);
}

namespace {

// Owns the scratch folder from construction to destruction, and remembers which process made it so
// that only that process deletes it.
struct ScratchFolder {
  std::string path;
  pid_t owner = 0;
  ScratchFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and the real folder name can be read from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    path = pattern;
    owner = getpid();
  }
  ~ScratchFolder() {
    // A forked child (death tests) must not remove the parent's files.
    if (getpid() != owner) return;
    // With an error_code, remove_all reports a failed delete without throwing, which matters
    // because this runs in a destructor at process exit.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

// The date and time are fixed when this source file is compiled, so rebuilding only other files
// leaves the stamp unchanged.
const char* GeneratorBuildStamp() { return __DATE__ " " __TIME__; }

// The function-local static is built by the first caller, also when several threads arrive
// together, and destroyed at normal process exit. If its constructor throws, the next call tries
// again.
std::string TempDir() {
  static ScratchFolder folder;
  return folder.path;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

// Depends on nothing but its arguments, so a test can compute the value expected at any pixel of
// any frame and compare it with a decoded picture. `frame` may be fractional: half a frame shifts
// the ramp by 2 and the box by 8 pixels, which is what interlaced fields use.
Yuv PatternPixel(int x, int y, double frame, int width, int height) {
  Yuv p{};
  const int shift = static_cast<int>(std::floor(4 * frame));
  // The mask wraps the diagonal ramp every 128 steps, keeping luma within 40 to 167. For x = 10, y
  // = 20, frame 3 the shift is 12, the sum 42 and the luma 82.
  p.y = static_cast<uint8_t>(40 + ((x + y + shift) & 127));
  const int bw = std::max(2, width / 8), bh = std::max(2, height / 4);
  const int travel = std::max(1, width - bw);
  // The box jumps back to the left edge once it has travelled width - bw pixels, so it never
  // leaves the picture. At width 320 it is 40 wide and travels 280: frame 20 gives 320 % 280 = 40.
  const int x0 = static_cast<int>(std::floor(16 * frame)) % travel;
  const int y0 = height / 2 - bh / 2;
  // 235 is well above the ramp's highest value of 167, so the box stands out wherever it is.
  if (x >= x0 && x < x0 + bw && y >= y0 && y < y0 + bh) p.y = 235;
  // Chroma runs from 96 up to at most 159 across the width (Cb) and down the height (Cr), and does
  // not depend on `frame`. At x = 160 of 320 it is 96 + 32 = 128.
  p.u = static_cast<uint8_t>(96 + x * 64 / std::max(1, width));
  p.v = static_cast<uint8_t>(96 + y * 64 / std::max(1, height));
  return p;
}

namespace {

constexpr Rgb kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},  {255, 0, 255},
                         {255, 0, 0},     {0, 0, 255},   {0, 0, 0},     {191, 96, 0}, {40, 60, 90}};

}  // namespace

int BarCount() { return static_cast<int>(std::size(kBars)); }

// An index outside the table is clamped: a negative one gives white, one past the end gives the
// last bar.
Rgb BarRgb(int bar) { return kBars[std::clamp(bar, 0, BarCount() - 1)]; }

namespace {

// Fills an RGB24 frame with the colour bars.
void FillBars(AVFrame* f) {
  for (int y = 0; y < f->height; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < f->width; ++x) {
      // Integer division spreads the bars over the whole width. At 320 pixels and ten bars each is
      // 32 wide: x = 31 gives 310 / 320 = 0, x = 32 gives bar 1 and x = 319 gives bar 9.
      const Rgb c = BarRgb(x * BarCount() / f->width);
      row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
    }
  }
}

// Fills a yuv420p frame with the pattern at frame index `index`.
void FillPattern(AVFrame* f, int64_t index, bool interlaced) {
  const int w = f->width, h = f->height;
  for (int y = 0; y < h; ++y) {
    // Odd lines form the bottom field. Taking them half a frame later than the even ones makes
    // moving edges comb, as in real interlaced video with the top field first.
    const double t = static_cast<double>(index) + ((interlaced && (y & 1)) ? 0.5 : 0.0);
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < w; ++x) row[x] = PatternPixel(x, y, t, w, h).y;
  }
  // Rounding up covers the last chroma row and column when the picture has an odd height or width.
  for (int y = 0; y < (h + 1) / 2; ++y) {
    uint8_t* u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
    uint8_t* v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
    for (int x = 0; x < (w + 1) / 2; ++x) {
      // Each chroma sample takes the colour of the top left pixel of its 2x2 block. Time 0 will do
      // for every frame because the pattern's chroma does not move.
      const Yuv p = PatternPixel(2 * x, 2 * y, 0, w, h);
      u[x] = p.u;
      v[x] = p.v;
    }
  }
}

// Writes one sample value in [-1, 1] in any of the libraries' sample formats.
void PutSample(AVFrame* f, int channel, int n, int channels, double v) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int bytes = ff::av_get_bytes_per_sample(fmt);
  // Planar formats keep one plane per channel. extended_data is used rather than data because it
  // also reaches the planes beyond the eight that data can hold.
  uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
  // Packed samples alternate between channels: sample 10 of channel 1 in stereo lies at 10 * 2 + 1
  // = 21. In a plane it is simply at 10.
  const int pos = planar ? n : n * channels + channel;
  uint8_t* at = base + static_cast<ptrdiff_t>(pos) * bytes;
  // Mapping to the packed format lets one case serve both layouts, since planar and packed
  // variants differ only in where the sample lies, which `at` already accounts for.
  switch (ff::av_get_packed_sample_fmt(fmt)) {
    // Unsigned 8-bit audio has its silence at 128, so -1 becomes 1 and +1 becomes 255.
    case AV_SAMPLE_FMT_U8:
      *at = static_cast<uint8_t>(std::lrint(128 + v * 127));
      break;
    case AV_SAMPLE_FMT_S16:
      *reinterpret_cast<int16_t*>(at) = static_cast<int16_t>(std::lrint(v * 32767));
      break;
    case AV_SAMPLE_FMT_S32:
      *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(std::llrint(v * 2147483647.0));
      break;
    // The factor stays a little below the 64-bit maximum of about 9.223e18, so that a full-scale
    // value cannot overflow when it is rounded.
    case AV_SAMPLE_FMT_S64:
      *reinterpret_cast<int64_t*>(at) = static_cast<int64_t>(std::llrint(v * 9.2e18));
      break;
    case AV_SAMPLE_FMT_FLT:
      *reinterpret_cast<float*>(at) = static_cast<float>(v);
      break;
    case AV_SAMPLE_FMT_DBL:
      *reinterpret_cast<double*>(at) = v;
      break;
    default:
      break;
  }
}

// The state of one stream while a file is being written. The Add functions fill it, the Write
// functions advance `next`, and the loop in Encode sets `done` once `next` reaches `end`. A stream
// that was not asked for keeps an empty `ctx`, which Encode treats as done from the start.
struct OutStream {
  // Borrowed: the stream belongs to the output context it was created in.
  AVStream* stream = nullptr;
  const MediaSpec::Track* track = nullptr;  // one of MediaSpec::tracks (nullptr: the MediaSpec's own streams)
  LockedCodecContextPtr ctx;
  int64_t next = 0;  // next frame index (video) or sample index (audio), in the encoder's time base
  // Exclusive end in the same unit as `next`: 2 s at 25 fps gives 50, so frames 0 to 49 are
  // written.
  int64_t end = 0;
  bool done = false;
};

// Sends one frame (or nullptr to drain) and writes every packet the encoder gives back.
std::string EncodeAndWrite(AVFormatContext* oc, OutStream& os, const AVFrame* frame) {
  return detail::EncodeAndWrite(oc, os.ctx.get(), os.stream, frame);
}

// The last step of AddVideo, AddAudio and AddSubtitle: the encoder settings must be complete by
// now, because opening the encoder fixes them.
std::string OpenEncoder(AVFormatContext* oc, OutStream& os) {
  // Containers such as MP4 keep the codec's setup data in the file header instead of in the
  // packets. The encoder has to know this before it is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) os.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A failed open clears the context's codec, so its name is taken first.
  const AVCodec* codec = os.ctx->codec;
  int r;
  {
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avcodec_open2(os.ctx.get(), codec, nullptr);
  }
  if (r < 0) return std::string("cannot open encoder ") + codec->name + ": " + ErrorString(r);
  // Copied only after opening, because the encoder produces its setup data (extradata) while it
  // opens.
  r = ff::avcodec_parameters_from_context(os.stream->codecpar, os.ctx.get());
  if (r < 0) return "parameters_from_context: " + ErrorString(r);
  // This is a request only: the muxer may choose another time base when the header is written.
  // Timestamps must therefore be rescaled from the encoder's to the stream's time base for each
  // packet.
  os.stream->time_base = os.ctx->time_base;
  return {};
}

std::string AddVideo(AVFormatContext* oc, const MediaSpec& spec, OutStream& os) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(spec.video_codec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return "no video encoder " + spec.video_codec;
  os.stream = ff::avformat_new_stream(oc, nullptr);
  os.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!os.stream || !os.ctx) return "out of memory";
  AVCodecContext* c = os.ctx.get();
  c->width = spec.width;
  c->height = spec.height;
  // One tick is one frame, so a frame's index serves directly as its timestamp.
  c->time_base = AVRational{spec.fps_den, spec.fps_num};
  c->framerate = AVRational{spec.fps_num, spec.fps_den};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->gop_size = 12;
  c->thread_count = 1;
  if (spec.video_bitrate > 0) c->bit_rate = spec.video_bitrate;
  if (!spec.pix_fmt.empty()) {
    c->pix_fmt = ff::av_get_pix_fmt(spec.pix_fmt.c_str());
    if (c->pix_fmt == AV_PIX_FMT_NONE) return "unknown pixel format " + spec.pix_fmt;
  } else {
    // Takes the encoder's first listed format, then switches to yuv420p if the list has it,
    // because the pattern is drawn in that format and then needs no conversion.
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
      if (*p == AV_PIX_FMT_YUV420P) c->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  c->color_primaries = static_cast<AVColorPrimaries>(spec.color_primaries);
  c->color_trc = static_cast<AVColorTransferCharacteristic>(spec.color_trc);
  c->colorspace = static_cast<AVColorSpace>(spec.colorspace);
  c->color_range = static_cast<AVColorRange>(spec.color_range);
  if (spec.interlaced) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  // Set before the spec's own options, so that a "preset" in video_options replaces it.
  if (spec.video_codec == "libx264") ff::av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  for (const auto& [k, v] : spec.video_options) {
    // The encoder's private options are tried first, then the general ones of the codec context.
    // An option that both refuse fails the whole file instead of being dropped unnoticed.
    if (ff::av_opt_set(c->priv_data, k.c_str(), v.c_str(), 0) < 0 && ff::av_opt_set(c, k.c_str(), v.c_str(), 0) < 0)
      return "unknown video option " + k;
  }
  os.stream->avg_frame_rate = c->framerate;
  os.stream->r_frame_rate = c->framerate;
  // Rounded to the nearest whole frame: 2 s at 30000/1001 fps is 59.94, which gives 60 frames.
  os.end = std::llround(spec.duration_s * spec.fps_num / spec.fps_den);
  return OpenEncoder(oc, os);
}

// Serves both the main audio stream and the further tracks: with `track` set, the codec and, when
// above 0, the channel count come from it. Sample rate, bit rate, start and end come from the
// MediaSpec in either case.
std::string AddAudio(AVFormatContext* oc, const MediaSpec& spec, OutStream& os) {
  const std::string& name = os.track ? os.track->codec : spec.audio_codec;
  const int channels = os.track && os.track->channels > 0 ? os.track->channels : spec.channels;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return "no audio encoder " + name;
  os.stream = ff::avformat_new_stream(oc, nullptr);
  os.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!os.stream || !os.ctx) return "out of memory";
  AVCodecContext* c = os.ctx.get();
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = spec.sample_rate;
  // Picks the libraries' usual layout for the count, for example 5.1 for six channels.
  ff::av_channel_layout_default(&c->ch_layout, channels);
  c->time_base = AVRational{1, spec.sample_rate};
  c->thread_count = 1;
  if (spec.audio_bitrate > 0) c->bit_rate = spec.audio_bitrate;
  // A late start is made by beginning the sample count further on, not by writing silence: 0.5 s
  // at 44100 Hz makes 22050 the first timestamp.
  os.next = std::llround(spec.audio_start_s * spec.sample_rate);
  os.end = std::llround((spec.audio_end_s > 0 ? spec.audio_end_s : spec.duration_s) * spec.sample_rate);
  return OpenEncoder(oc, os);
}

// The scaler from the bars' RGB to the encoder's YUV, with the matrix and range of its tags.
SwsContext* BarsScaler(const AVCodecContext* c, int bars_colorspace) {
  SwsContext* sws = ff::sws_getContext(c->width, c->height, AV_PIX_FMT_RGB24, c->width, c->height, c->pix_fmt,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return nullptr;
  const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(c->pix_fmt);
  const bool jpeg = d && std::string(d->name).rfind("yuvj", 0) == 0;
  const int full = (jpeg || c->color_range == AVCOL_RANGE_JPEG) ? 1 : 0;
  // `bars_colorspace` wins over the stream's tag, and if both are unspecified the library's
  // default matrix is used. With colorspace 2 and bars_colorspace 1 the pixels are converted as
  // BT.709 while the stream stays untagged.
  const int tagged = bars_colorspace != AVCOL_SPC_UNSPECIFIED ? bars_colorspace : c->colorspace;
  const int matrix = tagged == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : tagged;
  const int* table = ff::sws_getCoefficients(matrix);
  // The RGB source is full range (the 1) and the output range follows `full`. The last three
  // values leave the picture unadjusted: brightness 0, and contrast and saturation 1.0 in 16.16
  // fixed point.
  if (ff::sws_setColorspaceDetails(sws, table, 1, table, full, 0, 1 << 16, 1 << 16) < 0) {
    ff::sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

// Draws picture `os.next`, converts it if the encoder needs another format, and encodes it. `sws`
// is created at the first picture that needs it and kept by the caller for the rest, which works
// because size and format stay the same throughout a file.
std::string WriteVideoFrame(AVFormatContext* oc, OutStream& os, const MediaSpec& spec, SwsContextPtr& sws) {
  AVCodecContext* c = os.ctx.get();
  const bool bars = spec.pattern == "bars";
  FramePtr src(ff::av_frame_alloc());
  src->format = bars ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
  src->width = c->width;
  src->height = c->height;
  if (ff::av_frame_get_buffer(src.get(), 0) < 0) return "frame buffer";
  if (bars)
    FillBars(src.get());
  else
    FillPattern(src.get(), os.next, spec.interlaced);
  FramePtr out;
  // A yuv420p pattern reaches the encoder untouched. A lossless encoder can then give back exactly
  // the values of PatternPixel.
  if (!bars && c->pix_fmt == AV_PIX_FMT_YUV420P) {
    out = std::move(src);
  } else {
    if (!sws) {
      sws.reset(bars ? BarsScaler(c, spec.bars_colorspace)
                     : ff::sws_getContext(c->width, c->height, AV_PIX_FMT_YUV420P, c->width, c->height, c->pix_fmt,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!sws) return "no conversion to the encoder's pixel format";
    }
    out.reset(ff::av_frame_alloc());
    out->format = c->pix_fmt;
    out->width = c->width;
    out->height = c->height;
    if (ff::av_frame_get_buffer(out.get(), 0) < 0) return "frame buffer";
    ff::sws_scale(sws.get(), src->data, src->linesize, 0, c->height, out->data, out->linesize);
  }
  out->pts = os.next;
  out->sample_aspect_ratio = c->sample_aspect_ratio;
  // The frame repeats the context's colour tags, so that the two do not contradict each other for
  // encoders that read them from the frame.
  out->color_primaries = c->color_primaries;
  out->color_trc = c->color_trc;
  out->colorspace = c->colorspace;
  out->color_range = c->color_range;
  if (spec.interlaced) {
    out->interlaced_frame = 1;
    out->top_field_first = 1;
  }
  ++os.next;
  return EncodeAndWrite(oc, os, out.get());
}

// Encodes the next run of samples from `os.next`. The caller makes sure that `os.next` is below
// `os.end`, so there is at least one sample.
std::string WriteAudioFrame(AVFormatContext* oc, OutStream& os) {
  AVCodecContext* c = os.ctx.get();
  // PCM encoders, for example, take any number of samples per frame, and then 1024 is used.
  // Others, such as AAC, demand exactly `frame_size`, except in the last frame.
  const bool variable = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0;
  const int64_t chunk = variable ? 1024 : c->frame_size;
  // The last frame is cut to what remains: 88200 samples in chunks of 1024 are 86 full frames and
  // one of 136.
  const int n = static_cast<int>(std::min<int64_t>(chunk, os.end - os.next));
  FramePtr f(ff::av_frame_alloc());
  f->format = c->sample_fmt;
  f->sample_rate = c->sample_rate;
  f->nb_samples = n;
  if (ff::av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0) return "channel layout";
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "audio buffer";
  const int channels = c->ch_layout.nb_channels;
  for (int ch = 0; ch < channels; ++ch) {
    // The phase advance per sample. The sine below is computed from the absolute sample index, so
    // the wave runs on without a jump from one frame to the next.
    const double step = 2 * M_PI * 440.0 * (ch + 1) / c->sample_rate;
    for (int i = 0; i < n; ++i)
      PutSample(f.get(), ch, i, channels, 0.5 * std::sin(step * static_cast<double>(os.next + i)));
  }
  f->pts = os.next;
  os.next += n;
  return EncodeAndWrite(oc, os, f.get());
}

// Cue n (0-based) is shown from n s to n + 0.8 s; the encoder's time base is milliseconds.
constexpr int kCueMs = 800;

std::string AddSubtitle(AVFormatContext* oc, const MediaSpec& spec, OutStream& os) {
  const std::string& name = os.track ? os.track->codec : spec.subtitle_codec;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_SUBTITLE) return "no subtitle encoder " + name;
  os.stream = ff::avformat_new_stream(oc, nullptr);
  os.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!os.stream || !os.ctx) return "out of memory";
  AVCodecContext* c = os.ctx.get();
  c->time_base = AVRational{1, 1000};
  // Only whole seconds count, so that each cue ends within the duration: 2.5 s gives 2000 and thus
  // cues at 0 and 1000 ms, while anything under 1 s gives none.
  os.end = static_cast<int64_t>(std::floor(spec.duration_s)) * 1000;
  if (codec->id == AV_CODEC_ID_DVD_SUBTITLE) {
    // A picture subtitle draws on the film's picture: the encoder writes its size.
    c->width = spec.width;
    c->height = spec.height;
    return OpenEncoder(oc, os);
  }
  static const char kHeader[] =
      "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n[V4+ Styles]\r\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\r\n"
      "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
      "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";
  // The codec context frees this header with the libraries' own allocator, so it has to be a copy
  // made by them and not the static array.
  c->subtitle_header = reinterpret_cast<uint8_t*>(ff::av_strdup(kHeader));
  if (!c->subtitle_header) return "out of memory";
  // The length leaves out the terminating zero.
  c->subtitle_header_size = static_cast<int>(sizeof kHeader - 1);
  return OpenEncoder(oc, os);
}

// Encodes the cue that starts at `os.next` and steps on by one second. Subtitle encoders return
// plain bytes rather than a packet, so the packet is built here by hand.
std::string WriteSubtitle(AVFormatContext* oc, OutStream& os) {
  const int64_t cue = os.next / 1000;
  std::string dialogue = std::to_string(cue) + ",0,Default,,0,0,0,,Line " + std::to_string(cue + 1);
  AVSubtitleRect rect{};
  // The picture cue: a white box with a black border, on four palette entries (ARGB).
  constexpr int kBoxW = 64, kBoxH = 16;
  std::vector<uint8_t> bitmap(kBoxW * kBoxH, 0);
  uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
  if (os.ctx->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
    for (int y = 0; y < kBoxH; ++y)
      for (int x = 0; x < kBoxW; ++x)
        bitmap[y * kBoxW + x] = (y < 2 || y >= kBoxH - 2 || x < 2 || x >= kBoxW - 2) ? 2 : 1;
    rect.type = SUBTITLE_BITMAP;
    // Centred, with 8 lines left free below the box: in a 320x240 picture it starts at x = 128, y
    // = 216.
    rect.x = (os.ctx->width - kBoxW) / 2;
    rect.y = os.ctx->height - kBoxH - 8;
    rect.w = kBoxW;
    rect.h = kBoxH;
    rect.nb_colors = 4;
    rect.data[0] = bitmap.data();
    rect.linesize[0] = kBoxW;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[1] = 4 * 4;
  } else {
    rect.type = SUBTITLE_ASS;
    rect.ass = dialogue.data();
  }
  // The rectangle, its text, bitmap and palette are all locals of this function, so `sub` only
  // borrows them and must not be passed to the library's freeing function.
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle sub{};
  sub.num_rects = 1;
  sub.rects = rects;
  // AVSubtitle times are in microseconds whatever the encoder's time base is: cue 1 goes from 1000
  // to 1000000.
  sub.pts = ff::av_rescale_q(os.next, os.ctx->time_base, AVRational{1, AV_TIME_BASE});
  sub.start_display_time = 0;
  sub.end_display_time = kCueMs;
  std::vector<uint8_t> buf(64 * 1024);
  const int n = ff::avcodec_encode_subtitle(os.ctx.get(), buf.data(), static_cast<int>(buf.size()), &sub);
  if (n < 0) return "encode_subtitle: " + ErrorString(n);
  PacketPtr pkt = PacketPtr::Alloc();
  if (ff::av_new_packet(pkt.get(), n) < 0) return "out of memory";
  std::copy_n(buf.data(), n, pkt->data);
  // The stream's time base may have changed when the header was written, so start and duration are
  // both converted to it.
  pkt->pts = pkt->dts = ff::av_rescale_q(os.next, os.ctx->time_base, os.stream->time_base);
  pkt->duration = ff::av_rescale_q(kCueMs, os.ctx->time_base, os.stream->time_base);
  pkt->stream_index = os.stream->index;
  os.next += 1000;
  const int r = ff::av_interleaved_write_frame(oc, pkt.get());
  return r < 0 ? "write_frame: " + ErrorString(r) : std::string();
}

// One picture of the cover colour, encoded with the still-image encoder named by `spec.cover_codec`, as an
// attached-picture stream of `oc`; `packet` receives the picture.
std::string AddCover(AVFormatContext* oc, const MediaSpec& spec, PacketPtr& packet, int& stream_index) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(spec.cover_codec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return "no picture encoder " + spec.cover_codec;
  LockedCodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
  if (!ctx) return "out of memory";
  ctx->width = 64;
  ctx->height = 48;
  ctx->time_base = AVRational{1, 25};
  // The PNG picture is filled as RGB directly; otherwise the colour is converted to full-range YUV
  // by hand below.
  ctx->pix_fmt = codec->id == AV_CODEC_ID_PNG ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
  int r;
  {
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avcodec_open2(ctx.get(), codec, nullptr);
  }
  if (r < 0) return "cannot open " + spec.cover_codec + ": " + ErrorString(r);
  FramePtr f(ff::av_frame_alloc());
  f->format = ctx->pix_fmt;
  f->width = ctx->width;
  f->height = ctx->height;
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "picture buffer";
  const int red = static_cast<int>(spec.cover_rgb >> 16 & 0xFF), green = static_cast<int>(spec.cover_rgb >> 8 & 0xFF),
            blue = static_cast<int>(spec.cover_rgb & 0xFF);
  if (ctx->pix_fmt == AV_PIX_FMT_RGB24) {
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) {
        uint8_t* p = f->data[0] + y * f->linesize[0] + 3 * x;
        p[0] = static_cast<uint8_t>(red), p[1] = static_cast<uint8_t>(green), p[2] = static_cast<uint8_t>(blue);
      }
  } else {
    // The BT.601 full-range formulas of JPEG. The default 0x3366CC (51, 102, 204) gives Y 98, Cb
    // 188 and Cr 94.
    const double yv = 0.299 * red + 0.587 * green + 0.114 * blue;
    const auto clip = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < f->height; ++y) std::fill_n(f->data[0] + y * f->linesize[0], f->width, clip(yv));
    for (int y = 0; y < f->height / 2; ++y) {
      std::fill_n(f->data[1] + y * f->linesize[1], f->width / 2, clip(128 + 0.564 * (blue - yv)));
      std::fill_n(f->data[2] + y * f->linesize[2], f->width / 2, clip(128 + 0.713 * (red - yv)));
    }
  }
  f->pts = 0;
  packet = PacketPtr::Alloc();
  if ((r = ff::avcodec_send_frame(ctx.get(), f.get())) < 0) return "send_frame: " + ErrorString(r);
  // Draining at once makes the encoder hand out its single picture now, even if it would otherwise
  // hold it back.
  ff::avcodec_send_frame(ctx.get(), nullptr);
  if ((r = ff::avcodec_receive_packet(ctx.get(), packet.get())) < 0) return "receive_packet: " + ErrorString(r);
  // The stream is created only once the picture has been encoded. It has no OutStream, so the loop
  // in Encode never visits it; Encode writes the one packet itself after the header.
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (!st) return "out of memory";
  if (ff::avcodec_parameters_from_context(st->codecpar, ctx.get()) < 0) return "parameters_from_context";
  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  st->time_base = AVRational{1, 90000};
  stream_index = st->index;
  return {};
}

std::string AddChapters(AVFormatContext* oc, const MediaSpec& spec) {
  for (std::size_t i = 0; i < spec.chapters.size(); ++i) {
    auto* ch = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    // Grows the pointer array by one. If that fails, the old array is still valid and still
    // belongs to `oc`, so only the new chapter has to be freed.
    void* grown = ch ? ff::av_realloc(oc->chapters, (oc->nb_chapters + 1) * sizeof(AVChapter*)) : nullptr;
    if (!grown) {
      ff::av_free(ch);
      return "out of memory";
    }
    oc->chapters = static_cast<AVChapter**>(grown);
    // From here on `oc` owns the chapter and frees it along with itself.
    oc->chapters[oc->nb_chapters++] = ch;
    ch->id = static_cast<int64_t>(i);
    ch->time_base = AVRational{1, 1000};
    ch->start = std::llround(spec.chapters[i].start_s * 1000);
    ch->end = std::llround(spec.chapters[i].end_s * 1000);
    ff::av_dict_set(&ch->metadata, "title", spec.chapters[i].title.c_str(), 0);
  }
  return {};
}

}  // namespace

namespace {

// The order is fixed: all streams, the cover and the chapters must exist before the header is
// written, frames can follow only after it, and the trailer comes last. The first failure ends the
// work and returns its text, which may leave a partial file at `path`.
std::string Encode(const MediaSpec& spec) {
  if (spec.video_codec.empty() && spec.audio_codec.empty()) return "neither video nor audio asked for";
  AVFormatContext* raw = nullptr;
  int r = ff::avformat_alloc_output_context2(&raw, nullptr, spec.format.empty() ? nullptr : spec.format.c_str(),
                                             spec.path.c_str());
  if (r < 0 || !raw) return "no muxer for " + spec.path + ": " + ErrorString(r);
  // Takes ownership at once, so each early return below releases the muxer and its streams.
  OutputFormatContextPtr oc(raw);
  for (const auto& [k, v] : spec.metadata) ff::av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);

  OutStream video, audio, subtitle;
  std::string err;
  if (!spec.video_codec.empty() && !(err = AddVideo(oc.get(), spec, video)).empty()) return err;
  if (!spec.audio_codec.empty() && !(err = AddAudio(oc.get(), spec, audio)).empty()) return err;
  if (!spec.subtitle_codec.empty() && !(err = AddSubtitle(oc.get(), spec, subtitle)).empty()) return err;
  // Sized once and not resized afterwards, because `all` keeps pointers to its elements.
  std::vector<OutStream> tracks(spec.tracks.size());
  for (std::size_t i = 0; i < spec.tracks.size(); ++i) {
    OutStream& os = tracks[i];
    const MediaSpec::Track& track = spec.tracks[i];
    os.track = &track;
    if (track.kind == "audio")
      err = AddAudio(oc.get(), spec, os);
    else if (track.kind == "subtitle")
      err = AddSubtitle(oc.get(), spec, os);
    else
      err = "unknown track kind " + track.kind;
    if (!err.empty()) return err;
    if (!track.language.empty()) ff::av_dict_set(&os.stream->metadata, "language", track.language.c_str(), 0);
    if (!track.title.empty()) ff::av_dict_set(&os.stream->metadata, "title", track.title.c_str(), 0);
    os.stream->disposition = track.disposition;
  }
  // Streams get their numbers in the order they were added: video, audio, subtitle, the further
  // tracks, then the cover. This list follows the same order, which also settles ties in the loop
  // below.
  std::vector<OutStream*> all = {&video, &audio, &subtitle};
  for (OutStream& os : tracks) all.push_back(&os);
  for (OutStream* os : all) os->done = !os->ctx;
  PacketPtr cover;
  int cover_index = -1;
  if (!spec.cover_codec.empty() && !(err = AddCover(oc.get(), spec, cover, cover_index)).empty()) return err;
  if (!(err = AddChapters(oc.get(), spec)).empty()) return err;

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    r = ff::avio_open(&oc->pb, spec.path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return "cannot create " + spec.path + ": " + ErrorString(r);
  }
  AVDictionary* muxer_options = nullptr;
  for (const auto& [k, v] : spec.muxer_options) ff::av_dict_set(&muxer_options, k.c_str(), v.c_str(), 0);
  // The muxer removes the options it recognises from the dictionary. Whatever is left was not
  // understood, and is reported as an error so that a misspelt option cannot pass unnoticed.
  r = ff::avformat_init_output(oc.get(), &muxer_options);
  const bool unused_option = ff::av_dict_count(muxer_options) > 0;
  ff::av_dict_free(&muxer_options);
  if (r < 0) return "init_output: " + ErrorString(r);
  if (unused_option) return "a muxer option the muxer does not know";
  // The muxer names the libraries as the encoder; a spec that names its own keeps it.
  if (const auto encoder = spec.metadata.find("encoder"); encoder != spec.metadata.end())
    ff::av_dict_set(&oc->metadata, "encoder", encoder->second.c_str(), 0);
  r = ff::avformat_write_header(oc.get(), nullptr);
  if (r < 0) return "write_header: " + ErrorString(r);
  // An attached picture is a single packet at time 0, written ahead of the first frames.
  if (cover) {
    cover->stream_index = cover_index;
    cover->pts = cover->dts = 0;
    r = ff::av_interleaved_write_frame(oc.get(), cover.get());
    if (r < 0) return "write cover: " + ErrorString(r);
  }

  SwsContextPtr sws;
  for (;;) {
    // The stream whose next frame comes first in time goes next, so the muxer interleaves evenly.
    OutStream* next = nullptr;
    // The comparison takes both time bases into account: audio sample 1024 at 44100 Hz (23 ms)
    // goes before video frame 1 at 25 fps (40 ms). On equal times the stream earlier in `all`
    // keeps its place.
    for (OutStream* os : all)
      if (!os->done && (!next || ff::av_compare_ts(os->next, os->ctx->time_base, next->next, next->ctx->time_base) < 0))
        next = os;
    if (!next) break;
    OutStream& os = *next;
    // At its end a stream is drained once, since encoders may still hold delayed packets, and is
    // then left out of the choice. Subtitle encoders return each cue immediately and have nothing
    // to drain.
    if (os.next >= os.end) {
      os.done = true;
      if (os.ctx->codec_type != AVMEDIA_TYPE_SUBTITLE && !(err = EncodeAndWrite(oc.get(), os, nullptr)).empty())
        return err;
      continue;
    }
    if (&os == &video) {
      err = WriteVideoFrame(oc.get(), os, spec, sws);
    } else if (os.ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
      err = WriteAudioFrame(oc.get(), os);
    } else {
      err = WriteSubtitle(oc.get(), os);
    }
    if (!err.empty()) return err;
  }
  r = ff::av_write_trailer(oc.get());
  if (r < 0) return "write_trailer: " + ErrorString(r);
  return {};
}

}  // namespace

std::string MakeMedia(const MediaSpec& spec) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return tessivane::medialib::LibraryLoadError();
  // The log level is one setting for the whole process, so other threads using the libraries also
  // log only errors until it is restored.
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  std::string err = Encode(spec);
  ff::av_log_set_level(level);
  return err;
}

}  // namespace tessivane::testing
