// Output naming, volume table and aspect rule shared by the window and tessivane-cli.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "profiles/JobRules.h"

namespace tessivane::profiles {
namespace {

namespace fs = std::filesystem;

// Gives each naming test a real folder tree in the system's temporary directory, because
// MakeJobOutputPath without a predicate decides by the files it finds on disk. Tests put sources
// into src with Touch, ask for paths in out, and create those files themselves when a name has to
// count as taken.
class JobRulesNamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the test name keeps the tests of one
    // process apart.
    dir_ = fs::temp_directory_path() / ("tessivane-jobrules-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A tree left by an aborted run would hold taken names, and the first expected clip.mp4 would
    // come out as clip-1.mp4.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "src");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of its statement, so the file is complete on disk when
  // the path is returned.
  std::string Touch(const fs::path& p, const std::string& content = "x") {
    std::ofstream(p) << content;
    return p.string();
  }
  std::string Out() const { return (dir_ / "out").string(); }
  std::string Src(const std::string& name) const { return (dir_ / "src" / name).string(); }

  fs::path dir_;
};

TEST(JobRulesExtensionTest, OutputExtensionAndReplacement) {
  EXPECT_EQ(OutputExtension("MP4"), ".mp4");
  EXPECT_EQ(OutputExtension("3gp"), ".3gp");
  struct Case {
    const char* path;
    const char* expected;
  };
  // A dot starts an extension when it lies after the last slash and isn't the first character of
  // the name, so /a.dir/movie and /a/.hidden get the extension appended.
  for (const Case& c : std::vector<Case>{{"/a/clip.avi", "/a/clip.mp4"},
                                         {"/a/movie", "/a/movie.mp4"},
                                         {"/a/my.clip.mkv", "/a/my.clip.mp4"},
                                         {"/a.dir/movie", "/a.dir/movie.mp4"},
                                         {"/a/.hidden", "/a/.hidden.mp4"},
                                         {"clip.avi", "clip.mp4"}}) {
    EXPECT_EQ(ReplaceExtension(c.path, ".mp4"), c.expected) << c.path;
  }
}

TEST_F(JobRulesNamingTest, NumbersFollowTakenNames) {
  const std::string source = Touch(Src("clip.avi"));
  const std::string out = Out() + "/";
  // Each step adds the name the previous step produced.
  const std::vector<std::string> expected = {"clip.mp4", "clip-1.mp4", "clip-2.mp4", "clip-3.mp4"};
  for (const auto& name : expected) {
    // False means no overwriting, so a name already on disk pushes the search to the next number.
    const std::string path = MakeJobOutputPath(source, Out(), ".mp4", false);
    EXPECT_EQ(path, out + name);
    // Without this file the next round would get the same name again.
    Touch(path);
  }
  // A gap is filled: the first free number wins.
  fs::remove(out + "clip-1.mp4");
  EXPECT_EQ(MakeJobOutputPath(source, Out(), ".mp4", false), out + "clip-1.mp4");
  // Overwriting takes the plain name even though it exists.
  EXPECT_EQ(MakeJobOutputPath(source, Out(), ".mp4", true), out + "clip.mp4");
  // A folder given with its trailing slash gives the same path.
  EXPECT_EQ(MakeJobOutputPath(source, out, ".mp4", true), out + "clip.mp4");
}

TEST_F(JobRulesNamingTest, SourceWithoutExtensionGetsOne) {
  const std::string source = Touch(Src("movie"));
  EXPECT_EQ(MakeJobOutputPath(source, Out(), ".mp4", false), Out() + "/movie.mp4");
}

TEST_F(JobRulesNamingTest, SourceIsNeverTheOutput) {
  const std::string source = Touch(Src("clip.mp4"), "original");
  const std::string folder = (dir_ / "src").string();
  // Without overwriting, clip.mp4 is skipped because it exists; with overwriting, being the source
  // is the one reason left to skip it.
  for (const bool overwrite : {false, true}) {
    EXPECT_EQ(MakeJobOutputPath(source, folder, ".mp4", overwrite), folder + "/clip-1.mp4") << overwrite;
  }
  // The same folder spelt differently, and a symbolic link to the source, are still the source.
  EXPECT_EQ(MakeJobOutputPath(source, (dir_ / "out" / ".." / "src").string(), ".mp4", true),
            (dir_ / "out" / ".." / "src").string() + "/clip-1.mp4");
  // Writing to this link would write into the source, so comparing the path texts isn't enough.
  fs::create_symlink(source, dir_ / "out" / "clip.mp4");
  EXPECT_EQ(MakeJobOutputPath(source, Out(), ".mp4", true), Out() + "/clip-1.mp4");
  std::ifstream in(source);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "original");
}

TEST(JobRulesUniqueNameTest, AsksThePredicate) {
  std::set<std::string> taken = {"/o/clip.mp4", "/o/clip-1.mp4"};
  // The set replaces the look at the disk, so these folders needn't exist.
  const auto is_taken = [&](const std::string& p) { return taken.count(p) > 0; };
  // clip.mp4 and clip-1.mp4 are in the set, so 2 is the first free number.
  EXPECT_EQ(MakeUniqueOutputName("/o/clip.avi", ".mp4", is_taken), "/o/clip-2.mp4");
  EXPECT_EQ(MakeUniqueOutputName("/o/other.avi", ".mp4", is_taken), "/o/other.mp4");
  EXPECT_EQ(MakeJobOutputPath("/elsewhere/clip.avi", "/o", ".mp4", false, is_taken), "/o/clip-2.mp4");
  // Overwriting ignores what is taken.
  EXPECT_EQ(MakeJobOutputPath("/elsewhere/clip.avi", "/o", ".mp4", true, is_taken), "/o/clip.mp4");
}

TEST(JobRulesVolumeTest, Table) {
  // Indexed by position in steps of 20 percent: position 5 is 100% and gives 255, position 10 is
  // 200% and gives 600. A larger kVolumePositions needs more values here, since the loop reads one
  // for each position.
  const int values[] = {1, 50, 100, 150, 200, 255, 300, 350, 400, 450, 600};
  for (int position = 0; position < kVolumePositions; ++position) {
    EXPECT_EQ(VolumeValueForPosition(position), values[position]) << position;
    EXPECT_EQ(VolumeValueForPercent(position * 20), values[position]) << position;
    EXPECT_EQ(VolumeLabel(position), std::to_string(position * 20) + "%");
  }
  EXPECT_EQ(VolumeValueForPosition(kDefaultVolumePosition), 255);
  // There is no rounding or clamping: 199 isn't taken as 200, and 220 is a multiple of 20 but lies
  // past the last position.
  for (const int bad : {-20, -1, 10, 99, 199, 220, 1000}) EXPECT_FALSE(VolumeValueForPercent(bad)) << bad;
  for (const int bad : {-1, 11}) {
    EXPECT_FALSE(VolumeValueForPosition(bad)) << bad;
    EXPECT_EQ(VolumeLabel(bad), "") << bad;
  }
}

TEST(JobRulesAspectTest, Rule) {
  struct Case {
    AspectChoice choice;
    const char* cell;
    const char* expected;
  };
  // The two fixed choices ignore the cell. The original ratio is width over height with at most
  // four decimals and no trailing zeros, so 720x576 gives 1.25 and 352x288 gives 1.2222.
  const std::vector<Case> cases = {
      {AspectChoice::kStandard, "1280x720", "4:3"},
      {AspectChoice::kWide, "640x480", "16:9"},
      {AspectChoice::kOriginal, "640x480", "1.3333"},
      {AspectChoice::kOriginal, "1280x720", "1.7778"},
      {AspectChoice::kOriginal, "720x576", "1.25"},
      {AspectChoice::kOriginal, "720x480", "1.5"},
      {AspectChoice::kOriginal, "1920x1080", "1.7778"},
      {AspectChoice::kOriginal, "100x100", "1"},
      {AspectChoice::kOriginal, "  352x288 ", "1.2222"},
      {AspectChoice::kOriginal, " ", "1.3333"},  // no video stream: the 640x480 default
      {AspectChoice::kOriginal, "", "1.3333"},
      {AspectChoice::kOriginal, "640x0", "1.3333"},  // height 0
      {AspectChoice::kOriginal, "640", "1.3333"},    // no "x"
      {AspectChoice::kOriginal, "abcx480", "1.3333"},
      {AspectChoice::kOriginal, "640x48o", "1.3333"},
      {AspectChoice::kOriginal, "nanxinf", "1.3333"},
      // Exact halves at the fifth decimal go to even: 33/32 = 1.03125, 35/32 = 1.09375.
      {AspectChoice::kOriginal, "33x32", "1.0312"},
      {AspectChoice::kOriginal, "35x32", "1.0938"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AspectRatioText(c.choice, c.cell), c.expected) << "'" << c.cell << "'";
  }
}

}  // namespace
}  // namespace tessivane::profiles
