// The field corpus generator: files with the properties of real recordings, written through the
// libraries' muxers with those properties set explicitly (time bases, timestamp jitter, pixel
// formats and ranges, sample formats, channel layouts, side data, dispositions).
#include "support/FieldCorpus.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include "medialib/CodecLock.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/LibError.h"

namespace tessivane::testing {

using namespace detail;

namespace {

// One video stream to generate. AddVideo turns it into encoder and stream settings before the
// header is written, and VideoFrame reads the timing and picture fields again for every frame.
struct FieldVideo {
  std::string codec;  // encoder name
  int width = 320, height = 240;
  std::string pix_fmt;         // the encoder's input format
  AVRational rate{25, 1};      // nominal frame rate
  // A base finer than the frame duration is what gives jitter room: at 1/90000 a frame of
  // 30000/1001 lasts 3003 ticks, while the default base gives it exactly one.
  AVRational time_base{0, 0};  // encoder and stream time base; {0,0} = 1/rate
  // The offset is added to each frame's nominal position, so it doesn't pile up over the clip. The
  // first frame stays at 0.
  int jitter_ticks = 0;        // +- this many time-base ticks on every timestamp
  // The indexes count nominal frame positions, so a missing frame leaves a gap in time and the
  // later ones don't move up. Index 0 has no effect, because VideoFrame tests only the frames
  // after the one it writes.
  std::set<int> dropped;       // frame indexes left out (a stalled camera)
  AVRational sar{1, 1};
  int rotation_cw = 0;   // display matrix: shown rotated clockwise by this many degrees
  std::string timecode;  // "" = no timecode track
  int64_t bit_rate = 0;
  bool no_frames = false;  // the stream is declared but never gets a packet
  // Ticks from each frame to the next for the last frames, in place of the nominal ones (a
  // phone's recording whose last timestamps are uneven).
  std::vector<int64_t> last_steps;
  uint32_t codec_tag = 0;  // the container's tag of the codec (0: the muxer's own)
  bool textured = false;   // a detailed, panning picture (fine waves and grain) instead of the ramp
  // With textured: the pan changes its speed every few seconds (still, slow, fast, very fast), as
  // scenes of a film do; off: one steady pan.
  bool scenes = false;
};

struct FieldAudio {
  std::string codec;
  std::string sample_fmt;  // "" = the encoder's first
  int rate = 44100, channels = 2;
  bool is_default = false;  // disposition "default"
  bool unlabelled = false;  // the channels carry no layout (order unspecified)
  double tone_hz = 440;
  int64_t bit_rate = 0;
};

// Everything Encode needs for one file. Streams are created in the order video, audio, cover, and
// that order fixes their indexes.
struct FieldSpec {
  std::string format;  // muxer name, "" = from the extension
  std::vector<FieldVideo> video;
  std::vector<FieldAudio> audio;
  bool cover = false;  // an attached picture (MJPEG 64x64)
  int chapters = 0;    // chapters of equal length over the duration, titled "Chapter N"
  double duration_s = 1.0;
  // MP4/MOV: the video track's time scale as written (0: the muxer's choice, which doubles a
  // small time base until it reaches 10000; phones write 600).
  int video_track_timescale = 0;
};

// The encoding state of one stream. v and a point into the FieldSpec, which must therefore outlive
// the track. index counts nominal frames or samples, while next_pts counts time base ticks, and
// Encode uses next_pts to choose which track goes next.
struct Track {
  AVStream* stream = nullptr;
  LockedCodecContextPtr ctx;
  int64_t index = 0;  // next frame (video) or sample (audio)
  // The first index that is no longer encoded.
  int64_t end = 0;
  int64_t next_pts = 0;  // timestamp of the next frame in the encoder's time base
  // Set once the encoder has been flushed, or at once for a stream without frames. Such a stream
  // has no ctx, so done must be tested before ctx is used.
  bool done = false;
  bool video = false;
  const FieldVideo* v = nullptr;
  const FieldAudio* a = nullptr;
  SwsContextPtr sws;
  // Each track starts from the same fixed value, so a recipe gives the same jitter on every run.
  // It must not be zero, see NextRandom.
  uint32_t seed = 12345;
};

// One xorshift step, which updates the state in place. Zero maps to zero, so a zero seed would
// yield zeros for good.
uint32_t NextRandom(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The last step of AddVideo and AddAudio: opens the encoder and copies its settings to the stream.
// Whatever the encoder must know has to be set in t.ctx before this call. Returns an empty string
// on success, like the other helpers here that report errors as text.
std::string Open(AVFormatContext* oc, Track& t) {
  // Muxers with this flag keep the codec headers in the file header and not in the packets. The
  // encoder must be told before it is opened, since it builds those headers then.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) t.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const AVCodec* codec = t.ctx->codec;
  int r;
  {
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avcodec_open2(t.ctx.get(), codec, nullptr);
  }
  if (r < 0) return std::string("cannot open encoder ") + codec->name + ": " + ErrorString(r);
  // Copied only after opening, because the encoder fills in its extradata and frame size there.
  r = ff::avcodec_parameters_from_context(t.stream->codecpar, t.ctx.get());
  if (r < 0) return "parameters_from_context: " + ErrorString(r);
  // This is a request to the muxer: avformat_write_header may put another time base in its place,
  // so the encoder's base and the stream's can differ afterwards.
  t.stream->time_base = t.ctx->time_base;
  return {};
}

std::string Write(AVFormatContext* oc, Track& t, const AVFrame* frame) {
  return detail::EncodeAndWrite(oc, t.ctx.get(), t.stream, frame);
}

// A display matrix as the libraries store it (16.16 fixed point, 2.30 for the last column) that
// shows the picture rotated clockwise by `degrees`.
void DisplayMatrix(int32_t m[9], int degrees) {
  const double radians = degrees * M_PI / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  // Rounding matters at right angles: the computed cosine of 90 degrees is a tiny non-zero number
  // and becomes 0 here. For 90 degrees the matrix gets m[1] = 65536, m[3] = -65536 and zeros in
  // m[0] and m[4].
  const auto fixed = [](double x) { return static_cast<int32_t>(std::lrint(x * 65536.0)); };
  std::fill(m, m + 9, 0);
  m[0] = fixed(c);
  m[1] = fixed(s);
  m[3] = fixed(-s);
  m[4] = fixed(c);
  m[8] = 1 << 30;
}

// Creates the stream and, unless it is only declared, its encoder, and sets how many frames the
// track will have. t keeps the address of v, so the caller must pass an element that stays in
// place until encoding ends.
std::string AddVideo(AVFormatContext* oc, const FieldVideo& v, double duration_s, Track& t) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(v.codec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return "no video encoder " + v.codec;
  t.video = true;
  t.v = &v;
  t.stream = ff::avformat_new_stream(oc, nullptr);
  if (!t.stream) return "out of memory";
  // Without an explicit base one tick is one frame: 25/1 gives 1/25.
  const AVRational tb = v.time_base.num > 0 ? v.time_base : av_inv_q(v.rate);
  if (v.no_frames) {
    // Only the declaration: the muxer writes the track header and never a packet.
    AVCodecParameters* par = t.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec->id;
    par->width = v.width;
    par->height = v.height;
    t.stream->time_base = tb;
    // Encode's loop passes over a finished track, so it never touches the ctx that this stream
    // lacks.
    t.done = true;
    return {};
  }
  t.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!t.ctx) return "out of memory";
  AVCodecContext* c = t.ctx.get();
  c->width = v.width;
  c->height = v.height;
  c->time_base = tb;
  c->framerate = v.rate;
  c->sample_aspect_ratio = v.sar;
  c->gop_size = 12;
  // With one thread the encoded output doesn't depend on the number of cores of the machine.
  c->thread_count = 1;
  c->pix_fmt = ff::av_get_pix_fmt(v.pix_fmt.c_str());
  // An unknown name has to stop here, before the format reaches the encoder and the scaler.
  if (c->pix_fmt == AV_PIX_FMT_NONE) return "unknown pixel format " + v.pix_fmt;
  // The yuvj formats hold full-range samples. The range set here is also copied to each frame by
  // VideoFrame, so that encoder and frames agree.
  if (ff::av_get_pix_fmt(v.pix_fmt.c_str()) == AV_PIX_FMT_YUVJ422P || v.pix_fmt.rfind("yuvj", 0) == 0)
    c->color_range = AVCOL_RANGE_JPEG;
  if (v.bit_rate > 0) c->bit_rate = v.bit_rate;
  if (v.codec_tag) c->codec_tag = v.codec_tag;
  // The preset is a private option of this encoder and takes effect only if set before Open.
  if (v.codec == "libx264") ff::av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  // MJPEG takes the JPEG-range formats only with this compliance (they are "deprecated" formats).
  if (v.codec == "mjpeg") c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  // The aspect ratio goes to the stream as well as the encoder, so that container and bitstream
  // state the same one.
  t.stream->sample_aspect_ratio = v.sar;
  t.stream->avg_frame_rate = v.rate;
  if (v.rotation_cw != 0) {
    // 36 bytes are the nine 32-bit entries of the matrix. The buffer belongs to the stream and is
    // filled in place, before the header is written.
    auto* m = reinterpret_cast<int32_t*>(ff::av_stream_new_side_data(t.stream, AV_PKT_DATA_DISPLAYMATRIX, 36));
    if (!m) return "out of memory";
    DisplayMatrix(m, v.rotation_cw);
  }
  // The MOV muxer makes a timecode track from this metadata entry when it writes the header.
  if (!v.timecode.empty()) ff::av_dict_set(&t.stream->metadata, "timecode", v.timecode.c_str(), 0);
  // Rounded to whole frames: 1 s at 30000/1001 is 29.97 and gives 30 frames, 3 s gives 90.
  t.end = std::llround(duration_s * av_q2d(v.rate));
  return Open(oc, t);
}

// The audio counterpart of AddVideo. t keeps the address of a, and AudioFrame reads the tone from
// it later.
std::string AddAudio(AVFormatContext* oc, const FieldAudio& a, double duration_s, Track& t) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(a.codec.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return "no audio encoder " + a.codec;
  t.a = &a;
  t.stream = ff::avformat_new_stream(oc, nullptr);
  t.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!t.stream || !t.ctx) return "out of memory";
  AVCodecContext* c = t.ctx.get();
  // An encoder that lists no formats gets 16-bit samples. An unknown name yields
  // AV_SAMPLE_FMT_NONE and is refused below.
  c->sample_fmt = a.sample_fmt.empty() ? (codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16)
                                       : ff::av_get_sample_fmt(a.sample_fmt.c_str());
  if (c->sample_fmt == AV_SAMPLE_FMT_NONE) return "unknown sample format " + a.sample_fmt;
  c->sample_rate = a.rate;
  // The encoder's own layout of that many channels (AAC knows 5.1 and 7.1 in its own orders).
  bool chosen = false;
  // The encoder's list ends with an entry of zero channels. The first layout with the right count
  // wins. An encoder without a list leaves chosen false and gets the default layout below.
  for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels && !chosen; ++l)
    if (l->nb_channels == a.channels) chosen = ff::av_channel_layout_copy(&c->ch_layout, l) >= 0;
  // This overrides a layout found above. The old layout is released first, then only the channel
  // count is set, with no order.
  if (a.unlabelled) {
    ff::av_channel_layout_uninit(&c->ch_layout);
    c->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    c->ch_layout.nb_channels = a.channels;
  } else if (!chosen) {
    ff::av_channel_layout_default(&c->ch_layout, a.channels);
  }
  // One tick is one sample, which lets AudioFrame use the sample index directly as the timestamp.
  c->time_base = AVRational{1, a.rate};
  c->thread_count = 1;
  if (a.bit_rate > 0) c->bit_rate = a.bit_rate;
  // FLAC gets its 24-bit audio in 32-bit samples and has to be told how many bits count.
  // AudioFrame still fills the whole 32-bit range.
  if (a.codec == "flac" && c->sample_fmt == AV_SAMPLE_FMT_S32) c->bits_per_raw_sample = 24;
  t.stream->disposition = a.is_default ? AV_DISPOSITION_DEFAULT : 0;
  t.end = std::llround(duration_s * a.rate);
  return Open(oc, t);
}

