// Colour through a conversion: colour-bar clips of known matrix and range, converted into the
// codecs, containers and sizes the presets use, decode (through the output's own tags, or the
// player's guess by size where it has none) to the RGB of the source on every bar; the output
// carries the tags its container or codec can hold; a stream copy keeps its stream as it is.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::BarCount;
using testing::BarRgb;
using testing::ColourFacts;
using testing::MediaSpec;
using testing::TempPath;

// Colour tag values (the libraries' enumerations).
constexpr int kUnspecified = 2;
constexpr int kBt709 = 1, kBt470bg = 5, kSmpte170m = 6;
constexpr int kLimited = 1, kFull = 2;
constexpr int kAny = -1;

// The level by which a bar's colour may differ between source and output.
constexpr double kTolerance = 6.0;

// The source clips, made once per process: 1 s of still colour bars, shaped as cameras and
// encoders write them.
MediaSpec SourceSpec(const std::string& name) {
  MediaSpec s;
  s.path = TempPath("colour_" + name);
  s.pattern = "bars";
  s.duration_s = 1.0;
  s.video_codec = "libx264";
  s.pix_fmt = "yuv420p";
  if (name == "hd709.mp4") {
    // 1080p BT.709, every tag written.
    s.width = 1920, s.height = 1080;
    s.color_primaries = s.color_trc = s.colorspace = kBt709;
    s.color_range = kLimited;
  } else if (name == "hd709_untagged.mp4") {
    // 1080p in BT.709 without any tag.
    s.width = 1920, s.height = 1080;
    s.bars_colorspace = kBt709;
  } else if (name == "hd709_full.mp4") {
    // 720p full range (yuvj420p), BT.709.
    s.width = 1280, s.height = 720;
    s.pix_fmt = "yuvj420p";
    s.color_primaries = s.color_trc = s.colorspace = kBt709;
    s.color_range = kFull;
  } else if (name == "sd709.mp4") {
    // Standard definition tagged BT.709, as web encoders write small clips.
    s.width = 640, s.height = 360;
    s.color_primaries = s.color_trc = s.colorspace = kBt709;
    s.color_range = kLimited;
  } else if (name == "sd709_mpeg4.mp4") {
    // The same in MPEG-4 Part 2, whose bitstream has no colour description (the MP4 file has).
    s.width = 640, s.height = 360;
    s.video_codec = "mpeg4";
    s.video_bitrate = 800000;
    s.color_primaries = s.color_trc = s.colorspace = kBt709;
    s.color_range = kLimited;
  } else if (name == "sd_untagged.mp4") {
    // 480-line BT.601 without tags.
    s.width = 720, s.height = 480;
  } else if (name == "mjpeg_full.avi") {
    // A webcam's Motion JPEG: full-range BT.601 (JPEG's own), no tags in the container.
    s.width = 640, s.height = 480;
    s.video_codec = "mjpeg";
    s.pix_fmt = "yuvj420p";
    s.colorspace = kBt470bg;
    s.video_bitrate = 20000000;
  }
  return s;
}

std::string Source(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard guard(lock);
  if (auto it = made.find(name); it != made.end()) return it->second;
  const MediaSpec spec = SourceSpec(name);
  const std::string error = testing::MakeMedia(spec);
  if (!error.empty()) throw std::runtime_error("cannot make " + name + ": " + error);
  made[name] = spec.path;
  return spec.path;
}

using BarColours = std::vector<std::array<double, 3>>;

// The mean R, G, B of the middle of every bar of a shown picture (the middle 40 % of its width
// and of the picture's height: away from the edges, where chroma subsampling and the codecs'
// blocks mix neighbouring bars).
BarColours MeasureBars(const std::vector<uint8_t>& rgb, int w, int h) {
  BarColours bars;
  for (int bar = 0; bar < BarCount(); ++bar) {
    const double left = static_cast<double>(bar) * w / BarCount(), width = static_cast<double>(w) / BarCount();
    const int x0 = static_cast<int>(std::ceil(left + 0.3 * width)), x1 = static_cast<int>(std::floor(left + 0.7 * width));
    const int y0 = h * 3 / 10, y1 = h * 7 / 10;
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
    for (double& v : sum) v = n ? v / n : -1000;
    bars.push_back(sum);
  }
  return bars;
}

