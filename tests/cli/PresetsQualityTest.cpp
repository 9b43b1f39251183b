// Constant quality at the shipped presets' own values keeps a detailed, moving 1080p picture
// close to its source: SSIM of at least 0.98, measured twice, by `tessivane-cli compare --json`
// and by a libavfilter ssim graph of this test's own (each output picture with the source picture
// of the same index: the source has a constant rate and the presets keep every picture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "SsimGraph.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

TEST(PresetsQuality, ConstantQualityAtTheShippedValuesKeepsSsimAtLeast098At1080p) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", TempPath("quality_config").c_str(), 1);  // no user presets
  const std::string source = FieldFixturePath("textured_1080p.mp4");
  std::vector<tessivane::FramePtr> src;
  ASSERT_EQ(DecodeAll(source, src), "");
  // The shipped quality value each time. The speed: the encoder's fastest where that still holds
  // the mark (a faster speed only loses quality at one value, so the shipped speed holds it as
  // well); x265 at ultrafast (0.96 here) and SVT-AV1 at preset 12 (0.978) do not, so those two
  // run at their shipped speed (medium, 8).
  struct Case {
    const char* preset;
    std::vector<std::string> speed;
  };
  const std::vector<Case> cases = {
      {"H.264 MP4 1080p", {"--speed", "ultrafast"}},
      {"HEVC MP4", {}},
      {"AV1 MP4", {}},
      {"VP9 WebM", {"--speed", "8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const std::string dir = TempPath(std::string("quality_") + std::to_string(&c - cases.data()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {"--preset", c.preset, "-o", dir};
    args.insert(args.end(), c.speed.begin(), c.speed.end());
    args.push_back(source);
    const ConvertRun run = RunConvert(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.output.empty()) << run.out << run.err;

    const ShellRun compare =
        RunShell(ShellQuote(TESSIVANE_CLI_PATH) + " compare --json " + ShellQuote(run.output) + " " + ShellQuote(source));
    ASSERT_EQ(compare.status, 0) << compare.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(compare.out, m, std::regex("\"ssim\": \\{\"mean\": ([0-9.eE+-]+), \"min\": ([0-9.eE+-]+)")))
        << compare.out;
    const double project_mean = std::stod(m[1]), project_min = std::stod(m[2]);
    EXPECT_GE(project_mean, 0.98) << compare.out;
    EXPECT_GE(project_min, 0.97) << compare.out;

    std::vector<tessivane::FramePtr> out;
    ASSERT_EQ(DecodeAll(run.output, out), "");
    const double own_mean = MeanSsim(out, src);
    EXPECT_GE(own_mean, 0.98);
    // The two measures are the same filter on the same pairs.
    EXPECT_NEAR(own_mean, project_mean, 0.002) << compare.out;
    // A check that can fail: the output is no copy of the source (the compare would say 1).
    EXPECT_LT(own_mean, 0.9999);
  }
}

}  // namespace
