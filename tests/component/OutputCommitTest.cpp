// The life of a task's output file: its temporary name, what a task that never runs leaves, the
// rename after a finished run, and the texts of the length check and of a library's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>
#include <fstream>
#include <string>

#include "component/ComponentTestSupport.h"
#include "component/FFmpegTask.h"
#include "component/OutputCommit.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

namespace fs = std::filesystem;
using componenttest::EventRecorder;
using componenttest::OutputPath;
using componenttest::SmallClip;
using componenttest::SmallOutput;

TEST(OutputNamesTest, TemporaryAndIncompleteNames) {
  EXPECT_EQ(PartialOutputPath("/out/clip.mp4"), "/out/.clip.mp4.part");
  EXPECT_EQ(PartialOutputPath("clip.mp4"), ".clip.mp4.part");
  // A name near the 255-byte limit still gets a temporary name that fits, one of its own.
  const std::string long_a = std::string(240, 'a') + "1.mp4", long_b = std::string(240, 'a') + "2.mp4";
  const std::string temp_a = PartialOutputPath("/out/" + long_a), temp_b = PartialOutputPath("/out/" + long_b);
  EXPECT_LE(temp_a.size() - 5, 255u);
  EXPECT_NE(temp_a, temp_b);
  EXPECT_TRUE(IsPartialOutputName(temp_a.substr(5)));
  EXPECT_TRUE(IsPartialOutputName(".clip.mp4.part"));
  EXPECT_FALSE(IsPartialOutputName("clip.mp4.part"));
  EXPECT_FALSE(IsPartialOutputName(".part"));
  EXPECT_FALSE(IsPartialOutputName(".clip.mp4"));

  const std::string dir = testing::TempPath("incomplete-names");
  fs::remove_all(dir);  // a fresh folder, so the first name is free on every run
  fs::create_directories(dir);
  EXPECT_EQ(IncompleteOutputPath(dir + "/clip.mp4"), dir + "/clip.incomplete.mp4");
  std::ofstream(dir + "/clip.incomplete.mp4") << "x";
  EXPECT_EQ(IncompleteOutputPath(dir + "/clip.mp4"), dir + "/clip.incomplete-1.mp4");
  EXPECT_EQ(IncompleteOutputPath(dir + "/noext"), dir + "/noext.incomplete");
}

TEST(OutputNamesTest, OnlyPlainFilesAreStaged) {
  const std::string dir = testing::TempPath("stage-names");
  fs::create_directories(dir);
  EXPECT_TRUE(CanStageOutput(dir + "/clip.mp4"));
  EXPECT_FALSE(CanStageOutput("rtp://127.0.0.1:5004"));
  EXPECT_FALSE(CanStageOutput("pipe:1"));
  EXPECT_FALSE(CanStageOutput("/dev/null"));
  EXPECT_FALSE(CanStageOutput(dir + "/missing-folder/clip.mp4"));
  EXPECT_FALSE(CanStageOutput(""));
}

TEST(OutputLengthTest, ShortOutputsAreNamedWithinTwoPercentOrHalfASecond) {
  struct Case {
    int64_t length_us, expected_us;
    bool source;
    const char* text;
  } cases[] = {
      {60000000, 60000000, true, ""},
      {58900000, 60000000, true, ""},  // 2 % of 60 s is 1.2 s
      {58700000, 60000000, false, "the output holds 58.7 s of 60.0 s"},
      {1600000, 8000000, true, "the source ended at 1.6 s of 8.0 s (damaged or incomplete file)"},
      {1600000, 2000000, true, ""},  // within 0.5 s
      {1400000, 2000000, false, "the output holds 1.4 s of 2.0 s"},
      {-1, 2000000, false, "the output holds 0.0 s of 2.0 s"},
      {100, -1, true, ""},  // nothing to compare with
      {90000000, 60000000, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LengthMismatchText(c.length_us, c.expected_us, c.source), c.text);
}

TEST(OutputLengthTest, ALengthNoStreamSupportsIsNamedImplausibleInsteadOfQuoted) {
  // 2^31 - 1 frames at 25 fps declared by a damaged header.
  EXPECT_EQ(LengthMismatchText(500000, 85899345880000, true, true),
            "the source ended at 0.5 s of an implausible declared length (damaged or incomplete file)");
  EXPECT_EQ(LengthMismatchText(500000, 85899345880000, true, false),
            "the source ended at 0.5 s of 85899345.9 s (damaged or incomplete file)");
  EXPECT_EQ(LengthMismatchText(60000000, 60000000, true, true), "");
  // What the output lost is said the same way whatever the source declares.
  EXPECT_EQ(LengthMismatchText(1400000, 2000000, false, true), "the output holds 1.4 s of 2.0 s");
}

class OutputCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    componenttest::LoadLibrariesOnce();
    ASSERT_TRUE(c_.LoadLibraries("", true)) << c_.LastError();
  }
  TEngineComponent c_;
};

