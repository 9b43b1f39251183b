// NewTask / SetTaskOutput: the option records applied to a task, in their order and with their
// "always" and "only if" rules, and the failures that come back as results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "component/ComponentTestSupport.h"
#include "component/FFmpegTask.h"
#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using componenttest::OutputPath;
using componenttest::SmallClip;
using componenttest::SmallOutput;

// Takes tasks from an input clip to an output file through one component and reads back the engine
// settings that result. NewTask opens the input and gives the task's index or -1, SetTaskOutput
// applies the output record to the task at that index, and Task gives access to the task for the
// checks. The libraries are loaded before each fixture test. Tests that run a table of cases on
// one component either empty the task list before each case or rely on the failed task not being
// kept.
class TaskSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    componenttest::LoadLibrariesOnce();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a component
    // without libraries.
    ASSERT_TRUE(c_.LoadLibraries("", true)) << c_.LastError();
  }
  // A task on the small clip; fails the test when it cannot be made.
  int NewClipTask() {
    const int index = c_.NewTask(SmallClip(), nullptr);
    // ASSERT macros return without a value and cannot stand in a function that returns int. The
    // check therefore only records the failure, and the caller's own ASSERT on the index ends the
    // test.
    EXPECT_GE(index, 0) << c_.LastError();
    return index;
  }
  TEngineComponent c_;
};

TEST_F(TaskSetupTest, NewTaskWithoutRecordOpensTheInputWithDefaults) {
  ASSERT_EQ(NewClipTask(), 0);
  TFFmpeg& task = c_.Task(0);
  EXPECT_EQ(task.Files.InputFileCount, 1);
  // The clip is open, yet the name is empty: without a caller's record the path is not stored in
  // the task's options.
  EXPECT_EQ(task.InputOptions.FileName, "");
  EXPECT_EQ(task.TaskIndex, 0);
  EXPECT_EQ(task.threads, 1);
}

TEST_F(TaskSetupTest, NewTaskWritesTheFileNameIntoAnEmptyRecord) {
  TInputOptions in;
  in.StartTime = 0;  // what the window passes: no start offset
  ASSERT_EQ(c_.NewTask(SmallClip(), &in), 0) << c_.LastError();
  // NewTask writes through the pointer, so the caller's own record changes along with the task's
  // options.
  EXPECT_EQ(in.FileName, SmallClip());
  EXPECT_EQ(c_.Task(0).InputOptions.FileName, SmallClip());
  EXPECT_EQ(c_.Task(0).ss, 0);
}

TEST_F(TaskSetupTest, ThreadsPropertyFeedsTheEngineSetting) {
  // Set before the task is made; without this call a new task has threads at 1.
  c_.SetThreads(3);
  ASSERT_EQ(NewClipTask(), 0);
  EXPECT_EQ(c_.Task(0).threads, 3);
}

TEST_F(TaskSetupTest, NewTaskFailuresComeBackAsMinusOneWithTheMessage) {
  const std::string missing = testing::TempPath("no_such_clip.avi");
  const struct {
    const char* what;
    std::string file;
    std::function<void(TInputOptions&)> fill;
    std::string message;
  } cases[] = {
      {"missing file", missing, [](TInputOptions&) {}, missing + ": no such file or directory"},
      {"refused option", SmallClip(), [](TInputOptions& o) { o.ExtraOptions = "threads=2"; }, "TODO: option - threads"},
      {"unknown format", SmallClip(), [](TInputOptions& o) { o.FileFormat = "nonesuch"; },
       "Unknown input format: nonesuch"},
  };
  for (const auto& k : cases) {
    // A new record for each case: a reused one would carry "threads=2" into the unknown format
    // case, which would then fail for the wrong reason.
    TInputOptions in;
    k.fill(in);
    EXPECT_EQ(c_.NewTask(k.file, &in), -1) << k.what;
    EXPECT_EQ(c_.LastError(), k.message) << k.what;
  }
  // None of the three failed tasks stays in the list, unlike a task whose SetTaskOutput fails.
  EXPECT_EQ(c_.TaskCount(), 0);
}