// The cover: one MJPEG picture in a stream with the attached-picture disposition.
std::string AddCover(AVFormatContext* oc, PacketPtr& picture, AVStream*& stream) {
  // The encoder lives only inside this function, while the finished packet leaves through picture.
  // The stream must be made before the header and the packet written after it, so Encode calls
  // this early and writes the packet later.
  const AVCodec* codec = ff::avcodec_find_encoder_by_name("mjpeg");
  if (!codec) return "no mjpeg encoder";
  LockedCodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
  if (!ctx) return "out of memory";
  ctx->width = 64;
  ctx->height = 64;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  ctx->time_base = AVRational{1, 1};
  int r;
  {
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avcodec_open2(ctx.get(), codec, nullptr);
  }
  if (r < 0) return "cannot open the cover encoder: " + ErrorString(r);
  FramePtr f(ff::av_frame_alloc());
  f->format = AV_PIX_FMT_YUVJ420P;
  f->width = f->height = 64;
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "frame buffer";
  // Luma is a vertical ramp, 4 * y, from 0 in the top row to 252 in row 63. The two chroma planes
  // are 32x32 and hold 128, which makes the picture grey.
  for (int p = 0; p < 3; ++p) {
    const int h = p ? 32 : 64;
    for (int y = 0; y < h; ++y)
      std::fill_n(f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], p ? 32 : 64,
                  static_cast<uint8_t>(p ? 128 : 4 * y));
  }
  f->pts = 0;
  picture = PacketPtr::Alloc();
  // The null frame tells the encoder that no more input follows, so the packet is ready to be
  // received even from an encoder that holds frames back.
  if ((r = ff::avcodec_send_frame(ctx.get(), f.get())) < 0 || (r = ff::avcodec_send_frame(ctx.get(), nullptr)) < 0 ||
      (r = ff::avcodec_receive_packet(ctx.get(), picture.get())) < 0)
    return "cover encoding: " + ErrorString(r);
  stream = ff::avformat_new_stream(oc, nullptr);
  if (!stream) return "out of memory";
  ff::avcodec_parameters_from_context(stream->codecpar, ctx.get());
  stream->disposition = AV_DISPOSITION_ATTACHED_PIC;
  stream->time_base = AVRational{1, 90000};
  return {};
}

