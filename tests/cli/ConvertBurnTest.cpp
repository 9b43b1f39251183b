// tessivane-cli convert --subtitles burn[:N|LANG] and forced, from the command line to the decoded
// pictures: the choice reaches the picture step, the chosen subtitles are in the pictures at their
// times and nowhere else, and the summary says they were burnt in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"
#include "support/PictureFixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tessivane::testing;

class ConvertBurnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RequireLibraries();
    setenv("XDG_CONFIG_HOME", TempPath("burn_cli_config").c_str(), 1);  // no user presets
    source_ = new std::string(TempPath("cli_burn_source.mkv"));
    const std::string made = MakeBurnSource(*source_);
    ASSERT_EQ(made, "") << made;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static ConvertRun Convert(const std::string& name, const std::vector<std::string>& extra) {
    const std::string dir = TempPath("cli_burn_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {"--preset", "H.264 MP4 Phone 720p", "--speed", "ultrafast", "-o", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(*source_);
    return RunConvert(args, dir);
  }
  static std::string* source_;
};
std::string* ConvertBurnTest::source_ = nullptr;

// Luma samples of picture `index` of `path` that differ from the same picture of `reference` by
// more than a coding error could (the red ASS text is about 40 levels above the grey picture).
int ChangedSamples(const std::string& path, const std::string& reference, int index) {
  int w = 0, h = 0, rw = 0, rh = 0;
  const std::vector<uint8_t> a = DecodeFrameGray(path, index, &w, &h);
  const std::vector<uint8_t> b = DecodeFrameGray(reference, index, &rw, &rh);
  if (a.empty() || a.size() != b.size()) return -1;
  int changed = 0;
  for (std::size_t i = 0; i < a.size(); ++i) changed += std::abs(int(a[i]) - int(b[i])) > 25;
  return changed;
}

TEST_F(ConvertBurnTest, TheChosenSubtitlesAreInThePicturesAtTheirTimesOnly) {
  const ConvertRun plain = Convert("none", {"--subtitles", "none"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_FALSE(plain.output.empty()) << plain.out;

  // 25 pictures a second: picture 9 is at 0.36 s (the forced DVD box), 15 at 0.60 s (the SubRip
  // cue), 35 at 1.40 s (the ASS cue, whose stream is flagged forced), 47 at 1.88 s (nothing shown).
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> shown, clean;
  };
  const Case cases[] = {
      {"first_text", {"--subtitles", "burn:1"}, {15}, {9, 35, 47}},
      {"picture", {"--subtitles", "burn:3"}, {9}, {15, 47}},
      {"forced", {"--subtitles", "forced"}, {35}, {9, 15, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertRun run = Convert(c.name, c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.output.empty()) << run.out;
    EXPECT_NE(run.out.find("subtitles burnt in"), std::string::npos) << run.out;
    for (const int index : c.shown) EXPECT_GT(ChangedSamples(run.output, plain.output, index), 100) << "picture " << index;
    for (const int index : c.clean) EXPECT_LT(ChangedSamples(run.output, plain.output, index), 5) << "picture " << index;
  }
}

TEST_F(ConvertBurnTest, ABurnChoiceTheSourceHasNothingForFailsTheJob) {
  const ConvertRun run = Convert("missing", {"--subtitles", "burn:9"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(run.output.empty()) << run.out;
}

}  // namespace
