// tessivane-cli convert of an HDR source: into the 8-bit H.264 preset it is tone-mapped, into
// the 10-bit HEVC one it stays HDR, and the summary line and the --json "done" event say which;
// compare scores either output against its source as it was made.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "medialib/MediaLib.h"
#include "support/Fixtures.h"
#include "support/PictureFixtures.h"

namespace {

namespace fs = std::filesystem;

// The "done" event of a --json run (null when there is none).
nlohmann::json DoneEvent(const std::string& out) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const nlohmann::json event = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    if (event.is_object() && event.value("event", "") == "done") return event;
    start = end + 1;
  }
  return nullptr;
}

class ConvertHdrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tessivane::testing::RequireLibraries();
    source_ = new std::string(tessivane::testing::TempPath("cli_hdr_pq.mkv"));
    const std::string made = tessivane::testing::MakeHdrClip(*source_, AVCOL_TRC_SMPTE2084);
    ASSERT_EQ(made, "") << made;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  tessivane::testing::ConvertRun Convert(const std::string& preset, bool json) {
    std::string name = "cli_hdr_" + preset + (json ? "_json" : "");
    for (char& ch : name)
      if (ch == ' ' || ch == '.') ch = '_';
    const std::string dir = tessivane::testing::TempPath(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {"--preset", preset, "-o", dir, "--overwrite"};
    if (json) args.push_back("--json");
    args.push_back(*source_);
    return tessivane::testing::RunConvert(args, dir);
  }
  static std::string* source_;
};
std::string* ConvertHdrTest::source_ = nullptr;

TEST_F(ConvertHdrTest, TheSummarySaysWhetherThePictureWasToneMappedOrKept) {
  struct Case {
    const char* preset;
    const char* line;
    const char* handling;
    int transfer;  // of the output, read back
  };
  const Case cases[] = {
      {"H.264 MP4 Phone 720p", "(HDR PQ tone-mapped to SDR BT.709)", "tone-mapped", AVCOL_TRC_BT709},
      {"HEVC MP4 10-bit", "(HDR PQ kept with its mastering display and light levels)", "kept", AVCOL_TRC_SMPTE2084},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const tessivane::testing::ConvertRun text = Convert(c.preset, false);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
    ASSERT_FALSE(text.output.empty()) << text.out;
    const tessivane::testing::ColourFacts colour = tessivane::testing::ReadColourTags(text.output);
    ASSERT_TRUE(colour.ok);
    EXPECT_EQ(colour.stream.transfer, c.transfer);
    // compare scores a tone-mapped output against the source tone-mapped the same way, a kept one
    // against the source as it is: either way the picture is close to what it was made from.
    const tessivane::testing::ShellRun compare =
        tessivane::testing::RunShell(tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " compare --json " +
                                     tessivane::testing::ShellQuote(text.output) + " " +
                                     tessivane::testing::ShellQuote(*source_));
    ASSERT_EQ(compare.status, 0) << compare.out;
    EXPECT_GT(nlohmann::json::parse(compare.out)["ssim"]["mean"].get<double>(), 0.99) << compare.out;

    const tessivane::testing::ConvertRun json = Convert(c.preset, true);
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json done = DoneEvent(json.out);
    ASSERT_TRUE(done.is_object()) << json.out;
    ASSERT_TRUE(done.contains("hdr")) << done.dump();
    EXPECT_EQ(done["hdr"].value("handling", ""), c.handling);
    EXPECT_EQ(done["hdr"].value("transfer", ""), "PQ");
    EXPECT_EQ(done["hdr"].value("mastering_display", false), std::string(c.handling) == "kept");
  }
}

TEST_F(ConvertHdrTest, AnSdrSourceSaysNothingOfHdr) {
  const std::string dir = tessivane::testing::TempPath("cli_hdr_sdr");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const tessivane::testing::ConvertRun run = tessivane::testing::RunConvert(
      {"--preset", "H.264 MP4 Phone 720p", "-o", dir, "--overwrite", "--json",
       tessivane::testing::FixturePath("h264_aac.mp4")},
      dir);
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json done = DoneEvent(run.out);
  ASSERT_TRUE(done.is_object()) << run.out;
  EXPECT_FALSE(done.contains("hdr")) << done.dump();
}

}  // namespace