// The pattern of the standard fixtures in yuv420p, then converted to what the encoder takes.
// A picture with detail at several scales that pans by three pixels a frame: broad and fine
// waves and a fixed grain, as a camera sees foliage or fabric (the ramp pattern is too easy for
// an encoder to judge quality on).
// Where the pan of the scenes has got to at `frame`: 75 frames still, slow, fast, very fast, in turn.
double ScenePan(int64_t frame) {
  static constexpr double kSpeeds[] = {0.0, 1.0, 4.0, 12.0};
  constexpr int64_t kSceneFrames = 75;
  double pan = 0;
  // Adds up the distance covered in each scene begun before this frame, with the last one counted
  // only as far as it has run. Frame 200 gives 75 * 0 + 75 * 1 + 50 * 4 = 275. Because the
  // distance accumulates, the picture doesn't jump where the speed changes.
  for (int64_t scene = 0; scene * kSceneFrames < frame; ++scene)
    pan += kSpeeds[scene % 4] * static_cast<double>(std::min(kSceneFrames, frame - scene * kSceneFrames));
  return pan;
}

// The value depends only on the shifted coordinates, so waves and grain move together, three
// pixels sideways and one vertically per unit of pan, and motion search can follow them.
uint8_t TexturePixel(int x, int y, double pan) {
  const double fx = x + 3.0 * pan, fy = y + 1.0 * pan;
  double v = 128 + 45 * std::sin(fx / 37.0) * std::cos(fy / 29.0) + 25 * std::sin((fx * 0.8 + fy * 0.6) / 7.0);
  // A hash of the whole-pixel position makes the grain. The products are formed in 64 bits and
  // then cut to 32, which keeps signed overflow out of it.
  uint32_t h = static_cast<uint32_t>(static_cast<int64_t>(fx) * 73856093) ^ static_cast<uint32_t>(static_cast<int64_t>(fy) * 19349663);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The remainder 0 to 8 becomes a grain of -4 to 4. With the waves the sum stays within 54 to 202
  // (128 plus or minus 45, 25 and 4), so the clamp to the luma range below doesn't change it.
  v += static_cast<double>(h % 9) - 4.0;
  return static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
}

