// The picture step of the filters: subtitles burnt in (text through libass, picture subtitles
// drawn at their times, the forced ones only when asked) and HDR sources tone-mapped into 8-bit
// outputs or kept HDR with their metadata in 10-bit ones. Outputs are decoded and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/PictureFilter.h"
#include "medialib/CodecLock.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/PictureFixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using namespace tessivane::testing;

// One decoded picture: its time (seconds), its planes as sample values, its colour tags and
// whether it carries a mastering display and light levels.
struct Picture {
  double t = 0;
  int width = 0, height = 0, chromaW = 0, chromaH = 0, depth = 8;
  std::vector<int> y, u, v;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  bool mastering = false, light = false;
  AVMasteringDisplayMetadata masteringData{};
  AVContentLightMetadata lightData{};
  int Y(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
  int V(int x, int row) const { return v[static_cast<size_t>(row) * chromaW + x]; }
};

Picture Grab(const AVFrame* f, AVRational tb) {
  Picture p;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  p.t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp * av_q2d(tb) : 0;
  p.width = f->width;
  p.height = f->height;
  p.chromaW = -((-f->width) >> desc->log2_chroma_w);
  p.chromaH = -((-f->height) >> desc->log2_chroma_h);
  p.depth = desc->comp[0].depth;
  const auto plane = [&](int index, int w, int h, std::vector<int>& out) {
    out.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const uint8_t* line = f->data[index] + static_cast<ptrdiff_t>(row) * f->linesize[index];
        out[static_cast<size_t>(row) * w + x] = p.depth > 8 ? reinterpret_cast<const uint16_t*>(line)[x] : line[x];
      }
  };
  plane(0, p.width, p.height, p.y);
  plane(1, p.chromaW, p.chromaH, p.u);
  plane(2, p.chromaW, p.chromaH, p.v);
  p.primaries = f->color_primaries;
  p.transfer = f->color_trc;
  p.matrix = f->colorspace;
  if (const AVFrameSideData* m = ff::av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    p.mastering = true;
    std::memcpy(&p.masteringData, m->data, sizeof p.masteringData);
  }
  if (const AVFrameSideData* l = ff::av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    p.light = true;
    std::memcpy(&p.lightData, l->data, sizeof p.lightData);
  }
  return p;
}

// Every picture of the first video stream; `stream` receives the stream's parameters and side
// data as the demuxer read them.
struct StreamHeader {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  THdrMetadata metadata;
};
std::vector<Picture> DecodeAll(const std::string& path, StreamHeader* header = nullptr) {
  std::vector<Picture> pictures;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  InputFormatContextPtr file(raw);
  {
    std::lock_guard lock(CodecLock());
    if (ff::avformat_find_stream_info(file.get(), nullptr) < 0) return pictures;
  }
  const int index = ff::av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return pictures;
  AVStream* stream = file->streams[index];
  if (header) {
    header->primaries = stream->codecpar->color_primaries;
    header->transfer = stream->codecpar->color_trc;
    header->matrix = stream->codecpar->color_space;
    header->metadata = StreamHdrMetadata(stream);
  }
  const AVCodec* codec = ff::avcodec_find_decoder(stream->codecpar->codec_id);
  LockedCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
  ff::avcodec_parameters_to_context(dec.get(), stream->codecpar);
  dec->pkt_timebase = stream->time_base;
  {
    std::lock_guard lock(CodecLock());
    if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return pictures;
  }
  PacketPtr packet = PacketPtr::Alloc();
  FramePtr frame(ff::av_frame_alloc());
  const auto drain = [&] {
    while (ff::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      pictures.push_back(Grab(frame.get(), stream->time_base));
      ff::av_frame_unref(frame.get());
    }
  };
  while (ff::av_read_frame(file.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) ff::avcodec_send_packet(dec.get(), packet.get());
    ff::av_packet_unref(packet.get());
    drain();
  }
  ff::avcodec_send_packet(dec.get(), nullptr);
  drain();
  return pictures;
}

// ---- burnt-in subtitles

class BurnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RequireLibraries();
    source_ = new std::string(TempPath("burn_source.mkv"));
    const std::string made = MakeBurnSource(*source_);
    ASSERT_EQ(made, "") << made;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static std::string* source_;
};
std::string* BurnTest::source_ = nullptr;

// Bright pixels (luma well above the grey picture) in a rectangle of a picture.
int BrightIn(const Picture& p, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int row = y0; row < y1; ++row)
    for (int x = x0; x < x1; ++x) count += p.Y(x, row) > 150;
  return count;
}
// Strongly red colour samples (Cr) in the rectangle (luma coordinates).
int RedIn(const Picture& p, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int row = y0 / 2; row < y1 / 2; ++row)
    for (int x = x0 / 2; x < x1 / 2; ++x) count += p.V(x, row) > 170;
  return count;
}

// Where something is drawn and when it is shown (seconds of the source's clock).
struct Shown {
  const char* what;
  int x0, y0, x1, y1;
  double start, end;  // 0, 0: never
  bool red = false;   // counted in the colour samples instead of the luma
};

struct BurnCase {
  const char* name;
  Options options;
  std::vector<Shown> shown;
};
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }

// The areas: the bottom third (SubRip's default place), the top third (the red style's), the two
// boxes of the picture stream.
Shown Srt(double start, double end) { return {"bottom text", 0, 160, kBurnWidth, kBurnHeight, start, end}; }
Shown Ass(double start, double end) { return {"red top text", 0, 0, kBurnWidth, 80, start, end, true}; }
Shown ForcedBox(double start, double end) {
  return {"forced box", kForcedBoxX + 4, kBoxY + 4, kForcedBoxX + kBoxW - 4, kBoxY + kBoxH - 4, start, end};
}
Shown PlainBox(double start, double end) {
  return {"plain box", kPlainBoxX + 4, kBoxY + 4, kPlainBoxX + kBoxW - 4, kBoxY + kBoxH - 4, start, end};
}

