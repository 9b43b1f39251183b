// The HDR clips and the burn source (PictureFixtures.h), written with the libraries' encoders.
#include "support/PictureFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "medialib/CodecLock.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/LibError.h"

namespace tessivane::testing {

using detail::ErrorString;

namespace {

// Builds small Matroska test files from synthetic pictures and subtitle events, using the
// libraries' own encoders, and writes one plain-text subtitle file without them. Each media file
// follows a fixed order: every stream is added and its encoder opened, OpenFile writes the header,
// packets are written in time order, a null frame drains the video encoder, and the trailer closes
// the file. A stream, its disposition and its side data must be complete before the header, which
// describes the tracks. Errors travel up as strings, where an empty string means success, and the
// first failure ends the work.
struct Stream {
  AVStream* stream = nullptr;
  LockedCodecContextPtr ctx;
};

// Adds one stream to `oc` and opens its encoder. `setUp` runs before avcodec_open2 because the
// encoder reads size, format, time base and subtitle header while opening.
std::string OpenStream(AVFormatContext* oc, Stream& s, const char* encoder,
                       const std::function<void(AVCodecContext*)>& setUp) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(encoder);
  if (!codec) return std::string("no encoder ") + encoder;
  s.stream = ff::avformat_new_stream(oc, nullptr);
  s.ctx.reset(ff::avcodec_alloc_context3(codec));
  if (!s.stream || !s.ctx) return "out of memory";
  setUp(s.ctx.get());
  // Matroska keeps codec setup data in the track header rather than in the packets. The encoder
  // has to know this before it is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r;
  {
    // The lock covers only the opening call, which must not run beside another holder of
    // CodecLock().
    std::lock_guard lock(tessivane::CodecLock());
    r = ff::avcodec_open2(s.ctx.get(), codec, nullptr);
  }
  if (r < 0) return std::string("cannot open ") + encoder + ": " + ErrorString(r);
  // Copied after opening, so that setup data the encoder generated while opening reaches the muxer
  // too.
  r = ff::avcodec_parameters_from_context(s.stream->codecpar, s.ctx.get());
  if (r < 0) return "parameters_from_context: " + ErrorString(r);
  // This is only a request: writing the header may replace it (Matroska counts in milliseconds).
  // Packets are therefore rescaled to the stream's time base when they are written, not before.
  s.stream->time_base = s.ctx->time_base;
  return {};
}

// Sends `frame` (null: the end) and writes what comes back.
std::string EncodeVideo(AVFormatContext* oc, Stream& s, const AVFrame* frame) {
  return detail::EncodeAndWrite(oc, s.ctx.get(), s.stream, frame);
}

// Subtitle encoders have no send/receive interface; they fill a caller's buffer, so the packet is
// built by hand here. `end` must not be before `start`, since the difference is stored unsigned.
std::string EncodeSubtitle(AVFormatContext* oc, Stream& s, AVSubtitle& sub, double start, double end) {
  // Both ends are rounded to milliseconds before subtracting, so start plus duration lands exactly
  // on the rounded end: 0.20 and 0.52 give 200 and 520, a duration of 320.
  const int64_t startMs = std::llround(start * 1000), endMs = std::llround(end * 1000);
  // AVSubtitle counts pts in microseconds but its display times in milliseconds relative to that
  // pts.
  sub.pts = startMs * 1000;
  sub.start_display_time = 0;
  sub.end_display_time = static_cast<uint32_t>(endMs - startMs);
  std::vector<uint8_t> buf(256 * 1024);
  const int n = ff::avcodec_encode_subtitle(s.ctx.get(), buf.data(), static_cast<int>(buf.size()), &sub);
  if (n < 0) return "encode_subtitle: " + ErrorString(n);
  PacketPtr pkt = PacketPtr::Alloc();
  if (ff::av_new_packet(pkt.get(), n) < 0) return "out of memory";
  std::copy_n(buf.data(), n, pkt->data);
  // Subtitles are not reordered, so decoding and presentation times are equal. The stream's time
  // base is final only once the header is written, so this must run after OpenFile.
  pkt->pts = pkt->dts = ff::av_rescale_q(startMs, AVRational{1, 1000}, s.stream->time_base);
  pkt->duration = ff::av_rescale_q(endMs - startMs, AVRational{1, 1000}, s.stream->time_base);
  pkt->stream_index = s.stream->index;
  const int r = ff::av_interleaved_write_frame(oc, pkt.get());
  return r < 0 ? "write_frame: " + ErrorString(r) : std::string();
}

// Creates the file and writes the header. Call it once, after the last stream has been added and
// configured.
std::string OpenFile(AVFormatContext* oc, const std::string& path) {
  int r = ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return "cannot create " + path + ": " + ErrorString(r);
  r = ff::avformat_write_header(oc, nullptr);
  return r < 0 ? "write_header: " + ErrorString(r) : std::string();
}

// Scene light (0..1 of the 1000 cd/m2 display's peak, before its 1.2 system gamma) as HLG signal.
double HlgSignal(double nits) {
  // Undoes the display gamma first: 100 cd/m2 is 0.1 of the peak, and 0.1^(1/1.2) is about 0.147
  // of scene light, which gives a signal of about 0.63.
  const double scene = std::pow(nits / 1000.0, 1.0 / 1.2);
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  // The square root and logarithmic parts meet at 1/12, where both give 0.5. Above that point the
  // logarithm's argument stays over 0.71, so it is never zero or negative.
  return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : a * std::log(12 * scene - b) + c;
}

// PQ signal (0..1) of an absolute light level, where 1 stands for 10000 cd/m2. Input outside
// 0..10000 is clamped, which also keeps a negative base out of the power; 100 cd/m2 gives about
// 0.508.
double PqSignal(double nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double l = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), m1);
  return std::pow((c1 + c2 * l) / (1 + c3 * l), m2);
}