// Draws the picture for t.index, converts it to the encoder's format and sends it with the
// timestamp the previous call worked out (0 for the first). Before sending, it moves index and
// next_pts on to the next frame that isn't dropped.
std::string VideoFrame(AVFormatContext* oc, Track& t) {
  AVCodecContext* c = t.ctx.get();
  FramePtr src(ff::av_frame_alloc());
  src->format = AV_PIX_FMT_YUV420P;
  src->width = c->width;
  src->height = c->height;
  if (ff::av_frame_get_buffer(src.get(), 0) < 0) return "frame buffer";
  const double pan = t.v->scenes ? ScenePan(t.index) : static_cast<double>(t.index);
  for (int y = 0; y < c->height; ++y)
    for (int x = 0; x < c->width; ++x) {
      // A textured picture replaces only the luma; the colours still come from the pattern.
      Yuv p = PatternPixel(x, y, static_cast<double>(t.index), c->width, c->height);
      if (t.v->textured) p.y = TexturePixel(x, y, pan);
      src->data[0][static_cast<ptrdiff_t>(y) * src->linesize[0] + x] = p.y;
      // Chroma is taken from the top left pixel of each 2x2 block. This also covers odd sizes: at
      // width 321 the last even x is 320 and fills chroma column 160, the last of 161.
      if (!(x & 1) && !(y & 1)) {
        src->data[1][static_cast<ptrdiff_t>(y / 2) * src->linesize[1] + x / 2] = p.u;
        src->data[2][static_cast<ptrdiff_t>(y / 2) * src->linesize[2] + x / 2] = p.v;
      }
    }
  FramePtr out(ff::av_frame_alloc());
  out->format = c->pix_fmt;
  out->width = c->width;
  out->height = c->height;
  if (ff::av_frame_get_buffer(out.get(), 0) < 0) return "frame buffer";
  // The scaler has no paletted output, so this format is filled by hand. Entry i is the grey of
  // level i, which lets the luma bytes serve as palette indexes unchanged.
  if (c->pix_fmt == AV_PIX_FMT_PAL8) {
    // A grey ramp palette; each pixel takes the entry nearest its luma.
    auto* palette = reinterpret_cast<uint32_t*>(out->data[1]);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    for (int y = 0; y < c->height; ++y)
      std::copy_n(src->data[0] + static_cast<ptrdiff_t>(y) * src->linesize[0], c->width,
                  out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0]);
  } else {
    // Made for the first frame and kept in the track, since size and formats don't change within a
    // stream.
    if (!t.sws) {
      t.sws.reset(ff::sws_getContext(c->width, c->height, AV_PIX_FMT_YUV420P, c->width, c->height, c->pix_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!t.sws) return "no conversion to " + t.v->pix_fmt;
    }
    ff::sws_scale(t.sws.get(), src->data, src->linesize, 0, c->height, out->data, out->linesize);
  }
  out->color_range = c->color_range;
  out->sample_aspect_ratio = c->sample_aspect_ratio;
  out->pts = t.next_pts;
  // The next timestamp: the nominal frame duration, jittered, never less than one tick.
  const double ticks = av_q2d(av_inv_q(t.v->rate)) / av_q2d(c->time_base);
  int64_t step = 0;
  // Each round moves on one nominal frame and works out its timestamp, until a frame is found that
  // is kept or the end is reached. next_pts doesn't change inside the loop, so dropping frame 9 at
  // 3003 ticks a frame puts frame 10 near 30030, about 6006 after frame 8.
  do {
    ++t.index;
    // Computed from the index and not by adding up steps, so rounding errors don't grow: 33.33
    // ticks give 33, 67, 100.
    const int64_t nominal = std::llround(static_cast<double>(t.index) * ticks);
    int64_t jitter = 0;
    // With 40 ticks the remainder modulo 81 is 0 to 80, and the offset -40 to 40. The cast to a
    // signed type comes before the subtraction, which would otherwise wrap around below zero.
    if (t.v->jitter_ticks > 0)
      jitter = static_cast<int64_t>(NextRandom(t.seed) % (2 * t.v->jitter_ticks + 1)) - t.v->jitter_ticks;
    // Encoders and muxers need rising timestamps, so a large negative jitter is held to one tick
    // after the frame before.
    step = std::max<int64_t>(nominal + jitter, t.next_pts + 1);
    const int64_t uneven = static_cast<int64_t>(t.v->last_steps.size());
    // With 30 frames and two entries, frame 28 comes last_steps[0] ticks after frame 27, and frame
    // 29 last_steps[1] after that. These steps replace jitter and the one-tick floor, so they must
    // be positive for the timestamps to rise.
    if (t.index < t.end && t.index >= t.end - uneven)
      step = t.next_pts + t.v->last_steps[static_cast<size_t>(t.index - (t.end - uneven))];
  } while (t.v->dropped.count(static_cast<int>(t.index)) && t.index < t.end);
  t.next_pts = step;
  return Write(oc, t, out.get());
}