// A task that is set up but never runs leaves nothing on disk, under either name.
TEST_F(OutputCommitTest, ATaskThatNeverRunsLeavesNoFile) {
  EventRecorder events(c_);  // the ends of stopped tasks are reported from threads of their own
  for (const bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stopped before its start" : "deleted");
    const std::string out = OutputPath(".avi");
    const int index = c_.NewTask(SmallClip(), nullptr);
    ASSERT_GE(index, 0) << c_.LastError();
    TOutputOptions options = SmallOutput();
    ASSERT_TRUE(c_.SetTaskOutput(index, out, &options)) << c_.LastError();
    EXPECT_FALSE(fs::exists(out)) << "created under its final name before any work";
    EXPECT_TRUE(fs::exists(PartialOutputPath(out)));
    if (stop_first) c_.StopAll();
    c_.RemoveAllTasks();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(PartialOutputPath(out)));
  }
}

// A finished run: the file is under its own name, whole, and the temporary one is gone.
TEST_F(OutputCommitTest, AFinishedRunIsRenamedOntoItsName) {
  EventRecorder events(c_);
  const std::string out = OutputPath(".avi");
  const int index = c_.NewTask(SmallClip(), nullptr);
  TOutputOptions options = SmallOutput();
  ASSERT_TRUE(c_.SetTaskOutput(index, out, &options)) << c_.LastError();
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const auto ends = events.Terminations();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].finished);
  EXPECT_FALSE(ends[0].exception) << ends[0].message;
  EXPECT_FALSE(fs::exists(PartialOutputPath(out)));
  const testing::MediaFacts facts = testing::ReadBack(out);
  ASSERT_TRUE(facts.ok) << facts.error;
  EXPECT_NEAR(facts.Video()->duration_s, 1.0, 0.1);
}

// A codec the libraries refuse to open: the engine's message, then the library's own reason.
TEST_F(OutputCommitTest, ALibrarysRefusalIsCarriedIntoTheReason) {
  EventRecorder events(c_);
  const std::string out = OutputPath(".avi");
  const int index = c_.NewTask(SmallClip(), nullptr);
  TOutputOptions options = SmallOutput();
  // The encoder refuses a smallest quantiser above its largest (its own log line says so).
  options.ExtraOptions = "qmin=31\nqmax=2";
  ASSERT_TRUE(c_.SetTaskOutput(index, out, &options)) << c_.LastError();
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const auto ends = events.Terminations();
  ASSERT_EQ(ends.size(), 2u);
  ASSERT_TRUE(ends[0].exception);
  EXPECT_EQ(ends[0].message.rfind("Error while opening codec for output stream #0.0 - maybe incorrect parameters", 0),
            0u)
      << ends[0].message;
  EXPECT_NE(ends[0].message.find(": qmin and or qmax are invalid"), std::string::npos) << ends[0].message;
  EXPECT_EQ(ends[0].message.find("[mpeg4 @"), std::string::npos) << ends[0].message;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(PartialOutputPath(out)));
}