// Writes eight identical frames of grey bars. `transfer` decides both the tags and the curve used
// for the samples: ARIB STD-B67 takes HlgSignal, any other value takes PqSignal.
std::string EncodeHdr(const std::string& path, int transfer) {
  AVFormatContext* raw = nullptr;
  int r = ff::avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str());
  if (r < 0 || !raw) return "no muxer: " + ErrorString(r);
  OutputFormatContextPtr oc(raw);
  Stream video;
  // FFV1 is lossless, so the code values computed below come back unchanged from a decoder.
  std::string err = OpenStream(oc.get(), video, "ffv1", [&](AVCodecContext* c) {
    c->width = kHdrWidth;
    c->height = kHdrHeight;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    c->color_primaries = AVCOL_PRI_BT2020;
    c->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    c->colorspace = AVCOL_SPC_BT2020_NCL;
    c->color_range = AVCOL_RANGE_MPEG;
  });
  if (!err.empty()) return err;
  // The mastering display (BT.2020 primaries, D65) and the light levels, as stream side data.
  auto* mastering = static_cast<AVMasteringDisplayMetadata*>(ff::av_mallocz(sizeof(AVMasteringDisplayMetadata)));
  if (!mastering) return "out of memory";
  const double primaries[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
  // Chromaticities are stored as fractions of 50000, in the order red, green, blue: 0.708 becomes
  // 35400/50000.
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 2; ++k)
      mastering->display_primaries[p][k] = AVRational{static_cast<int>(std::lround(primaries[p][k] * 50000)), 50000};
  // 15635/50000 = 0.3127 and 16450/50000 = 0.3290, the D65 white point.
  mastering->white_point[0] = AVRational{15635, 50000};
  mastering->white_point[1] = AVRational{16450, 50000};
  mastering->max_luminance = AVRational{1000 * 10000, 10000};
  mastering->min_luminance = AVRational{1, 10000};
  // Readers take the primaries and the luminance as present only when these flags are set.
  mastering->has_primaries = mastering->has_luminance = 1;
  // On success the stream owns the block; on failure it still belongs to this function, hence the
  // av_free. The same holds for the light levels below.
  if (ff::av_stream_add_side_data(video.stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                  reinterpret_cast<uint8_t*>(mastering), sizeof *mastering) < 0) {
    ff::av_free(mastering);
    return "side data";
  }
  auto* light = static_cast<AVContentLightMetadata*>(ff::av_mallocz(sizeof(AVContentLightMetadata)));
  if (!light) return "out of memory";
  light->MaxCLL = kHdrMaxCll;
  light->MaxFALL = kHdrMaxFall;
  if (ff::av_stream_add_side_data(video.stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, reinterpret_cast<uint8_t*>(light),
                                  sizeof *light) < 0) {
    ff::av_free(light);
    return "side data";
  }
  if (!(err = OpenFile(oc.get(), path)).empty()) return err;
  for (int n = 0; n < 8; ++n) {
    // A new frame each round, because the encoder may still hold a reference to the previous one's
    // buffer.
    FramePtr f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P10LE;
    f->width = kHdrWidth;
    f->height = kHdrHeight;
    if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "frame buffer";
    for (int y = 0; y < kHdrHeight; ++y) {
      // linesize is in bytes and may include padding, so the row is found on the byte pointer
      // before the cast to 16-bit samples.
      auto* luma = reinterpret_cast<uint16_t*>(f->data[0] + y * f->linesize[0]);
      for (int x = 0; x < kHdrWidth; ++x) {
        // Integer division picks the bar: columns 0..23 give 0, column 24 gives 24 * 4 / 96 = 1,
        // and column 95 gives 3.
        const double nits = kHdrBarNits[x * kHdrBars / kHdrWidth];
        const double signal = transfer == AVCOL_TRC_ARIB_STD_B67 ? HlgSignal(nits) : PqSignal(nits);
        // Limited-range 10-bit luma: signal 0 becomes 64 and signal 1 becomes 940.
        luma[x] = static_cast<uint16_t>(std::lround(64 + 876 * signal));
      }
    }
    // 512 is the neutral 10-bit chroma value, so the bars are grey. Both planes are half the luma
    // size in each direction.
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < kHdrHeight / 2; ++y) {
        auto* chroma = reinterpret_cast<uint16_t*>(f->data[p] + y * f->linesize[p]);
        std::fill(chroma, chroma + kHdrWidth / 2, static_cast<uint16_t>(512));
      }
    f->color_primaries = AVCOL_PRI_BT2020;
    f->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_range = AVCOL_RANGE_MPEG;
    // Counted in the encoder's time base of 1/25 s, so the last frame, 7, starts at 0.28 s.
    f->pts = n;
    if (!(err = EncodeVideo(oc.get(), video, f.get())).empty()) return err;
  }
  // The null frame makes the encoder give up packets it still holds; this has to come before the
  // trailer.
  if (!(err = EncodeVideo(oc.get(), video, nullptr)).empty()) return err;
  r = ff::av_write_trailer(oc.get());
  return r < 0 ? "write_trailer: " + ErrorString(r) : std::string();
}