// Fills one frame with a sine tone per channel, starting at sample t.index, and moves the track
// on. Encode calls it only while index is below end, so there is at least one sample to write.
std::string AudioFrame(AVFormatContext* oc, Track& t) {
  AVCodecContext* c = t.ctx.get();
  // PCM encoders take any number of samples and report no frame size. Others, such as AAC, need
  // exactly frame_size samples in every frame but the last.
  const bool variable = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0;
  const int64_t chunk = variable ? 1024 : c->frame_size;
  // The last frame may be short: 44100 samples in frames of 1024 make 43 full ones and a last one
  // of 68.
  const int n = static_cast<int>(std::min<int64_t>(chunk, t.end - t.index));
  FramePtr f(ff::av_frame_alloc());
  f->format = c->sample_fmt;
  f->sample_rate = c->sample_rate;
  f->nb_samples = n;
  if (ff::av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0) return "channel layout";
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "audio buffer";
  const int channels = c->ch_layout.nb_channels;
  const AVSampleFormat fmt = c->sample_fmt;
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int bytes = ff::av_get_bytes_per_sample(fmt);
  for (int ch = 0; ch < channels; ++ch) {
    // Channel ch plays ch + 1 times the base tone, 440 and 880 Hz for stereo, so swapped or lost
    // channels can be told apart.
    const double step = 2 * M_PI * t.a->tone_hz * (ch + 1) / c->sample_rate;
    for (int i = 0; i < n; ++i) {
      // The phase comes from the position in the whole track, so the tone runs on without a break
      // between frames.
      const double v = 0.5 * std::sin(step * static_cast<double>(t.index + i));
      // Planar formats have a buffer per channel, packed ones a single buffer with the channels in
      // turn: in stereo, sample 3 of channel 1 is at place 3 * 2 + 1 = 7. extended_data reaches
      // all channels, while data has only eight pointers.
      uint8_t* at = (planar ? f->extended_data[ch] : f->extended_data[0]) +
                    static_cast<ptrdiff_t>(planar ? i : i * channels + ch) * bytes;
      // Mapping to the packed format lets the planar and packed forms of a sample type share one
      // case.
      switch (ff::av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
          *at = static_cast<uint8_t>(std::lrint(128 + v * 127));
          break;
        case AV_SAMPLE_FMT_S16:
          *reinterpret_cast<int16_t*>(at) = static_cast<int16_t>(std::lrint(v * 32767));
          break;
        case AV_SAMPLE_FMT_S32:
          *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(std::llrint(v * 2147483647.0));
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
  }
  f->pts = t.index;
  t.index += n;
  t.next_pts = t.index;
  return Write(oc, t, f.get());
}

// Writes one whole file in the order the muxer needs: streams, chapters and cover, then the
// header, the packets in time order and the trailer. Returns an empty string or the first error.
std::string Encode(const FieldSpec& spec, const std::string& path) {
  AVFormatContext* raw = nullptr;
  int r = ff::avformat_alloc_output_context2(&raw, nullptr, spec.format.empty() ? nullptr : spec.format.c_str(),
                                             path.c_str());
  if (r < 0 || !raw) return "no muxer for " + path + ": " + ErrorString(r);
  OutputFormatContextPtr oc(raw);
  std::vector<std::unique_ptr<Track>> tracks;
  std::string err;
  // The loop variable must stay a reference: the track keeps its address, and a copy would be gone
  // after this round.
  for (const FieldVideo& v : spec.video) {
    tracks.push_back(std::make_unique<Track>());
    if (!(err = AddVideo(oc.get(), v, spec.duration_s, *tracks.back())).empty()) return err;
  }
  for (const FieldAudio& a : spec.audio) {
    tracks.push_back(std::make_unique<Track>());
    if (!(err = AddAudio(oc.get(), a, spec.duration_s, *tracks.back())).empty()) return err;
  }
  if (spec.chapters > 0) {
    // The muxer frees the chapters with the context (they are allocated the libraries' way).
    oc->chapters = static_cast<AVChapter**>(ff::av_mallocz(sizeof(AVChapter*) * spec.chapters));
    if (!oc->chapters) return "out of memory";
    for (int i = 0; i < spec.chapters; ++i) {
      auto* chapter = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
      if (!chapter) return "out of memory";
      oc->chapters[oc->nb_chapters++] = chapter;
      chapter->id = i + 1;
      chapter->time_base = AVRational{1, 1000};
      // Start and end use the same formula, so the end of one chapter is exactly the start of the
      // next: three chapters over 1 s meet at 333 and 667 ms.
      chapter->start = std::llround(spec.duration_s * 1000 * i / spec.chapters);
      chapter->end = std::llround(spec.duration_s * 1000 * (i + 1) / spec.chapters);
      ff::av_dict_set(&chapter->metadata, "title", ("Chapter " + std::to_string(i + 1)).c_str(), 0);
    }
  }
  PacketPtr cover;
  AVStream* coverStream = nullptr;
  if (spec.cover && !(err = AddCover(oc.get(), cover, coverStream)).empty()) return err;

  // Muxers with this flag do their own output and must not be given a file.
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    r = ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return "cannot create " + path + ": " + ErrorString(r);
  }
  AVDictionary* muxerOptions = nullptr;
  if (spec.video_track_timescale > 0)
    ff::av_dict_set(&muxerOptions, "video_track_timescale", std::to_string(spec.video_track_timescale).c_str(), 0);
  // All streams must exist by now. The call takes the options it knows out of the dictionary and
  // leaves the rest, so the dictionary is freed whatever the result.
  r = ff::avformat_write_header(oc.get(), &muxerOptions);
  ff::av_dict_free(&muxerOptions);
  if (r < 0) return "write_header: " + ErrorString(r);
  if (cover) {
    // The cover goes in before any audio or video packet. It bypasses the tracks, so the loop
    // below knows nothing of it.
    cover->stream_index = coverStream->index;
    cover->pts = cover->dts = 0;
    cover->flags |= AV_PKT_FLAG_KEY;
    if ((r = ff::av_interleaved_write_frame(oc.get(), cover.get())) < 0) return "cover: " + ErrorString(r);
  }
  // Each round serves the unfinished track whose next timestamp is earliest, compared across their
  // different time bases. On a tie the track added first wins, so video goes before audio. This
  // keeps the packets interleaved and the muxer's queue short.
  for (;;) {
    Track* next = nullptr;
    for (auto& t : tracks)
      if (!t->done &&
          (!next || ff::av_compare_ts(t->next_pts, t->ctx->time_base, next->next_pts, next->ctx->time_base) < 0))
        next = t.get();
    if (!next) break;
    // The null frame ends the encoder's input, so that packets it still holds can be written. This
    // must happen for each encoder before the trailer.
    if (next->index >= next->end) {
      next->done = true;
      if (!(err = Write(oc.get(), *next, nullptr)).empty()) return err;
      continue;
    }
    err = next->video ? VideoFrame(oc.get(), *next) : AudioFrame(oc.get(), *next);
    if (!err.empty()) return err;
  }
  // The trailer completes the file; an MP4, for example, gets its sample tables here and can't be
  // played without them.
  r = ff::av_write_trailer(oc.get());
  return r < 0 ? "write_trailer: " + ErrorString(r) : std::string();
}

// Sets what every recipe has to choose; the other fields keep the defaults of FieldVideo.
FieldVideo Video(const std::string& codec, const std::string& pix_fmt, int w, int h, AVRational rate) {
  FieldVideo v;
  v.codec = codec;
  v.pix_fmt = pix_fmt;
  v.width = w;
  v.height = h;
  v.rate = rate;
  return v;
}

FieldAudio Audio(const std::string& codec, int rate, int channels, const std::string& fmt = "") {
  FieldAudio a;
  a.codec = codec;
  a.rate = rate;
  a.channels = channels;
  a.sample_fmt = fmt;
  return a;
}

// One entry of the corpus. The name is also the file name, and its extension picks the muxer when
// the spec names no format.
struct FieldRecipe {
  const char* name;
  std::function<FieldSpec()> spec;  // empty for a file cut from another one
  bool listed = true;  // in FieldFixtureNames() (the larger recording shapes are made on demand only)
};

// Built once on first use and never changed, so pointers to its entries stay valid. The specs
// themselves are built only when a recipe is called.
const std::vector<FieldRecipe>& Recipes() {
  static const std::vector<FieldRecipe> recipes = {
      {"phone_h264_90k.mp4",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 320, 240, {30000, 1001});
         // A nominal frame lasts 3003 ticks here, so the jitter of 40 is about 1.3 % of it.
         v.time_base = {1, 90000};
         v.jitter_ticks = 40;
         v.dropped = {9, 21};
         s.video = {v};
         s.audio = {Audio("aac", 48000, 2)};
         return s;
       }},
      {"phone_portrait.mp4",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 320, 180, {30, 1});
         v.time_base = {1, 90000};
         v.jitter_ticks = 25;
         v.rotation_cw = 90;
         s.video = {v};
         s.audio = {Audio("aac", 44100, 1)};
         return s;
       }},
      {"camera_mjpeg.avi",
       [] {
         FieldSpec s;
         FieldVideo v = Video("mjpeg", "yuvj422p", 320, 240, {500000, 33333});
         // The exact inverse of the rate, about 66.67 ms, so each frame is one tick long.
         v.time_base = {33333, 500000};
         s.video = {v};
         s.audio = {Audio("pcm_u8", 11024, 1)};
         return s;
       }},
      {"film_23976.mkv",
       [] {
         FieldSpec s;
         s.video = {Video("mpeg4", "yuv420p", 320, 240, {24000, 1001})};
         s.audio = {Audio("aac", 48000, 8)};
         return s;
       }},
      {"surround_51.mp4",
       [] {
         FieldSpec s;
         s.video = {Video("libx264", "yuv420p", 320, 240, {25, 1})};
         s.audio = {Audio("aac", 48000, 6)};
         return s;
       }},
      {"dvd_anamorphic.mpg",
       [] {
         FieldSpec s;
         // Named explicitly, because the extension .mpg would select the plain MPEG muxer.
         s.format = "dvd";
         FieldVideo v = Video("mpeg2video", "yuv420p", 720, 576, {25, 1});
         // 720 pixels at 64:45 are shown 1024 wide, which with 576 lines is 16:9.
         v.sar = {64, 45};
         v.bit_rate = 2000000;
         s.video = {v};
         s.audio = {Audio("ac3", 48000, 2)};
         return s;
       }},
      {"vcd.mpg",
       [] {
         FieldSpec s;
         FieldVideo v = Video("mpeg1video", "yuv420p", 352, 288, {25, 1});
         v.bit_rate = 1150000;
         s.video = {v};
         s.audio = {Audio("mp2", 44100, 2)};
         return s;
       }},
      {"two_audio.mkv",
       [] {
         FieldSpec s;
         s.video = {Video("mpeg4", "yuv420p", 320, 240, {25, 1})};
         FieldAudio first = Audio("aac", 22050, 1);
         first.tone_hz = 1000;
         FieldAudio second = Audio("aac", 44100, 2);
         // The default track is the second one, so choosing by position and choosing by
         // disposition give different results. The tones differ too, 1000 against 440 Hz.
         second.is_default = true;
         s.audio = {first, second};
         s.chapters = 2;
         return s;
       }},
      {"timecode.mov",
       [] {
         FieldSpec s;
         FieldVideo v = Video("mpeg4", "yuv420p", 320, 240, {30000, 1001});
         // The semicolon before the frame number marks drop-frame counting, which belongs to the
         // rate 30000/1001.
         v.timecode = "01:00:00;00";
         s.video = {v};
         s.audio = {Audio("aac", 44100, 2)};
         return s;
       }},
      {"odd_size.avi",
       [] {
         FieldSpec s;
         s.video = {Video("mjpeg", "yuvj420p", 321, 241, {25, 1})};
         s.audio = {Audio("pcm_s16le", 22050, 2)};
         return s;
       }},
      {"deep_422_10bit.mkv",
       [] {
         FieldSpec s;
         s.video = {Video("ffv1", "yuv422p10le", 320, 240, {25, 1})};
         // This is the one recipe that reaches the 24-bit FLAC setting in AddAudio.
         s.audio = {Audio("flac", 96000, 2, "s32")};
         return s;
       }},
      {"screen_rgb.mov",
       [] {
         FieldSpec s;
         s.video = {Video("qtrle", "rgb24", 320, 240, {10, 1})};
         s.audio = {Audio("pcm_f32le", 44100, 2)};
         return s;
       }},
      {"palette.mov",
       [] {
         FieldSpec s;
         s.video = {Video("png", "pal8", 160, 120, {10, 1})};
         return s;
       }},
      {"song_cover.mp3",
       [] {
         FieldSpec s;
         s.audio = {Audio("libmp3lame", 44100, 2)};
         // The audio is stream 0 and the picture stream 1, as the cover is added after the tracks.
         s.cover = true;
         return s;
       }},
      {"wav_71_192k.wav",
       [] {
         FieldSpec s;
         s.audio = {Audio("pcm_s32le", 192000, 8)};
         return s;
       }},
      {"mono_11025_u8.wav",
       [] {
         FieldSpec s;
         s.audio = {Audio("pcm_u8", 11025, 1)};
         return s;
       }},
      {"no_audio.mpg",
       [] {
         FieldSpec s;
         s.video = {Video("mpeg2video", "yuv420p", 320, 240, {25, 1})};
         return s;
       }},
      {"empty_video.mkv",
       [] {
         FieldSpec s;
         FieldVideo v = Video("mpeg4", "yuv420p", 320, 240, {25, 1});
         v.no_frames = true;
         s.video = {v};
         s.audio = {Audio("aac", 44100, 2)};
         return s;
       }},
      {"unlabelled_3ch.wav",
       [] {
         FieldSpec s;
         FieldAudio a = Audio("pcm_s16le", 32000, 3);
         a.unlabelled = true;
         s.audio = {a};
         return s;
       }},
      {"camera_cut.avi", nullptr},
      // The larger recording shapes, made only when a test asks for them by name.
      {"camera_720p.mov",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 1280, 720, {30000, 1001});
         v.timecode = "10:00:00;00";
         v.rotation_cw = 180;  // a camera mounted upside down
         s.video = {v};
         s.audio = {Audio("pcm_s16le", 48000, 2)};
         // At 30000 ticks a second a frame lasts exactly 1001 ticks.
         s.video_track_timescale = 30000;
         return s;
       },
       false},
      {"screen_vfr.mkv",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 640, 400, {30, 1});
         v.time_base = {1, 1000};
         // A nominal frame is about 33 ticks, so even two opposite offsets of 9 leave the frames
         // in order.
         v.jitter_ticks = 9;
         // A screen recorder writes a picture only when the screen changes: long still stretches.
         v.dropped = {4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 22, 23, 24, 25, 26};
         s.video = {v};
         s.audio = {Audio("aac", 48000, 2)};
         return s;
       },
       false},
      {"xvid_ac3.avi",
       [] {
         FieldSpec s;
         FieldVideo v = Video("mpeg4", "yuv420p", 640, 272, {24000, 1001});
         v.codec_tag = MKTAG('X', 'V', 'I', 'D');
         v.bit_rate = 900000;
         s.video = {v};
         FieldAudio a = Audio("ac3", 48000, 2);
         a.bit_rate = 192000;
         s.audio = {a};
         return s;
       },
       false},
      {"textured_720p_phone.mp4",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 1280, 720, {30000, 1001});
         v.time_base = {1, 90000};
         v.jitter_ticks = 300;
         v.dropped = {17, 41, 42};
         v.textured = true;
         // The 90 frames of this clip reach only the second scene: the picture stands still up to
         // frame 75 and pans slowly after it.
         v.scenes = true;
         s.video = {v};
         s.audio = {Audio("aac", 48000, 2)};
         s.duration_s = 3.0;
         return s;
       },
       false},
      {"textured_1080p.mp4",
       [] {
         FieldSpec s;
         FieldVideo v = Video("libx264", "yuv420p", 1920, 1080, {25, 1});
         v.textured = true;
         v.bit_rate = 0;
         s.video = {v};
         s.audio = {Audio("aac", 48000, 2)};
         s.duration_s = 1.2;
         return s;
       },
       false},
  };
  return recipes;
}