BarColours ShownBars(const std::string& path, int frame, int* w = nullptr, int* h = nullptr) {
  int width = 0, height = 0;
  const std::vector<uint8_t> rgb = testing::DecodeFrameShownRGB(path, frame, &width, &height);
  if (w) *w = width;
  if (h) *h = height;
  if (rgb.empty()) return {};
  return MeasureBars(rgb, width, height);
}

// The bars of `actual` that differ from `expected` by more than the tolerance, as a text ("" when
// none does).
std::string BarDifferences(const BarColours& expected, const BarColours& actual, double tolerance) {
  std::ostringstream out;
  for (size_t bar = 0; bar < expected.size() && bar < actual.size(); ++bar) {
    double worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(expected[bar][c] - actual[bar][c]));
    if (worst > tolerance)
      out << "bar " << bar << ": expected " << expected[bar][0] << "," << expected[bar][1] << "," << expected[bar][2]
          << " got " << actual[bar][0] << "," << actual[bar][1] << "," << actual[bar][2] << "\n";
  }
  if (expected.size() != actual.size()) out << "bar counts differ\n";
  return out.str();
}

class ColourDescription : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

// The source clips themselves show their bars (the generator and the player's read-back agree).
TEST_F(ColourDescription, SourceClipsShowTheirBars) {
  BarColours nominal;
  for (int bar = 0; bar < BarCount(); ++bar) {
    const testing::Rgb c = BarRgb(bar);
    nominal.push_back({double(c.r), double(c.g), double(c.b)});
  }
  for (const char* name : {"hd709.mp4", "hd709_untagged.mp4", "hd709_full.mp4", "sd709.mp4", "sd709_mpeg4.mp4",
                           "sd_untagged.mp4", "mjpeg_full.avi"}) {
    SCOPED_TRACE(name);
    const BarColours shown = ShownBars(Source(name), 5);
    ASSERT_EQ(shown.size(), nominal.size());
    EXPECT_EQ(BarDifferences(nominal, shown, 4.0), "");
  }
  const ColourFacts tagged = testing::ReadColourTags(Source("hd709.mp4"));
  ASSERT_TRUE(tagged.ok);
  EXPECT_EQ(tagged.stream.matrix, kBt709);
  const ColourFacts untagged = testing::ReadColourTags(Source("hd709_untagged.mp4"));
  ASSERT_TRUE(untagged.ok);
  EXPECT_EQ(untagged.picture.matrix, kUnspecified);
}