// The script resolution equals the burn picture, so font size and margins are in its pixels. ASS
// colours are written alpha, blue, green, red, which makes &H000000FF red. Alignment 2 is bottom
// centre and 8 top centre, so the two styles stay apart.
constexpr char kAssHeader[] =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 320\r\nPlayResY: 240\r\n\r\n[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\r\n"
    "Style: Default,DejaVu Sans,32,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,2,10,10,"
    "20,0\r\n"
    "Style: Red,DejaVu Sans,32,&H000000FF,&H000000FF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,0,0,8,10,10,"
    "20,0\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// Opens a text encoder with a millisecond clock. Its events arrive as ASS lines, so it needs the
// style header before opening. The context frees that header itself, hence a copy from the
// library's allocator; the size leaves out the terminating zero.
std::string OpenText(AVFormatContext* oc, Stream& s, const char* encoder) {
  return OpenStream(oc, s, encoder, [](AVCodecContext* c) {
    c->time_base = AVRational{1, 1000};
    c->subtitle_header = reinterpret_cast<uint8_t*>(ff::av_strdup(kAssHeader));
    c->subtitle_header_size = static_cast<int>(sizeof kAssHeader - 1);
  });
}

// Builds the event in the libraries' packet form: read order, layer, style, name, three margins,
// effect, text, as in "0,0,Red,,0,0,0,,RED TWO". The times are absent from the line because they
// travel with the packet.
std::string TextCue(AVFormatContext* oc, Stream& s, const char* style, const char* text, double start, double end) {
  std::string dialogue = std::string("0,0,") + style + ",,0,0,0,," + text;
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_ASS;
  rect.ass = dialogue.data();
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle sub{};
  sub.num_rects = 1;
  sub.rects = rects;
  return EncodeSubtitle(oc, s, sub, start, end);
}

// Draws a rectangle with one palette index per byte. With the transparent edge, the white area is
// 60x20 inside the 64x24 rectangle.
std::string BoxCue(AVFormatContext* oc, Stream& s, int x, bool forced, double start, double end) {
  std::vector<uint8_t> indices(static_cast<size_t>(kBoxW) * kBoxH, 1);
  // A transparent frame of two pixels around the white box.
  for (int y = 0; y < kBoxH; ++y)
    for (int i = 0; i < kBoxW; ++i)
      if (y < 2 || y >= kBoxH - 2 || i < 2 || i >= kBoxW - 2) indices[static_cast<size_t>(y) * kBoxW + i] = 0;
  // Entries are alpha, red, green, blue: index 0 is fully transparent and 1 opaque white. The
  // picture uses only these two.
  uint32_t palette[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = x;
  rect.y = kBoxY;
  rect.w = kBoxW;
  rect.h = kBoxH;
  rect.nb_colors = 4;
  rect.data[0] = indices.data();
  rect.linesize[0] = kBoxW;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  // The palette's size in bytes: four colours of four bytes each.
  rect.linesize[1] = 4 * 4;
  rect.flags = forced ? AV_SUBTITLE_FLAG_FORCED : 0;
  AVSubtitleRect* rects[] = {&rect};
  // The rectangle points at local memory, so `sub` must not go to avsubtitle_free, which would try
  // to free it. The locals outlive the encoding call, and that is enough.
  AVSubtitle sub{};
  sub.num_rects = 1;
  sub.rects = rects;
  return EncodeSubtitle(oc, s, sub, start, end);
}

// Writes pictures and cues into one file. The order of the opening calls fixes the stream numbers:
// video 0, SubRip 1, ASS 2, DVD 3.
std::string EncodeBurnSource(const std::string& path) {
  AVFormatContext* raw = nullptr;
  int r = ff::avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str());
  if (r < 0 || !raw) return "no muxer: " + ErrorString(r);
  OutputFormatContextPtr oc(raw);
  Stream video, srt, ass, dvd;
  std::string err = OpenStream(oc.get(), video, "ffv1", [](AVCodecContext* c) {
    c->width = kBurnWidth;
    c->height = kBurnHeight;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
  });
  if (!err.empty()) return err;
  if (!(err = OpenText(oc.get(), srt, "subrip")).empty()) return err;
  if (!(err = OpenText(oc.get(), ass, "ass")).empty()) return err;
  // Here the whole stream is marked forced, whereas the DVD stream marks single rectangles.
  ass.stream->disposition |= AV_DISPOSITION_FORCED;
  err = OpenStream(oc.get(), dvd, "dvdsub", [](AVCodecContext* c) {
    c->time_base = AVRational{1, 1000};
    c->width = kBurnWidth;
    c->height = kBurnHeight;
  });
  if (!err.empty()) return err;
  if (!(err = OpenFile(oc.get(), path)).empty()) return err;
  // Everything in time order: the pictures every 40 ms, the cues at their starts.
  struct Cue {
    double start;
    std::function<std::string()> write;
  };
  // Must stay sorted by start, because the loop below looks only at the next cue. The lambdas hold
  // references to this function's locals and so may run only inside it.
  std::vector<Cue> cues = {
      {kForcedStart, [&] { return BoxCue(oc.get(), dvd, kForcedBoxX, true, kForcedStart, kForcedEnd); }},
      {kSrtStart, [&] { return TextCue(oc.get(), srt, "Default", "BURN ONE", kSrtStart, kSrtEnd); }},
      {kPlainStart, [&] { return BoxCue(oc.get(), dvd, kPlainBoxX, false, kPlainStart, kPlainEnd); }},
      {kAssStart, [&] { return TextCue(oc.get(), ass, "Red", "RED TWO", kAssStart, kAssEnd); }},
  };
  size_t next = 0;
  for (int n = 0; n < 50; ++n) {
    // A cue goes out just before the first picture that is not earlier than it: the one at 0.20 s
    // is written ahead of picture 5, whose time is 5 / 25.
    while (next < cues.size() && cues[next].start <= n / 25.0)
      if (!(err = cues[next++].write()).empty()) return err;
    FramePtr f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kBurnWidth;
    f->height = kBurnHeight;
    if (ff::av_frame_get_buffer(f.get(), 0) < 0) return "frame buffer";
    for (int y = 0; y < kBurnHeight; ++y) std::memset(f->data[0] + y * f->linesize[0], kBurnGrey, kBurnWidth);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < kBurnHeight / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, kBurnWidth / 2);
    f->pts = n;
    if (!(err = EncodeVideo(oc.get(), video, f.get())).empty()) return err;
  }
  // Writes cues that start after the last picture, at 1.96 s. With the present constants the loop
  // above has already written all four.
  while (next < cues.size())
    if (!(err = cues[next++].write()).empty()) return err;
  if (!(err = EncodeVideo(oc.get(), video, nullptr)).empty()) return err;
  r = ff::av_write_trailer(oc.get());
  return r < 0 ? "write_trailer: " + ErrorString(r) : std::string();
}