// The fixture cache of the standard fixtures, under a key of its own.
std::string CacheFolder() {
  // The key holds the time this source was compiled, so a build with changed recipes asks for a
  // different key than the one before.
  static const std::string folder = FixtureCacheFolder("field-", std::string("field ") + __DATE__ " " __TIME__);
  return folder;
}

// Recursive, because FieldFixturePath calls itself for the camera clip while it holds the lock. It
// also guards gFieldMade.
std::recursive_mutex gFieldLock;
// The fixtures already in place for this process. A name is entered only after its file is
// complete, so a failed attempt is tried again on the next call.
std::set<std::string> gFieldMade;

}  // namespace

const std::vector<std::string>& FieldFixtureNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& r : Recipes())
      if (r.listed) n.push_back(r.name);
    return n;
  }();
  return names;
}

// Writes straight to the given path, without the fixture cache, and returns the error text or an
// empty string. At 25 frames a second a scene lasts 3 s, so it takes a clip of more than 9 s to
// reach the fastest pan.
std::string MakeTexturedClip(const std::string& path, int width, int height, double seconds) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return medialib::LibraryLoadError();
  FieldSpec s;
  FieldVideo v = Video("libx264", "yuv420p", width, height, {25, 1});
  v.textured = true;
  v.scenes = true;
  s.video = {v};
  s.audio = {Audio("aac", 48000, 2)};
  s.duration_s = seconds;
  // The log level belongs to the whole process, so it is saved and put back after the encoding,
  // whether or not that succeeded.
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  const std::string err = Encode(s, path);
  ff::av_log_set_level(level);
  return err;
}

