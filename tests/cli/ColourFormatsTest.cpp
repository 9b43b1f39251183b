// Every offered video format, converted by the real tessivane-cli from a 1080p BT.709 colour-bar
// clip with the format's defaults, shows the source's colours: its first pictures decode, through
// the output's own colour tags or the matrix a player guesses from the size where it has none, to
// within 6 levels of the source's RGB on every bar. The HD formats keep every colour tag.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "FormatQueries.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::BarCount;
using tessivane::testing::CliProcess;
using tessivane::testing::JobOptions;
using tessivane::testing::OfferedFormats;

constexpr int kBt709 = 1, kLimited = 1;
constexpr double kTolerance = 6.0;
constexpr int kFrame = 10;  // a picture after the first (the codecs' first pictures are coarser)

// 1 s of 1080p colour bars in BT.709 with every tag, as HD cameras and encoders write them.
std::string HdSource() {
  static const std::string path = [] {
    tessivane::testing::MediaSpec s;
    s.path = tessivane::testing::TempPath("colour_bars_1080p.mp4");
    s.pattern = "bars";
    s.duration_s = 1.0;
    s.video_codec = "libx264";
    s.pix_fmt = "yuv420p";
    s.width = 1920, s.height = 1080;
    s.color_primaries = s.color_trc = s.colorspace = kBt709;
    s.color_range = kLimited;
    const std::string error = tessivane::testing::MakeMedia(s);
    if (!error.empty()) throw std::runtime_error("cannot make the colour bars: " + error);
    return s.path;
  }();
  return path;
}

// Mean R, G, B of the middle of every bar (middle 40 % of its width, rows 30 % to 70 %: inside
// any letterbox bands a preset adds above and below the 16:9 picture).
std::vector<std::array<double, 3>> ShownBars(const std::string& path, int* w, int* h) {
  const std::vector<uint8_t> rgb = tessivane::testing::DecodeFrameShownRGB(path, kFrame, w, h);
  std::vector<std::array<double, 3>> bars;
  if (rgb.empty()) return bars;
  for (int bar = 0; bar < BarCount(); ++bar) {
    const double left = double(bar) * *w / BarCount(), width = double(*w) / BarCount();
    const int x0 = int(std::ceil(left + 0.3 * width)), x1 = int(std::floor(left + 0.7 * width));
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = *h * 3 / 10; y < *h * 7 / 10; ++y)
      for (int x = x0; x < x1; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(y) * *w + x) * 3 + c];
    for (double& v : sum) v = n ? v / n : -1000;
    bars.push_back(sum);
  }
  return bars;
}

std::string OutputFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) return e.path().string();
  return "";
}

struct Running {
  std::string format;
  std::string dir;
  std::unique_ptr<CliProcess> process;
};

void CheckColours(const std::string& format, const std::string& path) {
  SCOPED_TRACE(format + " -> " + path);
  int sw = 0, sh = 0, w = 0, h = 0;
  const auto source = ShownBars(HdSource(), &sw, &sh);
  const auto output = ShownBars(path, &w, &h);
  ASSERT_EQ(source.size(), size_t(BarCount()));
  ASSERT_EQ(output.size(), source.size()) << "no picture " << kFrame << " decoded";
  std::ostringstream differences;
  for (size_t bar = 0; bar < source.size(); ++bar) {
    double worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(source[bar][c] - output[bar][c]));
    if (worst > kTolerance)
      differences << "bar " << bar << ": source " << source[bar][0] << "," << source[bar][1] << "," << source[bar][2]
                  << " output " << output[bar][0] << "," << output[bar][1] << "," << output[bar][2] << "\n";
  }
  EXPECT_EQ(differences.str(), "");
  // An HD output keeps the source's description as it is, as far as its container holds one:
  // MP4's colr atom all four tags, QuickTime's no range; AVI none.
  const std::string ext = fs::path(path).extension().string();
  if (h >= 720 && (ext == ".mp4" || ext == ".mov")) {
    const tessivane::testing::ColourFacts tags = tessivane::testing::ReadColourTags(path);
    ASSERT_TRUE(tags.ok);
    EXPECT_EQ(tags.picture.primaries, kBt709);
    EXPECT_EQ(tags.picture.transfer, kBt709);
    EXPECT_EQ(tags.picture.matrix, kBt709);
    if (ext == ".mp4") {
      EXPECT_EQ(tags.picture.range, kLimited);
    }
  }
}

class ColourFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

TEST_F(ColourFormats, EveryVideoFormatShowsTheSourceColours) {
  std::vector<std::string> formats;
  for (const auto& f : OfferedFormats())
    if (JobOptions(f)["DisableVideo"] != "true") formats.push_back(f);
  ASSERT_EQ(formats.size(), 23u);
  bool hd = false;
  for (const auto& f : formats) hd = hd || JobOptions(f)["FrameSize"] == "1280x720";
  EXPECT_TRUE(hd) << "no HD format among the offered ones";

  const std::string source = HdSource();
  std::vector<Running> running;
  const auto finish = [](Running& r) {
    const int status = r.process->Wait();
    EXPECT_EQ(status, 0) << r.format << "\n" << r.process->Out() << r.process->Err();
    if (status == 0) CheckColours(r.format, OutputFile(r.dir + "/out"));
  };
  int n = 0;
  for (const auto& f : formats) {
    if (running.size() == 4) {
      finish(running.front());
      running.erase(running.begin());
    }
    Running r{f, tessivane::testing::TempPath("colour" + std::to_string(n++)), nullptr};
    fs::create_directories(r.dir + "/out");
    r.process = std::make_unique<CliProcess>(
        std::vector<std::string>{"convert", "-f", f, "-o", r.dir + "/out", "--threads", "1", source},
        r.dir + "/stdout", r.dir + "/stderr");
    running.push_back(std::move(r));
  }
  for (auto& r : running) finish(r);
}

}  // namespace
