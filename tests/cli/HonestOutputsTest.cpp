// tessivane-cli convert under the faults users meet: a full disk, a folder the user may not write
// to, a program killed mid-batch, a source cut short on disk or still being written, a batch of
// many files under a low open-file limit, the same file given twice. What is on disk afterwards
// is checked file by file: every file under a final name reads back whole, and every failure
// names its cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::CliProcess;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;
using tessivane::testing::ReadTextFile;
using tessivane::testing::RunShell;
using tessivane::testing::ShellQuote;

// The names in a folder, hidden ones included.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

bool Hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

class HonestOutputsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }

  void SetUp() override {
    dir_ = tessivane::testing::TempPath(std::string("honest-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/in");
    fs::create_directories(dir_ + "/out");
    // Readable by the unprivileged user of the permission test.
    for (const std::string& d : {tessivane::testing::TempDir(), dir_, dir_ + "/in"})
      fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  }
  void TearDown() override {
    if (mounted_) umount2((dir_ + "/out").c_str(), MNT_DETACH);
  }

  // A clip of `seconds` (MPEG-4 + MP3 in AVI) at in/NAME.
  std::string Clip(const std::string& name, double seconds, int width = 320, int height = 240) {
    tessivane::testing::MediaSpec spec;
    spec.path = dir_ + "/in/" + name;
    spec.video_codec = "mpeg4";
    spec.audio_codec = "libmp3lame";
    spec.width = width;
    spec.height = height;
    spec.duration_s = seconds;
    EXPECT_EQ(tessivane::testing::MakeMedia(spec), "");
    fs::permissions(spec.path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return spec.path;
  }

  std::string Out(const std::string& name) const { return dir_ + "/out/" + name; }

  struct Result {
    int status;
    std::string out, err;
  };
  // The command through the shell: `prefix` goes before the program (setpriv ..., ulimit ...;).
  Result RunWith(const std::string& prefix, const std::vector<std::string>& args) {
    std::string command = prefix + ShellQuote(TESSIVANE_CLI_PATH) + " convert";
    for (const auto& a : args) command += " " + ShellQuote(a);
    command += " 2>" + ShellQuote(dir_ + "/stderr");
    const auto run = RunShell(command);
    return {run.status, run.out, ReadTextFile(dir_ + "/stderr")};
  }
  Result Run(const std::vector<std::string>& args) { return RunWith("", args); }

  // Every file of out/ that is not hidden reads back with video and audio and no decode error;
  // no temporary file is left.
  void ExpectOnlyWholeOutputs(const std::set<std::string>& allowed_hidden = {}) {
    for (const std::string& name : Names(dir_ + "/out")) {
      if (Hidden(name)) {
        EXPECT_TRUE(allowed_hidden.count(name)) << "left behind: " << name;
        continue;
      }
      const MediaFacts facts = ReadBack(Out(name));
      ASSERT_TRUE(facts.ok) << name << ": " << facts.error;
      for (const auto& s : facts.streams) EXPECT_EQ(s.decode_errors, 0) << name << " " << s.kind;
    }
  }

  // Mounts a tmpfs of `bytes` on out/; false when this machine does not allow it.
  bool SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", (dir_ + "/out").c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }

  std::string dir_;
  bool mounted_ = false;
};

// A disk that fills up during the run: each job fails with the system's text and no file under a
// final name is broken. Without a tmpfs, a file-size limit stands in for the full disk.
TEST_F(HonestOutputsTest, AFullDiskFailsWithItsCauseAndLeavesNoBrokenFile) {
  const std::string clip = Clip("clip.avi", 6.0);
  struct Case {
    const char* format;
    const char* output;
  } cases[] = {{"iPhone (*.mp4)", "clip.mp4"}, {"MP3 - Mpeg Layer3 Audio (*.mp3)", "clip.mp3"}};
  const bool tmpfs = SmallDisk(48 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Result r = RunWith(tmpfs ? "" : "ulimit -f 48; ", {"-f", c.format, "-o", dir_ + "/out", clip});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Fail  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(std::string(tmpfs ? "No space left on device" : "File too large") + ", writing '" +
                         Out(c.output) + "'"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(Out(c.output))) << "a broken output under its final name";
    ExpectOnlyWholeOutputs();
    // A part that was kept is named in the reason.
    for (const std::string& name : Names(dir_ + "/out")) {
      if (Hidden(name)) continue;
      EXPECT_NE(name.find(".incomplete"), std::string::npos) << name;
      EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
      fs::remove(Out(name));
    }
  }
}

// A folder the user may not write to, and a source the user may not read: each reason says
// "Permission denied" and names its file.
TEST_F(HonestOutputsTest, AReadOnlyFolderAndAnUnreadableSourceSayPermissionDenied) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string clip = Clip("clip.avi", 1.0);
  const std::string secret = dir_ + "/in/secret.avi";
  fs::copy_file(clip, secret);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_ + "/out", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const Result r = RunWith("setpriv --reuid=65534 --regid=65534 --clear-groups ",
                           {"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", clip, secret});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  std::istringstream lines(r.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(first.find("Could not open '" + Out("clip.mp4") + "': Permission denied"), std::string::npos) << r.out;
  EXPECT_NE(second.find(secret + ": Error while opening file: Permission denied"), std::string::npos) << r.out;
  EXPECT_TRUE(Names(dir_ + "/out").empty());
}

// SIGKILL mid-batch leaves only temporary files; a second run gives the names of a clean run and
// finishes every file.
TEST_F(HonestOutputsTest, AKilledBatchLeavesOnlyTemporaryFilesAndTheNextRunKeepsTheNames) {
  const std::string a = Clip("a.avi", 20.0);
  fs::copy_file(a, dir_ + "/in/b.avi");
  fs::copy_file(a, dir_ + "/in/c.avi");
  const std::vector<std::string> args = {"-f",
                                         "iPhone (*.mp4)",
                                         "-o",
                                         dir_ + "/out",
                                         "-j",
                                         "1",
                                         dir_ + "/in/a.avi",
                                         dir_ + "/in/b.avi",
                                         dir_ + "/in/c.avi"};
  {
    std::vector<std::string> convert = {"convert"};
    convert.insert(convert.end(), args.begin(), args.end());
    CliProcess p(convert, dir_ + "/stdout", dir_ + "/stderr");
    std::error_code ec;
    for (int i = 0; i < 6000 && p.Running() && !(fs::file_size(Out(".a.mp4.part"), ec) > 0 && !ec); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(p.Running()) << "the first job ended before it could be killed";
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(), 128 + SIGKILL);
  }
  const std::set<std::string> left = Names(dir_ + "/out");
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) EXPECT_TRUE(Hidden(name)) << name << " under a final name after a kill";

  const Result r = Run(std::vector<std::string>(args.begin(), args.end()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Names(dir_ + "/out"), (std::set<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  ExpectOnlyWholeOutputs();
}

// A source whose end is missing on disk: "Fail", the reason says where it ended, the readable
// part is kept under a name that says so, and nothing claims to be the whole output.
TEST_F(HonestOutputsTest, ASourceCutShortFailsAndKeepsTheReadablePartUnderItsOwnName) {
  const std::string clip = Clip("clip.avi", 8.0);
  fs::resize_file(clip, fs::file_size(clip) * 3 / 10);
  const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", clip});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Fail  ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("the source ended at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 8.0 s (damaged or incomplete file)"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(Out("clip.mp4")));
  ASSERT_TRUE(fs::exists(Out("clip.incomplete.mp4"))) << r.out;
  EXPECT_NE(r.out.find(Out("clip.incomplete.mp4")), std::string::npos) << r.out;
  const MediaFacts kept = ReadBack(Out("clip.incomplete.mp4"));
  ASSERT_TRUE(kept.ok) << kept.error;
  ASSERT_NE(kept.Video(), nullptr);
  EXPECT_GT(kept.Video()->duration_s, 0.5);
  EXPECT_LT(kept.Video()->duration_s, 6.0);
  ExpectOnlyWholeOutputs();
}

// A source still being written while it is converted (a copy in progress): "Fail", never "Done".
TEST_F(HonestOutputsTest, ASourceStillBeingWrittenIsNoDoneJob) {
  const std::string whole = Clip("whole.avi", 20.0);
  const std::string growing = dir_ + "/in/growing.avi";
  std::string bytes = ReadTextFile(whole);
  const std::size_t first = bytes.size() / 2;
  std::ofstream(growing, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(first));
  CliProcess p({"convert", "-f", "iPhone (*.mp4)", "-o", dir_ + "/out", growing}, dir_ + "/stdout", dir_ + "/stderr");
  std::error_code ec;
  for (int i = 0; i < 6000 && p.Running() && !(fs::file_size(Out(".growing.mp4.part"), ec) > 0 && !ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The copy goes on while the conversion is held, so it lands inside the run.
  p.Signal(SIGSTOP);
  ASSERT_TRUE(p.Running()) << "the job ended before the copy went on";
  {
    std::ofstream rest(growing, std::ios::binary | std::ios::app);
    rest.write(bytes.data() + first, static_cast<std::streamsize>(bytes.size() - first));
  }
  p.Signal(SIGCONT);
  EXPECT_EQ(p.Wait(), 1) << p.Out() << p.Err();
  const std::string out = p.Out();
  EXPECT_EQ(out.rfind("Fail  ", 0), 0u) << out;
  EXPECT_NE(out.find("the source changed while it was read"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(Out("growing.mp4")));
  ExpectOnlyWholeOutputs();
}

// 600 small files at -j 8 with 64 open files allowed: every job ends Done.
TEST_F(HonestOutputsTest, ManySmallFilesUnderALowOpenFileLimitAllFinish) {
  tessivane::testing::MediaSpec spec;
  spec.path = dir_ + "/in/0.wav";
  spec.audio_codec = "pcm_s16le";
  spec.sample_rate = 8000;
  spec.channels = 1;
  spec.duration_s = 0.2;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  for (int i = 1; i < 600; ++i) fs::copy_file(spec.path, dir_ + "/in/" + std::to_string(i) + ".wav");
  const Result r =
      RunWith("ulimit -n 64; ", {"-f", "WAV - Waveform Audio (*.wav)", "-o", dir_ + "/out", "-j", "8", dir_ + "/in"});
  ASSERT_EQ(r.status, 0) << r.err << r.out.substr(0, 2000);
  EXPECT_EQ(r.out.find("Fail"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(Names(dir_ + "/out").size(), 600u);
  EXPECT_EQ(ReadBack(Out("599.wav")).ok, true);
}

// The same file twice, and again by another path: one job, and each repeat is reported as skipped.
TEST_F(HonestOutputsTest, TheSameFileGivenTwiceIsConvertedOnceAndReported) {
  const std::string clip = Clip("clip.avi", 0.5);
  const std::string other_path = dir_ + "/in/../in/clip.avi";
  fs::create_hard_link(clip, dir_ + "/in/link.avi");
  const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", clip, clip, other_path, dir_ + "/in/link.avi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Names(dir_ + "/out"), (std::set<std::string>{"clip.mp4"}));
  EXPECT_NE(r.err.find("skipped '" + other_path + "': the same file as '" + clip + "'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped '" + dir_ + "/in/link.avi'"), std::string::npos) << r.err;
  // The exact repeat is reported once, not once per repeat.
  const auto first = r.err.find("skipped '" + clip + "'");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("skipped '" + clip + "'", first + 1), std::string::npos) << r.err;
}

}  // namespace

namespace {

// With --overwrite the file already under the output's name stays until a job has a whole file to
// put in its place: a failing job leaves it as it was (empty or not), a finished one replaces it.
TEST_F(HonestOutputsTest, OverwritingReplacesAFileOnlyWithAWholeOutput) {
  const std::string cut = Clip("cut.avi", 4.0);
  fs::resize_file(cut, fs::file_size(cut) / 4);
  const std::string whole = Clip("whole.avi", 1.0);
  for (const std::string& old : {std::string("an older output"), std::string()}) {
    SCOPED_TRACE(old.empty() ? "empty" : "with content");
    std::ofstream(Out("cut.mp4"), std::ios::binary) << old;
    std::ofstream(Out("whole.mp4"), std::ios::binary) << old;
    const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "--overwrite", cut, whole});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(ReadTextFile(Out("cut.mp4")), old);
    ASSERT_TRUE(fs::exists(Out("cut.mp4")));
    const MediaFacts replaced = ReadBack(Out("whole.mp4"));
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_NE(replaced.Video(), nullptr);
    fs::remove(Out("cut.incomplete.mp4"));
  }
}

}  // namespace