// Returns the path of a fixture, making the file at most once per process: first the record of
// this run, then the cache, and only then the encoder. Unlike the Make functions it throws on
// failure.
std::string FieldFixturePath(const std::string& name) {
  std::lock_guard lock(gFieldLock);
  const std::string path = TempPath(name);
  if (gFieldMade.count(name)) return path;
  const FieldRecipe* recipe = nullptr;
  for (const auto& r : Recipes())
    if (name == r.name) recipe = &r;
  if (!recipe) throw std::runtime_error("unknown field fixture " + name);
  const std::string folder = CacheFolder();
  // A cached file is enough by itself, so the media libraries are loaded only when something has
  // to be made.
  if (CopyFromCache(folder, name, path)) {
    gFieldMade.insert(name);
    return path;
  }
  if (!tessivane::medialib::LoadMediaLibraries("", true)) throw std::runtime_error(medialib::LibraryLoadError());
  // An empty function marks the file that is cut from another one.
  if (!recipe->spec) {
    // A recording cut short (a full card, a copy broken off): the camera clip's first 60 %.
    const std::string whole = FieldFixturePath("camera_mjpeg.avi");
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("field fixture " + name + ": cannot read " + whole);
    // Multiplied before dividing, since 6 / 10 in whole numbers would be 0: 1000 bytes leave 600.
    // The cut takes away the index that an AVI file has at its end.
    bytes.resize(bytes.size() * 6 / 10);
    // The stream closes at the end of this block, so the file is fully written out before it is
    // copied to the cache.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  } else {
    const int level = ff::av_log_get_level();
    ff::av_log_set_level(AV_LOG_ERROR);
    const std::string err = Encode(recipe->spec(), path);
    ff::av_log_set_level(level);
    if (!err.empty()) throw std::runtime_error("field fixture " + name + ": " + err);
  }
  CopyToCache(folder, name, path);
  gFieldMade.insert(name);
  return path;
}

