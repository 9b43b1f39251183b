// tessivane-cli convert without -j: the batch plan runs several jobs at once and starts the
// longest first. Seen through the --json events' order (starts and ends), never through timing.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

// While alive, this thread (and the processes it starts) runs on the first `count` of the cores it
// had; the old mask comes back at the end.
class PinnedCores {
 public:
  explicit PinnedCores(int count) {
    sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &set), ++taken;
    ok_ = CPU_COUNT(&set) == count && sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~PinnedCores() { sched_setaffinity(0, sizeof old_, &old_); }
  PinnedCores(const PinnedCores&) = delete;
  PinnedCores& operator=(const PinnedCores&) = delete;
  bool ok() const { return ok_; }

 private:
  cpu_set_t old_{};
  bool ok_ = false;
};

TEST(ConvertJobsAuto, TheDefaultRunsSeveralJobsAtOnceLongestFirst) {
  const std::string dir = tessivane::testing::TempPath("convert-jobs-auto");
  fs::remove_all(dir);
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  // Three short clips and a longer one, named so that it comes last in the files' order.
  std::vector<std::string> files;
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{
           {"a.mp4", 1.0}, {"b.mp4", 1.0}, {"c.mp4", 1.0}, {"d_long.mp4", 4.0}}) {
    tessivane::testing::MediaSpec spec;
    spec.path = dir + "/in/" + name;
    spec.video_codec = "libx264";
    spec.audio_codec = "aac";
    spec.fps_num = 30000;
    spec.fps_den = 1001;  // a camera's rate, not a clean one
    spec.duration_s = seconds;
    ASSERT_EQ(tessivane::testing::MakeMedia(spec), "") << name;
    files.push_back(spec.path);
  }

  // Two cores: the plan runs two jobs at once, one core each, the long one among the first two.
  PinnedCores pinned(2);
  if (!pinned.ok()) GTEST_SKIP() << "fewer than 2 usable cores";
  std::vector<std::string> args = {"convert", "-f", "iPhone (*.mp4)", "-o", dir + "/out", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  tessivane::testing::CliProcess p(args, dir + "/stdout", dir + "/stderr");
  ASSERT_EQ(p.Wait(), 0) << p.Err();

  std::istringstream lines(p.Out());
  std::string line;
  std::vector<std::string> started;
  int running = 0, most_running = 0, done = 0;
  while (std::getline(lines, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    const std::string kind = event.value("event", "");
    if (kind == "start") {
      started.push_back(event.value("file", ""));
      most_running = std::max(most_running, ++running);
    } else if (kind == "done" || kind == "fail" || kind == "abort") {
      EXPECT_EQ(kind, "done") << line;
      --running;
      ++done;
    }
  }
  EXPECT_EQ(done, 4);
  ASSERT_EQ(started.size(), 4u) << p.Out();
  // Two jobs had started before either ended: they ran at once.
  EXPECT_GE(most_running, 2) << p.Out();
  // The longest file is listed last but is one of the two the batch starts with.
  EXPECT_TRUE(started[0] == files[3] || started[1] == files[3]) << p.Out();
  for (const std::string name : {"a.mp4", "b.mp4", "c.mp4", "d_long.mp4"}) {
    SCOPED_TRACE(name);
    const MediaFacts facts = ReadBack(dir + "/out/" + name);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_TRUE(facts.Video());
    EXPECT_EQ(facts.Video()->width, 480);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
    EXPECT_NEAR(facts.Video()->duration_s, name == "d_long.mp4" ? 4.0 : 1.0, 0.15);
  }
  fs::remove_all(dir);
}

// The longest file starts first, but the outputs are named in the files' order: of two sources
// named alike, the first listed gets the plain name.
TEST(ConvertJobsAuto, OutputsAreNamedInTheFilesOrder) {
  const std::string dir = tessivane::testing::TempPath("convert-jobs-auto-names");
  fs::remove_all(dir);
  fs::create_directories(dir + "/in/a");
  fs::create_directories(dir + "/in/b");
  fs::create_directories(dir + "/out");
  std::vector<std::string> files;
  for (const auto& [folder, seconds] : std::vector<std::pair<std::string, double>>{{"a", 1.0}, {"b", 3.0}}) {
    tessivane::testing::MediaSpec spec;
    spec.path = dir + "/in/" + folder + "/clip.mp4";
    spec.video_codec = "libx264";
    spec.audio_codec = "aac";
    spec.duration_s = seconds;
    ASSERT_EQ(tessivane::testing::MakeMedia(spec), "") << folder;
    files.push_back(spec.path);
  }
  // One core: one job at a time, so the start order is the plan's alone.
  PinnedCores pinned(1);
  ASSERT_TRUE(pinned.ok());
  std::vector<std::string> args = {"convert", "-f", "iPhone (*.mp4)", "-o", dir + "/out", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  tessivane::testing::CliProcess p(args, dir + "/stdout", dir + "/stderr");
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  std::istringstream lines(p.Out());
  std::string line;
  std::vector<std::string> started;
  std::map<std::string, std::string> output_of;
  while (std::getline(lines, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    if (event.value("event", "") == "start") started.push_back(event.value("file", ""));
    if (event.value("event", "") == "done") output_of[event.value("file", "")] = event.value("output", "");
  }
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.front(), files[1]) << "the longer file starts first";
  EXPECT_EQ(output_of[files[0]], dir + "/out/clip.mp4");
  EXPECT_EQ(output_of[files[1]], dir + "/out/clip-1.mp4");
  const MediaFacts first = ReadBack(dir + "/out/clip.mp4");
  const MediaFacts second = ReadBack(dir + "/out/clip-1.mp4");
  ASSERT_TRUE(first.ok && first.Video()) << first.error;
  ASSERT_TRUE(second.ok && second.Video()) << second.error;
  EXPECT_NEAR(first.Video()->duration_s, 1.0, 0.15);
  EXPECT_NEAR(second.Video()->duration_s, 3.0, 0.15);
  fs::remove_all(dir);
}

}  // namespace