struct ColourCase {
  const char* name;
  const char* source;
  const char* extension;
  Options options;
  int width, height;  // of the output
  // The tags the output's pictures carry (kAny: not checked; where a container holds none).
  int primaries, transfer, matrix, range;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

Options Video(const char* codec, const char* size, const char* bitrate) {
  Options o = {{"vcodec", codec}, {"b", bitrate}};
  if (size[0]) o.push_back({"s", size});
  return o;
}

const ColourCase kCases[] = {
    // HD to SD: the matrix is converted to BT.601 and tagged so where the container can.
    {"hd_to_iphone_mp4", "hd709.mp4", ".mp4", Video("mpeg4", "480x320", "1200000"), 480, 320, kBt709, kBt709,
     kSmpte170m, kLimited},
    {"hd_to_mkv_h264", "hd709.mp4", ".mkv", Video("libx264", "480x320", "1200000"), 480, 320, kBt709, kBt709,
     kSmpte170m, kLimited},
    {"hd_to_avi_mpeg4", "hd709.mp4", ".avi", Video("mpeg4", "640x480", "1200000"), 640, 480, kAny, kAny, kAny, kAny},
    {"hd_to_avi_xvid", "hd709.mp4", ".avi", Video("libxvid", "720x576", "2500000"), 720, 576, kAny, kAny, kAny, kAny},
    {"hd_to_3gp_mpeg4", "hd709.mp4", ".3gp", Video("mpeg4", "176x144", "128000"), 176, 144, kAny, kAny, kAny, kAny},
    {"hd_to_3gp_h263", "hd709.mp4", ".3gp", Video("h263", "176x144", "256000"), 176, 144, kAny, kAny, kAny, kAny},
    {"hd_to_3g2_h264", "hd709.mp4", ".3g2", Video("libx264", "320x240", "256000"), 320, 240, kBt709, kBt709,
     kSmpte170m, kLimited},
    {"hd_to_wmv", "hd709.mp4", ".wmv", Video("wmv2", "320x240", "1200000"), 320, 240, kAny, kAny, kAny, kAny},
    // HD to HD keeps the matrix and every tag.
    {"hd_to_appletv_720p", "hd709.mp4", ".mp4", Video("libx264", "1280x720", "2500000"), 1280, 720, kBt709, kBt709,
     kBt709, kLimited},
    {"hd_to_mov_same_size", "hd709.mp4", ".mov", Video("mpeg4", "", "2500000"), 1920, 1080, kBt709, kBt709, kBt709,
     kAny},
    {"hd_to_avi_720p", "hd709.mp4", ".avi", Video("mpeg4", "1280x720", "2500000"), 1280, 720, kAny, kAny, kAny, kAny},
    // JPEG is BT.601 by its own definition, full range: an HD picture is converted to it.
    {"hd_to_mjpeg_720p", "hd709.mp4", ".avi",
     {{"vcodec", "mjpeg"}, {"pix_fmt", "yuvj420p"}, {"s", "1280x720"}, {"b", "20000000"}}, 1280, 720, kAny, kAny,
     kBt470bg, kFull},
    // An untagged HD clip is BT.709; its description is written out.
    {"untagged_hd_to_iphone", "hd709_untagged.mp4", ".mp4", Video("mpeg4", "480x320", "1200000"), 480, 320, kBt709,
     kBt709, kSmpte170m, kLimited},
    {"untagged_hd_to_avi_720p", "hd709_untagged.mp4", ".avi", Video("mpeg4", "1280x720", "2500000"), 1280, 720, kAny,
     kAny, kAny, kAny},
    // Full range sources become limited range outputs.
    {"full_hd_to_iphone", "hd709_full.mp4", ".mp4", Video("mpeg4", "480x320", "1200000"), 480, 320, kBt709, kBt709,
     kSmpte170m, kLimited},
    {"full_hd_to_appletv_720p", "hd709_full.mp4", ".mp4", Video("libx264", "1280x720", "2500000"), 1280, 720, kBt709,
     kBt709, kBt709, kLimited},
    {"mjpeg_to_mp4_h264", "mjpeg_full.avi", ".mp4", Video("libx264", "320x240", "800000"), 320, 240, kSmpte170m,
     kSmpte170m, kBt470bg, kLimited},
    {"mjpeg_to_avi_same_size", "mjpeg_full.avi", ".avi", Video("mpeg4", "", "2500000"), 640, 480, kAny, kAny, kAny,
     kAny},
    // SD tagged BT.709: kept where the tags are carried, converted where a player guesses.
    {"sd709_to_mp4_h264", "sd709.mp4", ".mp4", Video("libx264", "320x240", "800000"), 320, 240, kBt709, kBt709, kBt709,
     kLimited},
    {"sd709_to_avi_same_size", "sd709.mp4", ".avi", Video("mpeg4", "", "1200000"), 640, 360, kAny, kAny, kAny, kAny},
    // SD to HD: BT.601 becomes BT.709.
    {"sd_to_appletv_720p", "sd_untagged.mp4", ".mp4", Video("libx264", "1280x720", "2500000"), 1280, 720, kSmpte170m,
     kSmpte170m, kBt709, kLimited},
};

class ColourConversion : public ::testing::TestWithParam<ColourCase> {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

TEST_P(ColourConversion, OutputShowsTheSourceColours) {
  const ColourCase& c = GetParam();
  Task task;
  task.input = Source(c.source);
  task.output = TempPath(std::string("colour_out_") + c.name + c.extension);
  task.outputOptions = c.options;
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;

  const BarColours source = ShownBars(task.input, 20);
  int w = 0, h = 0;
  const BarColours output = ShownBars(task.output, 20, &w, &h);
  ASSERT_EQ(w, c.width);
  ASSERT_EQ(h, c.height);
  ASSERT_EQ(source.size(), static_cast<size_t>(BarCount()));
  EXPECT_EQ(BarDifferences(source, output, kTolerance), "");

  const ColourFacts tags = testing::ReadColourTags(task.output);
  ASSERT_TRUE(tags.ok);
  const auto check = [](const char* what, int expected, int stream, int picture) {
    if (expected == kAny) return;
    EXPECT_EQ(stream, expected) << what << " of the stream";
    EXPECT_EQ(picture, expected) << what << " of the pictures";
  };
  check("primaries", c.primaries, tags.stream.primaries, tags.picture.primaries);
  check("transfer", c.transfer, tags.stream.transfer, tags.picture.transfer);
  check("matrix", c.matrix, tags.stream.matrix, tags.picture.matrix);
  check("range", c.range, tags.stream.range, tags.picture.range);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ColourConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// A stream copy takes the source's stream as it is: its packets, its tags, its colours.
TEST_F(ColourDescription, StreamCopyKeepsTheStreamAsItIs) {
  for (const char* extension : {".mkv", ".mp4"}) {
    SCOPED_TRACE(extension);
    Task task;
    task.input = Source("hd709.mp4");
    task.output = TempPath(std::string("colour_copy") + extension);
    task.outputOptions = {{"vcodec", "copy"}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    EXPECT_EQ(testing::ReadPackets(task.output, "video"), testing::ReadPackets(task.input, "video"));
    const ColourFacts tags = testing::ReadColourTags(task.output);
    ASSERT_TRUE(tags.ok);
    EXPECT_EQ(tags.stream.primaries, kBt709);
    EXPECT_EQ(tags.stream.transfer, kBt709);
    EXPECT_EQ(tags.stream.matrix, kBt709);
    EXPECT_EQ(tags.stream.range, kLimited);
    EXPECT_EQ(BarDifferences(ShownBars(task.input, 5), ShownBars(task.output, 5), 0.0), "");
  }
}

// A stream that would be copied as it fits (copy_compatible) is encoded where the copy would lose
// its colours: SD MPEG-4 tagged BT.709 into AVI, which a player shows as BT.601. Into QuickTime,
// which keeps the tag, it is copied.
TEST_F(ColourDescription, CompatibleCopyOnlyWhereTheColoursSurvive) {
  for (const char* extension : {".avi", ".mov"}) {
    SCOPED_TRACE(extension);
    const bool copied = std::string(extension) == ".mov";
    Task task;
    task.input = Source("sd709_mpeg4.mp4");
    task.output = TempPath(std::string("colour_compatible") + extension);
    task.outputOptions = {{"vcodec", "mpeg4"}, {"b", "1200000"}, {"copy_compatible", ""}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    EXPECT_TRUE(outcome.Logged(copied ? "Stream #0.0 fits as it is: copied"
                                      : "Stream #0.0 is encoded, not copied (colour)"));
    EXPECT_EQ(testing::ReadPackets(task.output, "video") == testing::ReadPackets(task.input, "video"), copied);
    EXPECT_EQ(BarDifferences(ShownBars(task.input, 20), ShownBars(task.output, 20), kTolerance), "");
  }
}

// The custom hook sees the colours a player shows, and what it paints comes out as painted: its
// bitmap is converted in the picture's own matrix both ways (an HD picture in BT.709).
TEST_F(ColourDescription, CustomHookSeesAndPaintsShownColours) {
  std::vector<std::array<int, 3>> seen;  // B, G, R at the middle of the red bar
  Task task;
  task.input = Source("hd709.mp4");
  task.output = TempPath("colour_hook.mp4");
  task.outputOptions = Video("libx264", "1280x720", "2500000");
  task.beforeRun = [&](TCustomFFmpeg& engine) {
    engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
      const int x = bitmap.Width * 11 / (2 * BarCount()), y = bitmap.Height / 2;
      const uint8_t* red = bitmap.ScanLine(y) + 3 * x;
      seen.push_back({red[0], red[1], red[2]});
      // The bottom eighth pure green.
      for (int row = bitmap.Height * 7 / 8; row < bitmap.Height; ++row)
        for (int col = 0; col < bitmap.Width; ++col) {
          uint8_t* p = bitmap.ScanLine(row) + 3 * col;
          p[0] = 0, p[1] = 255, p[2] = 0;
        }
    };
  };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  ASSERT_FALSE(seen.empty());
  const testing::Rgb red = BarRgb(5);
  EXPECT_NEAR(seen[10][0], red.b, kTolerance);
  EXPECT_NEAR(seen[10][1], red.g, kTolerance);
  EXPECT_NEAR(seen[10][2], red.r, kTolerance);

  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = testing::DecodeFrameShownRGB(task.output, 10, &w, &h);
  ASSERT_EQ(w, 1280);
  std::array<double, 3> sum{0, 0, 0};
  int n = 0;
  for (int y = h * 15 / 16; y < h; ++y)
    for (int x = 0; x < w; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
  EXPECT_NEAR(sum[0] / n, 0, kTolerance);
  EXPECT_NEAR(sum[1] / n, 255, kTolerance);
  EXPECT_NEAR(sum[2] / n, 0, kTolerance);
  EXPECT_EQ(BarDifferences(ShownBars(task.input, 10), MeasureBars(rgb, w, h), kTolerance), "");
}

// The pad bands show the pad colour as set, in whatever matrix and range the output is written.
TEST_F(ColourDescription, PadBandsShowThePadColour) {
  struct PadCase {
    const char* extension;
    Options video;
  };
  const PadCase cases[] = {
      {".mp4", Video("libx264", "1280x640", "2500000")},  // HD, BT.709
      {".avi", Video("mpeg4", "640x400", "1200000")},     // SD, BT.601
  };
  // Red and a light blue (0x00BBGGRR).
  for (const int32_t pad : {0x0000FF, 0xE0A040}) {
    for (const PadCase& c : cases) {
      SCOPED_TRACE(std::string(c.extension) + " pad " + std::to_string(pad));
      Task task;
      task.input = Source("hd709.mp4");
      task.output = TempPath(std::string("colour_pad") + std::to_string(pad) + c.extension);
      task.outputOptions = c.video;
      task.outputOptions.insert(task.outputOptions.end(),
                                {{"padtop", "40"}, {"padbottom", "40"}, {"padcolor", std::to_string(pad)}});
      const Outcome outcome = RunTask(task);
      ASSERT_TRUE(outcome.ran) << outcome.error;
      int w = 0, h = 0;
      const std::vector<uint8_t> rgb = testing::DecodeFrameShownRGB(task.output, 10, &w, &h);
      ASSERT_FALSE(rgb.empty());
      std::array<double, 3> sum{0, 0, 0};
      int n = 0;
      for (int y = 4; y < 32; ++y)
        for (int x = 0; x < w; ++x, ++n)
          for (int k = 0; k < 3; ++k) sum[k] += rgb[(static_cast<size_t>(y) * w + x) * 3 + k];
      EXPECT_NEAR(sum[0] / n, pad & 0xFF, kTolerance);
      EXPECT_NEAR(sum[1] / n, (pad >> 8) & 0xFF, kTolerance);
      EXPECT_NEAR(sum[2] / n, (pad >> 16) & 0xFF, kTolerance);
    }
  }
}

// A matrix the job asks for (the codec option "colorspace") is the one the output is written in,
// not only the one it is tagged with.
TEST_F(ColourDescription, AskedMatrixIsWrittenAndTagged) {
  Task task;
  task.input = Source("hd709.mp4");
  task.output = TempPath("colour_asked.mp4");
  task.outputOptions = Video("libx264", "1280x720", "2500000");
  task.outputOptions.push_back({"colorspace", "smpte170m"});
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const ColourFacts tags = testing::ReadColourTags(task.output);
  ASSERT_TRUE(tags.ok);
  EXPECT_EQ(tags.picture.matrix, kSmpte170m);
  EXPECT_EQ(tags.picture.primaries, kBt709);
  EXPECT_EQ(BarDifferences(ShownBars(task.input, 5), ShownBars(task.output, 5), kTolerance), "");
}

}  // namespace
}  // namespace tessivane::transcodetest