// The coded picture stays 320x180 whatever the angle; only the display matrix tells the rotation.
// An angle of 0 writes no matrix at all.
std::string MakeTurnedClip(const std::string& path, int rotation_cw) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return medialib::LibraryLoadError();
  FieldSpec s;
  FieldVideo v = Video("libx264", "yuv420p", 320, 180, {30, 1});
  v.rotation_cw = rotation_cw;
  s.video = {v};
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  const std::string err = Encode(s, path);
  ff::av_log_set_level(level);
  return err;
}

// The encoder and the track use the same time scale, so the steps reach the file as given. With
// 600 ticks, 1 s and steps {25, 15}, frame 27 is at 540 and the last two at 565 and 580.
std::string MakePhoneClip(const std::string& path, int ticks_per_second, const std::vector<int64_t>& last_steps,
                          double duration_s) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return medialib::LibraryLoadError();
  FieldSpec s;
  FieldVideo v = Video("libx264", "yuv420p", 320, 240, {30, 1});
  v.time_base = {1, ticks_per_second};
  v.last_steps = last_steps;
  s.video = {v};
  s.audio = {Audio("aac", 48000, 2)};
  s.duration_s = duration_s;
  s.video_track_timescale = ticks_per_second;
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  const std::string err = Encode(s, path);
  ff::av_log_set_level(level);
  return err;
}

// Makes a recipe's file again with another duration. Dropped frames are fixed indexes and so stay
// near the start however long the clip is. The extension of path should fit the recipe, as it
// selects the muxer for recipes without a format.
std::string MakeLongerFieldClip(const std::string& name, const std::string& path, double duration_s) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return medialib::LibraryLoadError();
  const FieldRecipe* recipe = nullptr;
  for (const auto& r : Recipes())
    if (name == r.name) recipe = &r;
  if (!recipe || !recipe->spec) return "no generated field fixture " + name;
  // The recipe builds a fresh spec on each call, so the new duration doesn't reach the shared
  // table.
  FieldSpec s = recipe->spec();
  s.duration_s = duration_s;
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  const std::string err = Encode(s, path);
  ff::av_log_set_level(level);
  return err;
}

std::string RealSamplesFolder() {
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("TESSIVANE_SAMPLES_DIR"); env && *env) return env;
#ifdef TESSIVANE_SOURCE_DIR
  return std::string(TESSIVANE_SOURCE_DIR) + "/samples-cache";
#else
  return "samples-cache";
#endif
}

// A missing or unreadable folder gives an empty list and no exception, because the errors go to ec
// and end the loop.
std::vector<std::string> RealSamplePaths() {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(RealSamplesFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    // An entry that can't be examined is passed over without ending the walk, since the increment
    // sets ec anew.
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".txt" || ext == ".part" || ext.empty()) continue;
    paths.push_back(it->path().string());
  }
  // Directory order is unspecified, so sorting gives callers the same order on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tessivane::testing