class BurnCases : public BurnTest, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(BurnCases, ShownAtItsTimesOnly) {
  const BurnCase& c = GetParam();
  Options options = {{"vcodec", "ffv1"}, {"an", ""}};
  for (const auto& option : c.options) {
    if (option.first == "burn_subtitles_file") {
      const std::string srt = TempPath("outside.srt");
      ASSERT_EQ(WriteSrtFile(srt, 0.80, 1.20), "");
      options.emplace_back(option.first, srt);
    } else {
      options.push_back(option);
    }
  }
  Task task;
  task.input = *source_;
  task.output = TempPath(std::string("burnt_") + c.name + ".mkv");
  task.outputOptions = options;
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.burn.Asked);
  const std::vector<Picture> pictures = DecodeAll(task.output);
  ASSERT_EQ(pictures.size(), 50u);
  // Each area of the case: drawn in every picture well inside its times, clean in every picture
  // well outside them (a picture's time within 50 ms of an edge may go either way).
  const std::vector<Shown> areas = {Srt(0, 0), Ass(0, 0), ForcedBox(0, 0), PlainBox(0, 0)};
  for (const Shown& area : areas) {
    const Shown* asked = nullptr;
    for (const Shown& s : c.shown)
      if (std::strcmp(s.what, area.what) == 0) asked = &s;
    int inside = 0;
    for (const Picture& p : pictures) {
      const int drawn = area.red ? RedIn(p, area.x0, area.y0, area.x1, area.y1)
                                 : BrightIn(p, area.x0, area.y0, area.x1, area.y1);
      const bool within = asked && p.t > asked->start + 0.05 && p.t < asked->end - 0.05;
      const bool outside = !asked || p.t < asked->start - 0.05 || p.t > asked->end + 0.05;
      if (within) {
        ++inside;
        EXPECT_GT(drawn, 30) << area.what << " missing at " << p.t << " s";
      } else if (outside) {
        EXPECT_LE(drawn, 2) << area.what << " drawn at " << p.t << " s";
      }
    }
    if (asked) {
      EXPECT_GT(inside, 3) << area.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BurnCases,
    ::testing::Values(
        BurnCase{"srt", {{"burn_subtitles", "1"}}, {Srt(kSrtStart, kSrtEnd)}},
        // The second text stream: its own cue, in its red style at the top.
        BurnCase{"ass_styled", {{"burn_subtitles", "2"}}, {Ass(kAssStart, kAssEnd)}},
        BurnCase{"dvd", {{"burn_subtitles", "3"}},
                 {ForcedBox(kForcedStart, kForcedEnd), PlainBox(kPlainStart, kPlainEnd)}},
        BurnCase{"dvd_forced_only",
                 {{"burn_subtitles", "3"}, {"burn_forced_only", "1"}},
                 {ForcedBox(kForcedStart, kForcedEnd)}},
        // A text stream whose disposition is forced is burnt whole; one that is not, not at all.
        BurnCase{"ass_forced_stream", {{"burn_subtitles", "2"}, {"burn_forced_only", "1"}}, {Ass(kAssStart, kAssEnd)}},
        BurnCase{"srt_not_forced", {{"burn_subtitles", "1"}, {"burn_forced_only", "1"}}, {}},
        BurnCase{"external_file", {{"burn_subtitles_file", ""}}, {Srt(0.80, 1.20)}}),
    [](const ::testing::TestParamInfo<BurnCase>& info) { return std::string(info.param.name); });

TEST_F(BurnTest, ForcedOnlyWithoutForcedSubtitlesSaysWhy) {
  Task task;
  task.input = *source_;
  task.output = TempPath("burnt_none.mkv");
  task.outputOptions = {{"vcodec", "ffv1"}, {"an", ""}, {"burn_subtitles", "1"}, {"burn_forced_only", "1"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.burn.Asked);
  EXPECT_EQ(outcome.burn.Skipped, "no forced subtitles");
}

TEST_F(BurnTest, AStreamThatIsNoSubtitleStreamIsRefused) {
  Task task;
  task.input = *source_;
  task.output = TempPath("burnt_video.mkv");
  task.outputOptions = {{"vcodec", "ffv1"}, {"an", ""}, {"burn_subtitles", "0"}};
  const Outcome outcome = RunTask(task);
  EXPECT_FALSE(outcome.ran);
  EXPECT_NE(outcome.error.find("Input stream #0.0 is no subtitle stream to burn in"), std::string::npos)
      << outcome.error;
}

TEST_F(BurnTest, PictureSubtitlesOnAScaledOutputFollowThePicture) {
  // Half the size: the box is drawn before the scaler, so it lands at half its place.
  Task task;
  task.input = *source_;
  task.output = TempPath("burnt_half.mkv");
  task.outputOptions = {{"vcodec", "ffv1"}, {"an", ""}, {"s", "160x120"}, {"burn_subtitles", "3"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const std::vector<Picture> pictures = DecodeAll(task.output);
  ASSERT_EQ(pictures.size(), 50u);
  const Picture& p = pictures[9];  // 0.36 s: the forced box
  EXPECT_GT(BrightIn(p, kForcedBoxX / 2 + 2, kBoxY / 2 + 2, (kForcedBoxX + kBoxW) / 2 - 2, (kBoxY + kBoxH) / 2 - 2),
            100);
  EXPECT_EQ(BrightIn(p, 0, 0, 160, kBoxY / 2 - 2), 0);
}

// ---- HDR

// Hable's curve as the tone mapping filter has it, peak-normalised.
double Hable(double x) {
  const double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
  return (x * (x * a + b * c) + d * e) / (x * (x * a + b) + d * f) - e / f;
}
// The 8-bit limited-range luma of a neutral patch of `nits` after the tone mapping of a source
// whose light reaches `peakNits`: the light through the curve, then the signal a BT.1886 display
// (gamma 2.4) shows as that light.
double ToneMappedLuma(double nits, double peakNits) {
  const double light = Hable(nits / 100.0) / Hable(peakNits / 100.0);
  return 16 + 219 * std::pow(light, 1 / 2.4);
}

// Mean of the luma and of the Cb, Cr of bar `bar`'s middle (away from its edges).
struct BarMean {
  double y = 0, u = 0, v = 0;
};
BarMean MeanOfBar(const Picture& p, int bar) {
  const int barW = p.width / kHdrBars;
  const int x0 = bar * barW + barW / 4, x1 = (bar + 1) * barW - barW / 4;
  BarMean mean;
  int n = 0, m = 0;
  for (int row = p.height / 4; row < p.height * 3 / 4; ++row)
    for (int x = x0; x < x1; ++x, ++n) mean.y += p.Y(x, row);
  for (int row = p.chromaH / 4; row < p.chromaH * 3 / 4; ++row)
    for (int x = x0 / 2; x < x1 / 2; ++x, ++m) {
      mean.u += p.u[static_cast<size_t>(row) * p.chromaW + x];
      mean.v += p.v[static_cast<size_t>(row) * p.chromaW + x];
    }
  mean.y /= n;
  mean.u /= m;
  mean.v /= m;
  return mean;
}

class HdrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RequireLibraries();
    pq_ = new std::string(TempPath("hdr_pq.mkv"));
    hlg_ = new std::string(TempPath("hdr_hlg.mkv"));
    std::string made = MakeHdrClip(*pq_, AVCOL_TRC_SMPTE2084);
    ASSERT_EQ(made, "") << made;
    made = MakeHdrClip(*hlg_, AVCOL_TRC_ARIB_STD_B67);
    ASSERT_EQ(made, "") << made;
  }
  static void TearDownTestSuite() {
    delete pq_;
    delete hlg_;
    pq_ = hlg_ = nullptr;
  }
  static std::string* pq_;
  static std::string* hlg_;
};
std::string* HdrTest::pq_ = nullptr;
std::string* HdrTest::hlg_ = nullptr;

Options H264() { return {{"vcodec", "libx264"}, {"pix_fmt", "yuv420p"}, {"b", "4000000"}, {"an", ""}}; }

TEST_F(HdrTest, TheFixtureIsWhatItClaims) {
  StreamHeader header;
  const std::vector<Picture> pictures = DecodeAll(*pq_, &header);
  ASSERT_EQ(pictures.size(), 8u);
  EXPECT_EQ(header.transfer, AVCOL_TRC_SMPTE2084);
  EXPECT_EQ(header.primaries, AVCOL_PRI_BT2020);
  ASSERT_TRUE(header.metadata.Mastering.has_value());
  ASSERT_TRUE(header.metadata.Light.has_value());
  EXPECT_EQ(header.metadata.Light->MaxCLL, static_cast<unsigned>(kHdrMaxCll));
  EXPECT_NEAR(MeanOfBar(pictures[0], 2).y, PqCode10(100), 0.5);
}

TEST_F(HdrTest, PqIntoAnEightBitOutputIsToneMappedToBt709) {
  Task task;
  task.input = *pq_;
  task.output = TempPath("pq_h264.mp4");
  task.outputOptions = H264();
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.hdr.Handling, THdrHandling::ToneMapped);
  EXPECT_EQ(outcome.hdr.Transfer, AVCOL_TRC_SMPTE2084);
  StreamHeader header;
  const std::vector<Picture> pictures = DecodeAll(task.output, &header);
  ASSERT_EQ(pictures.size(), 8u);
  EXPECT_EQ(header.transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(header.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(header.matrix, AVCOL_SPC_BT709);
  EXPECT_FALSE(header.metadata.Mastering.has_value()) << "an SDR output carries no mastering display";
  const Picture& p = pictures[4];
  double last = 0;
  for (int bar = 0; bar < kHdrBars; ++bar) {
    const BarMean mean = MeanOfBar(p, bar);
    // The light of the bar through the curve, with the content's MaxCLL as its peak.
    EXPECT_NEAR(mean.y, ToneMappedLuma(kHdrBarNits[bar], kHdrMaxCll), 3.0) << "bar " << bar;
    EXPECT_NEAR(mean.u, 128, 2.0) << "bar " << bar << ": a colour cast";
    EXPECT_NEAR(mean.v, 128, 2.0) << "bar " << bar << ": a colour cast";
    EXPECT_GT(mean.y, last + 5) << "bar " << bar << " is not brighter than the one before";
    last = mean.y;
  }
  // The 400 cd/m2 highlight stays below white.
  EXPECT_LT(MeanOfBar(p, kHdrBars - 1).y, 225);
}

// The same tone mapping done on the source's picture by the filters themselves.
std::vector<BarMean> ReferenceToneMapping(const std::string& source, AVColorTransferCharacteristic transfer) {
  const std::vector<Picture> decoded = DecodeAll(source);
  std::vector<BarMean> means;
  if (decoded.empty()) return means;
  const Picture& in = decoded[0];
  TColourDescription colour{AVCOL_PRI_BT2020, transfer, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG};
  TResult<std::unique_ptr<TPictureFilter>> filter = TPictureFilter::Make(
      ToneMapSteps(colour, kHdrMaxCll), in.width, in.height, AV_PIX_FMT_YUV420P10LE, {1, 1}, {1, 25});
  if (!filter) return means;
  FramePtr frame(ff::av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P10LE;
  frame->width = in.width;
  frame->height = in.height;
  ff::av_frame_get_buffer(frame.get(), 0);
  for (int row = 0; row < in.height; ++row)
    for (int x = 0; x < in.width; ++x)
      reinterpret_cast<uint16_t*>(frame->data[0] + row * frame->linesize[0])[x] = static_cast<uint16_t>(in.Y(x, row));
  for (int row = 0; row < in.chromaH; ++row)
    for (int x = 0; x < in.chromaW; ++x) {
      reinterpret_cast<uint16_t*>(frame->data[1] + row * frame->linesize[1])[x] =
          static_cast<uint16_t>(in.u[static_cast<size_t>(row) * in.chromaW + x]);
      reinterpret_cast<uint16_t*>(frame->data[2] + row * frame->linesize[2])[x] =
          static_cast<uint16_t>(in.v[static_cast<size_t>(row) * in.chromaW + x]);
    }
  frame->pts = 0;
  FramePtr out(ff::av_frame_alloc());
  bool produced = false;
  if (!(*filter)->Filter(frame.get(), out.get(), &produced) || !produced) return means;
  const Picture mapped = Grab(out.get(), {1, 25});
  for (int bar = 0; bar < kHdrBars; ++bar) means.push_back(MeanOfBar(mapped, bar));
  return means;
}

TEST_F(HdrTest, HlgIntoAnEightBitOutputIsToneMappedToBt709) {
  Task task;
  task.input = *hlg_;
  task.output = TempPath("hlg_h264.mp4");
  task.outputOptions = H264();
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.hdr.Handling, THdrHandling::ToneMapped);
  EXPECT_EQ(outcome.hdr.Transfer, AVCOL_TRC_ARIB_STD_B67);
  StreamHeader header;
  const std::vector<Picture> pictures = DecodeAll(task.output, &header);
  ASSERT_EQ(pictures.size(), 8u);
  EXPECT_EQ(header.transfer, AVCOL_TRC_BT709);
  const std::vector<BarMean> reference = ReferenceToneMapping(*hlg_, AVCOL_TRC_ARIB_STD_B67);
  ASSERT_EQ(reference.size(), static_cast<size_t>(kHdrBars));
  for (int bar = 0; bar < kHdrBars; ++bar) {
    const BarMean mean = MeanOfBar(pictures[4], bar);
    EXPECT_NEAR(mean.y, reference[bar].y, 3.0) << "bar " << bar;
    // The bars stand for the same light as the PQ clip's on HLG's 1000 cd/m2 display: they come
    // out as the PQ ones do.
    EXPECT_NEAR(mean.y, ToneMappedLuma(kHdrBarNits[bar], kHdrMaxCll), 3.0) << "bar " << bar;
    EXPECT_NEAR(mean.v, 128, 2.0) << "bar " << bar;
  }
}

struct KeepCase {
  const char* name;
  const char* extension;
  Options options;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
class HdrKeepCases : public HdrTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(HdrKeepCases, TenBitOutputKeepsPqBt2020AndTheMetadata) {
  const KeepCase& c = GetParam();
  Task task;
  task.input = *pq_;
  task.output = TempPath(std::string("pq_kept_") + c.name + c.extension);
  task.outputOptions = c.options;
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.hdr.Handling, THdrHandling::Kept);
  EXPECT_TRUE(outcome.hdr.Mastering);
  EXPECT_TRUE(outcome.hdr.LightLevel);
  StreamHeader header;
  const std::vector<Picture> pictures = DecodeAll(task.output, &header);
  ASSERT_EQ(pictures.size(), 8u);
  EXPECT_EQ(header.transfer, AVCOL_TRC_SMPTE2084);
  EXPECT_EQ(header.primaries, AVCOL_PRI_BT2020);
  EXPECT_EQ(header.matrix, AVCOL_SPC_BT2020_NCL);
  EXPECT_EQ(pictures[0].transfer, AVCOL_TRC_SMPTE2084) << "the bitstream's own description";
  EXPECT_EQ(pictures[0].primaries, AVCOL_PRI_BT2020);
  // The container's copy of the metadata.
  ASSERT_TRUE(header.metadata.Light.has_value());
  EXPECT_EQ(header.metadata.Light->MaxCLL, static_cast<unsigned>(kHdrMaxCll));
  EXPECT_EQ(header.metadata.Light->MaxFALL, static_cast<unsigned>(kHdrMaxFall));
  ASSERT_TRUE(header.metadata.Mastering.has_value());
  EXPECT_NEAR(av_q2d(header.metadata.Mastering->max_luminance), 1000, 0.5);
  EXPECT_NEAR(av_q2d(header.metadata.Mastering->display_primaries[1][1]), 0.797, 0.001);  // green y
  // The bitstream's copy, as a decoder hands it to a player.
  ASSERT_TRUE(pictures[0].mastering);
  EXPECT_NEAR(av_q2d(pictures[0].masteringData.max_luminance), 1000, 0.5);
  EXPECT_NEAR(av_q2d(pictures[0].masteringData.min_luminance), 0.0001, 0.00005);
  EXPECT_NEAR(av_q2d(pictures[0].masteringData.display_primaries[0][0]), 0.708, 0.001);  // red x
  EXPECT_NEAR(av_q2d(pictures[0].masteringData.white_point[0]), 0.3127, 0.001);
  ASSERT_TRUE(pictures[0].light);
  EXPECT_EQ(pictures[0].lightData.MaxCLL, static_cast<unsigned>(kHdrMaxCll));
  EXPECT_EQ(pictures[0].lightData.MaxFALL, static_cast<unsigned>(kHdrMaxFall));
  // The signal itself is untouched (PQ code values within the encoder's error).
  EXPECT_NEAR(MeanOfBar(pictures[4], 2).y, PqCode10(100), 4.0);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, HdrKeepCases,
    ::testing::Values(KeepCase{"hevc_mp4", ".mp4",
                               {{"vcodec", "libx265"}, {"pix_fmt", "yuv420p10le"}, {"b", "2000000"}, {"an", ""}}},
                      KeepCase{"av1_mkv", ".mkv",
                               {{"vcodec", "libsvtav1"}, {"pix_fmt", "yuv420p10le"}, {"b", "2000000"}, {"an", ""}}}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

TEST_F(HdrTest, AnSdrSourceIsNeitherToneMappedNorKept) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("sdr_h264.mp4");
  task.outputOptions = H264();
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_EQ(outcome.hdr.Handling, THdrHandling::None);
  EXPECT_FALSE(outcome.burn.Asked);
}

}  // namespace
}  // namespace tessivane::transcodetest