// Loads the libraries before `make` touches them and limits their log to errors meanwhile. The log
// level is shared by the whole process, so the former one is put back, also when `make` returns an
// error.
std::string Quietly(const std::function<std::string()>& make) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return tessivane::medialib::LibraryLoadError();
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_ERROR);
  std::string err = make();
  ff::av_log_set_level(level);
  return err;
}

}  // namespace

// Uses the same formula as the PQ bars in EncodeHdr, so a test can compare decoded luma with it: 0
// gives 64, 100 gives 509, and 10000 or more gives 940.
int PqCode10(double nits) { return static_cast<int>(std::lround(64 + 876 * PqSignal(nits))); }

std::string MakeHdrClip(const std::string& path, int transfer) {
  return Quietly([&] { return EncodeHdr(path, transfer); });
}

std::string MakeBurnSource(const std::string& path) {
  return Quietly([&] { return EncodeBurnSource(path); });
}

std::string WriteSrtFile(const std::string& path, double start, double end) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return "cannot create " + path;
  // Rounds to whole milliseconds before splitting, so 0.9996 carries over to "00:00:01,000". Hours
  // and minutes are fixed at zero, so times have to be from 0 to below 60 s.
  const auto stamp = [](double s) {
    const long ms = std::lround(s * 1000);
    char text[32];
    std::snprintf(text, sizeof text, "00:00:%02ld,%03ld", ms / 1000, ms % 1000);
    return std::string(text);
  };
  // The empty line after the text ends the cue.
  std::fprintf(file, "1\n%s --> %s\nOUTSIDE\n\n", stamp(start).c_str(), stamp(end).c_str());
  std::fclose(file);
  return {};
}

}  // namespace tessivane::testing