TEST(TaskSetupDeathTest, NewTaskBeforeTheLibrariesAreLoadedFails) {
  // The threadsafe style starts the test program afresh for the child, which runs this test from
  // its beginning up to the statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string clip = SmallClip();
  // The statement runs in a child process, so unloading the libraries there leaves them loaded for
  // the tests in the parent. The inner braces destroy the component before _exit, which runs no
  // destructors. Exit code 0 needs both the -1 and a message.
  EXPECT_EXIT(
      {
        medialib::UnloadMediaLibraries();
        bool refused = false;
        {
          TEngineComponent c;
          refused = c.NewTask(clip, nullptr) == -1 && !c.LastError().empty();
        }
        // _exit: the child skips the process-exit work (the libraries are gone).
        _exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Fields applied "always" override the same option given in ExtraOptions; fields applied "only
// if" leave an ExtraOptions value in place when their condition fails.
TEST_F(TaskSetupTest, ExtraOptionsComeFirstThenTheFieldsWithTheirRules) {
  // A row whose fill does nothing shows what the unchanged SmallOutput record does to the option
  // in extra.
  const struct {
    const char* what;
    const char* extra;
    std::function<void(TOutputOptions&)> fill;
    std::function<void(TFFmpeg&)> check;
  } cases[] = {
      {"vsync overridden by the default VideoSyncMethod", "vsync=0", [](TOutputOptions&) {},
       [](TFFmpeg& t) { EXPECT_EQ(t.vsync, -1); }},
      {"vsync from VideoSyncMethod", "vsync=0", [](TOutputOptions& o) { o.VideoSyncMethod = 1; },
       [](TFFmpeg& t) { EXPECT_EQ(t.vsync, 1); }},
      {"async overridden by AudioSyncMethod 0", "async=1", [](TOutputOptions&) {},
       [](TFFmpeg& t) { EXPECT_EQ(t.async, 0); }},
      {"copyts overridden by CopyTimestamp false", "copyts", [](TOutputOptions&) {},
       [](TFFmpeg& t) { EXPECT_EQ(t.copyts, 0); }},
      {"b survives VideoBitrate -1", "b=300000", [](TOutputOptions&) {},
       [](TFFmpeg& t) {
         // A failed ASSERT returns from this lambda only, which is enough to keep the next line
         // from using a null pointer.
         ASSERT_NE(t.OutputStreamSetup(0, 0), nullptr);
         EXPECT_EQ(t.OutputStreamSetup(0, 0)->Codec->bit_rate, 300000);
       }},
      {"VideoBitrate replaces b", "b=300000", [](TOutputOptions& o) { o.VideoBitrate = 500000; },
       [](TFFmpeg& t) {
         ASSERT_NE(t.OutputStreamSetup(0, 0), nullptr);
         EXPECT_EQ(t.OutputStreamSetup(0, 0)->Codec->bit_rate, 500000);
       }},
      {"vol survives AudioVolume -1", "vol=100", [](TOutputOptions&) {}, [](TFFmpeg& t) { EXPECT_EQ(t.vol, 100); }},
      {"AudioVolume replaces vol", "vol=100", [](TOutputOptions& o) { o.AudioVolume = 300; },
       [](TFFmpeg& t) { EXPECT_EQ(t.vol, 300); }},
      {"t survives Duration -1", "t=1.5", [](TOutputOptions&) {},
       [](TFFmpeg& t) {
         // The option is in seconds, t in microseconds and ExpectedDuration in milliseconds: 1.5
         // gives 1500000 and 1500.
         EXPECT_EQ(t.t, 1500000);
         EXPECT_EQ(t.ExpectedDuration, 1500);
       }},
      {"Duration replaces t", "t=1.5", [](TOutputOptions& o) { o.Duration = 700; },
       [](TFFmpeg& t) {
         // The Duration field is in milliseconds, so 700 becomes 700000 microseconds.
         EXPECT_EQ(t.t, 700000);
         EXPECT_EQ(t.ExpectedDuration, 700);
       }},
      {"GopSize", "", [](TOutputOptions& o) { o.GopSize = 12; },
       [](TFFmpeg& t) {
         ASSERT_NE(t.OutputStreamSetup(0, 0), nullptr);
         EXPECT_EQ(t.OutputStreamSetup(0, 0)->Codec->gop_size, 12);
       }},
      {"Year and Track", "", [](TOutputOptions& o) { o.Year = 2008, o.Track = 3; },
       [](TFFmpeg& t) {
         EXPECT_EQ(t.Year, 2008);
         EXPECT_EQ(t.Track, 3);
       }},
      {"empty Title keeps the title option; Author replaces author", "title=From Text\nauthor=Someone",
       [](TOutputOptions& o) { std::strcpy(o.Author, "Field Author"); },
       [](TFFmpeg& t) {
         EXPECT_EQ(t.title, "From Text");
         EXPECT_EQ(t.author, "Field Author");
       }},
  };
  for (const auto& k : cases) {
    // The check functions do not know their row, so the trace adds its name to their failures.
    SCOPED_TRACE(k.what);
    // Without this the next task would not get index 0, which the calls below use.
    c_.RemoveAllTasks();
    ASSERT_EQ(NewClipTask(), 0);
    TOutputOptions out = SmallOutput();
    out.ExtraOptions = k.extra;
    k.fill(out);
    ASSERT_TRUE(c_.SetTaskOutput(0, OutputPath(".avi"), &out)) << c_.LastError();
    k.check(c_.Task(0));
  }
}

TEST_F(TaskSetupTest, SetTaskOutputWritesTheFileNameIntoAnEmptyRecord) {
  ASSERT_EQ(NewClipTask(), 0);
  TOutputOptions out = SmallOutput();
  const std::string path = OutputPath(".avi");
  ASSERT_TRUE(c_.SetTaskOutput(0, path, &out)) << c_.LastError();
  EXPECT_EQ(out.FileName, path);
  EXPECT_EQ(c_.Task(0).OutputOptions.FileName, path);
  EXPECT_EQ(c_.Task(0).Files.OutputFileCount, 1);
}

TEST_F(TaskSetupTest, SetTaskOutputFailuresLeaveTheTaskInTheList) {
  const struct {
    const char* what;
    std::function<void(TOutputOptions&)> fill;
    std::string extension;
    // Only the start is compared, because the message for the unknown extension goes on after its
    // opening quote.
    std::string message_start;
  } cases[] = {
      {"three-letter AudioTag", [](TOutputOptions& o) { o.AudioTag = "abc"; }, ".avi",
       "audio tag parameter must be 4 chars"},
      {"five-letter VideoTag", [](TOutputOptions& o) { o.VideoTag = "XVIDX"; }, ".avi",
       "video tag parameter must be 4 chars"},
      {"odd frame size", [](TOutputOptions& o) { o.FrameSize = "161x120"; }, ".avi",
       "Frame size must be a multiple of 2"},
      {"refused ExtraOptions line", [](TOutputOptions& o) { o.ExtraOptions = "vbsf=x"; }, ".avi",
       "TODO: option - vbsf"},
      {"unknown extension", [](TOutputOptions&) {}, ".nonesuch", "Unable to find a suitable output format for '"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    c_.RemoveAllTasks();
    ASSERT_EQ(NewClipTask(), 0);
    TOutputOptions out = SmallOutput();
    k.fill(out);
    EXPECT_FALSE(c_.SetTaskOutput(0, OutputPath(k.extension), &out));
    // With position 0, rfind can match only at the very start, so any other message gives npos
    // instead of 0.
    EXPECT_EQ(c_.LastError().rfind(k.message_start, 0), 0u) << c_.LastError();
    EXPECT_EQ(c_.TaskCount(), 1);
  }
  // One task is left from the loop, so index 5 does not exist. A bad index throws, while the
  // failures above come back as false.
  EXPECT_THROW(c_.SetTaskOutput(5, OutputPath(".avi"), nullptr), std::out_of_range);
}

TEST_F(TaskSetupTest, RemoveAllTasksClearsLastError) {
  EXPECT_EQ(c_.NewTask(testing::TempPath("nothing_here.avi"), nullptr), -1);
  // Makes sure there is a message to clear; otherwise the last check would prove nothing.
  EXPECT_FALSE(c_.LastError().empty());
  c_.RemoveAllTasks();
  EXPECT_EQ(c_.LastError(), "");
}

TEST_F(TaskSetupTest, HookModeIsChosenFromTheRecord) {
  ASSERT_EQ(NewClipTask(), 0);
  TFFmpeg& task = c_.Task(0);
  // These direct settings are replaced by the record given to SetTaskOutput: the range ending at
  // 4000 ms, found below, is only in that record.
  task.OutputOptions.HookRanges = "5000-1000, 2000 - 3000";
  task.OutputOptions.BeforeHook = false;
  TOutputOptions out = SmallOutput();
  out.HookRanges = "5000-1000, 2000 - 3000,x-4000,6000-y";
  ASSERT_TRUE(c_.SetTaskOutput(0, OutputPath(".avi"), &out)) << c_.LastError();
  // Two of the four entries are dropped: "5000-1000" ends before it starts, and "6000-y" has no
  // readable end. The blanks around the dash in "2000 - 3000" do no harm.
  ASSERT_EQ(task.HookRanges.size(), 2u);
  // Sorted by end: the unreadable start counts as -1 ms.
  EXPECT_EQ(task.HookRanges[0].StartUs, 2000000);
  EXPECT_EQ(task.HookRanges[0].EndUs, 3000000);
  // Ordering by start would have put this range first, as -1000 is below 2000000.
  EXPECT_EQ(task.HookRanges[1].StartUs, -1000);
  EXPECT_EQ(task.HookRanges[1].EndUs, 4000000);
  EXPECT_FALSE(task.OnCustomHook);
  EXPECT_FALSE(task.OnBeforeHook);

  ASSERT_EQ(NewClipTask(), 1);
  // Starting from a whole new record keeps the earlier HookRanges text out of this case.
  out = SmallOutput();
  out.CustomHook = true;
  out.BeforeHook = true;
  out.HookRanges = "0-1000";
  ASSERT_TRUE(c_.SetTaskOutput(1, OutputPath(".avi"), &out)) << c_.LastError();
  // CustomHook wins over both other settings: BeforeHook is not installed, and "0-1000" leaves no
  // range.
  EXPECT_TRUE(c_.Task(1).OnCustomHook);
  EXPECT_FALSE(c_.Task(1).OnBeforeHook);
  EXPECT_TRUE(c_.Task(1).HookRanges.empty());

  ASSERT_EQ(NewClipTask(), 2);
  out = SmallOutput();
  out.BeforeHook = true;
  ASSERT_TRUE(c_.SetTaskOutput(2, OutputPath(".avi"), &out)) << c_.LastError();
  EXPECT_FALSE(c_.Task(2).OnCustomHook);
  EXPECT_TRUE(c_.Task(2).OnBeforeHook);
}

TEST_F(TaskSetupTest, TimestampZeroStampsNowAndNegativeLeavesTheDefault) {
  ASSERT_EQ(NewClipTask(), 0);
  TFFmpeg& task = c_.Task(0);
  task.OutputOptions.Timestamp = -1.0;
  // Called on the task directly, so the same task can take three Timestamp values in turn without
  // an output file.
  task.ApplyOutputOptions();
  EXPECT_EQ(task.timestamp, 0);

  const int64_t before = std::time(nullptr);
  task.OutputOptions.Timestamp = 0.0;
  task.ApplyOutputOptions();
  const int64_t after = std::time(nullptr);
  // The clock is read on both sides of the call, with a second to spare each way, so a tick in
  // between cannot fail the test.
  EXPECT_GE(task.timestamp, before - 1);
  EXPECT_LE(task.timestamp, after + 1);

  // The whole part counts days and .5 is half a day, hence noon. Only a value above zero is read
  // as a date.
  task.OutputOptions.Timestamp = 39797.5;  // 15 December 2008 12:00 local time
  task.ApplyOutputOptions();
  EXPECT_EQ(task.timestamp, static_cast<int64_t>(componenttest::LocalNoon15December2008()));
}

TEST_F(TaskSetupTest, TargetPresetsAndNorms) {
  const std::string ntsc = testing::FixturePath("mpeg4_ntsc.mp4");
  const struct {
    const char* what;
    int target, norm, default_norm;
    // A width of 0 marks a row that expects the input's size to stay.
    int width, height;
  } cases[] = {
      {"Target 4 applies no preset", 4, 1, 1, 0, 0},
      {"dvd with norm 7 detects NTSC from the input", 3, 7, 1, 720, 480},
      {"dvd with norm pal", 3, 1, 1, 720, 576},
      {"vcd with norm ntsc", 1, 2, 1, 352, 240},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    c_.RemoveAllTasks();
    ASSERT_EQ(c_.NewTask(ntsc, nullptr), 0) << c_.LastError();
    TFFmpeg& task = c_.Task(0);
    // Read before ApplyTargetOptions, which overwrites these same fields when a preset applies.
    const int input_width = task.FrameWidth;
    const int input_height = task.FrameHeight;
    task.OutputOptions.Target = k.target;
    task.OutputOptions.TargetNorm = k.norm;
    // The norm 7 row has default norm 1, yet expects 480 lines where norm 1 gives 576, so the
    // input decides and not the default.
    task.OutputOptions.TargetDefaultNorm = k.default_norm;
    task.ApplyTargetOptions();
    if (k.width == 0) {
      EXPECT_EQ(task.FrameWidth, input_width);
      EXPECT_EQ(task.FrameHeight, input_height);
      EXPECT_EQ(task.OutputFormat, nullptr);
    } else {
      EXPECT_EQ(task.FrameWidth, k.width);
      EXPECT_EQ(task.FrameHeight, k.height);
    }
  }
}

TEST_F(TaskSetupTest, DeletingTaskZeroRenumbersTheOthers) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NewClipTask(), i);
  std::vector<int> indices;
  // Set after the three tasks are made, so nothing logged while they open their clips lands in
  // indices.
  c_.OnLog = [&](int index, TLogLevel, const std::string&) { indices.push_back(index); };
  TFFmpeg* former1 = &c_.Task(1);
  TFFmpeg* former2 = &c_.Task(2);
  c_.DeleteTask(0);
  ASSERT_EQ(c_.TaskCount(), 2);
  // The same addresses at new positions show that deletion shifts the list without moving or
  // remaking the tasks, so references to the others stay valid.
  EXPECT_EQ(&c_.Task(0), former1);
  EXPECT_EQ(&c_.Task(1), former2);
  former1->DoLog(1, "one");
  former2->DoLog(1, "two");
  // Each task logs under its present index: the former 1 reports 0 and the former 2 reports 1.
  EXPECT_EQ(indices, (std::vector<int>{0, 1}));
}

TEST_F(TaskSetupTest, ParseOptionTextSplitsLinesAndKeepsBlanksInsideNamesAndValues) {
  ASSERT_EQ(NewClipTask(), 0);
  TFFmpeg& task = c_.Task(0);
  // CR LF, a lone CR and a lone LF each end a line, and blank lines are skipped. The first "="
  // ends the name, so "author=x=y" gives the value "x=y".
  task.ParseOptionText("  \r\ntitle=A = B\r\nauthor=x=y\rcomment=last\n\n  ");
  EXPECT_EQ(task.title, "A = B");
  EXPECT_EQ(task.author, "x=y");
  EXPECT_EQ(task.comment, "last");
  // A blank before "=" is part of the name: no option of that name exists, nothing changes.
  task.ParseOptionText("vsync =0");
  EXPECT_EQ(task.vsync, -1);
  // Unlike an unknown name, a refused option throws here. Lines before it stay applied, so vsync
  // keeps its 1.
  EXPECT_THROW(task.ParseOptionText("vsync=1\nabsf=x\nasync=1"), FFMpegException);
  EXPECT_EQ(task.vsync, 1);
  EXPECT_EQ(task.async, 0);  // parsing ended at the refused line
}

}  // namespace
}  // namespace tessivane