// The task's outcome record says what became of its output without anyone reading the file
// again, and its start is reported before its first progress report: a finished run, a run the
// libraries refuse, and a task that never starts.
TEST_F(OutputCommitTest, TheOutcomeRecordAndTheStartEventTellWhatHappened) {
  std::mutex mutex;
  std::vector<std::string> order;  // "start N" / "progress N" / "end N", in the order raised
  std::vector<TFFmpeg::TTaskOutcome> outcomes(3);
  EventRecorder events(c_);
  c_.OnStart = [&](int index) {
    std::lock_guard lock(mutex);
    order.push_back("start " + std::to_string(index));
  };
  c_.OnProgress = [&](int index, int, int, int, float, float, int64_t, int) {
    std::lock_guard lock(mutex);
    const std::string entry = "progress " + std::to_string(index);
    if (std::find(order.begin(), order.end(), entry) == order.end()) order.push_back(entry);
  };
  const TTerminateEvent recorded = c_.OnTerminate;
  c_.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
    if (index >= 0) {
      std::lock_guard lock(mutex);
      outcomes[index] = c_.Task(index).Outcome;
      order.push_back("end " + std::to_string(index));
    }
    recorded(index, finished, exception, message);
  };
  const std::string good = OutputPath(".avi"), refused = OutputPath(".avi"), never = OutputPath(".avi");
  TOutputOptions options = SmallOutput();
  ASSERT_EQ(c_.NewTask(SmallClip(), nullptr), 0);
  ASSERT_TRUE(c_.SetTaskOutput(0, good, &options)) << c_.LastError();
  TOutputOptions bad = SmallOutput();
  bad.ExtraOptions = "qmin=31\nqmax=2";
  ASSERT_EQ(c_.NewTask(SmallClip(), nullptr), 1);
  ASSERT_TRUE(c_.SetTaskOutput(1, refused, &bad)) << c_.LastError();
  // A task without an output is refused at its start: it never begins its run.
  ASSERT_EQ(c_.NewTask(SmallClip(), nullptr), 2);
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.OnStart = nullptr;
  c_.OnProgress = nullptr;

  const TFFmpeg::TTaskOutcome& done = outcomes[0];
  EXPECT_TRUE(done.Started);
  EXPECT_TRUE(done.Finished);
  EXPECT_FALSE(done.Failed) << done.Message;
  EXPECT_TRUE(done.OutputWritten);
  EXPECT_NEAR(done.OutputLengthUs / 1e6, testing::ReadBack(good).Video()->duration_s, 0.05);
  ASSERT_EQ(done.Streams.size(), 2u);
  EXPECT_EQ(done.Streams[0].Kind, AVMEDIA_TYPE_VIDEO);
  EXPECT_FALSE(done.Streams[0].Copied);

  const TFFmpeg::TTaskOutcome& failed = outcomes[1];
  EXPECT_TRUE(failed.Started);
  EXPECT_TRUE(failed.Failed);
  EXPECT_FALSE(failed.Finished);
  EXPECT_FALSE(failed.OutputWritten);
  EXPECT_NE(failed.Message.find("qmin and or qmax are invalid"), std::string::npos) << failed.Message;
  EXPECT_FALSE(fs::exists(refused));

  const TFFmpeg::TTaskOutcome& refusal = outcomes[2];
  EXPECT_FALSE(refusal.Started);
  EXPECT_TRUE(refusal.Failed);
  EXPECT_EQ(refusal.Message, "Must supply at least one output file");
  EXPECT_FALSE(refusal.OutputWritten);

  std::lock_guard lock(mutex);
  const auto at = [&](const std::string& entry) {
    return std::find(order.begin(), order.end(), entry) - order.begin();
  };
  EXPECT_LT(at("start 0"), at("progress 0"));
  EXPECT_LT(at("progress 0"), at("end 0"));
  EXPECT_LT(at("end 0"), at("start 1"));
  EXPECT_LT(at("start 1"), at("end 1"));
  EXPECT_EQ(at("start 2"), static_cast<long>(order.size())) << "a refused task reported a start";
  EXPECT_LT(at("end 2"), static_cast<long>(order.size()));
}

}  // namespace
}  // namespace tessivane
