// Worker threads, batch bookkeeping, stop / pause / resume and event delivery of the component,
// on real conversions of small clips (outputs read back). These suites also run under
// ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/ComponentTestSupport.h"
#include "component/FFmpegTask.h"
#include "component/LogRouting.h"
#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using componenttest::EventRecorder;
using componenttest::OutputPath;
using componenttest::SmallClip;
using componenttest::SmallOutput;
using componenttest::Termination;

constexpr int kClipFrames1s = 25;
constexpr int kClipFrames4s = 100;

class ComponentThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    componenttest::LoadLibrariesOnce();
    ASSERT_TRUE(c_.LoadLibraries("", true)) << c_.LastError();
    c_.SetProgressInterval(100);
  }
  // Adds a task converting `input` into a new AVI; returns the output path.
  std::string AddTask(const std::string& input, TOutputOptions out = SmallOutput()) {
    const int index = c_.NewTask(input, nullptr);
    EXPECT_GE(index, 0) << c_.LastError();
    const std::string path = OutputPath(".avi");
    EXPECT_TRUE(c_.SetTaskOutput(index, path, &out)) << c_.LastError();
    return path;
  }
  // The video frame count of a converted file, read back by decoding it (-1 when unreadable).
  static int64_t FramesOf(const std::string& path) {
    const testing::MediaFacts facts = testing::ReadBack(path);
    if (!facts.ok || !facts.Video()) return -1;
    EXPECT_EQ(facts.Video()->decode_errors, 0) << path;
    return facts.Video()->frames_or_samples;
  }

  TEngineComponent c_;
};

TEST_F(ComponentThreadsTest, StartTasks1RunsThreeTasksStrictlyInOrder) {
  EventRecorder events(c_);
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) outputs.push_back(AddTask(SmallClip()));
  std::vector<int> order;  // task of every progress and termination event, in delivery order
  std::mutex order_mutex;
  auto record_progress = c_.OnProgress;
  c_.OnProgress = [&](int index, int frame, int fps, int ms, float q, float rate, int64_t size, int total) {
    {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back(index);
    }
    record_progress(index, frame, fps, ms, q, rate, size, total);
  };
  auto record_terminate = c_.OnTerminate;
  c_.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
    {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back(index);
    }
    record_terminate(index, finished, exception, message);
  };

  c_.StartTasks(1);
  // Only the first task has a thread right after the call.
  EXPECT_NE(c_.Task(0).TaskThreadId.load(), std::thread::id());
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();  // waits for the last worker

  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ends[i].index, i);
    EXPECT_TRUE(ends[i].finished);
    EXPECT_FALSE(ends[i].exception);
    EXPECT_EQ(ends[i].message, "");
    EXPECT_NE(ends[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ends[3].index, -1);
  EXPECT_TRUE(ends[3].finished);
  EXPECT_EQ(events.BatchEnds(), 1);
  // Strictly one after another: no event of a task before every event of the previous one.
  ASSERT_FALSE(order.empty());
  for (size_t i = 1; i + 1 < order.size(); ++i) EXPECT_LE(order[i - 1], order[i]) << "event " << i;
  for (const std::string& path : outputs) EXPECT_EQ(FramesOf(path), kClipFrames1s) << path;
}

TEST_F(ComponentThreadsTest, StartTasks3StartsTwoTasksAtOnceAndEndsTheBatchOnce) {
  EventRecorder events(c_);
  const std::string a = AddTask(SmallClip());
  const std::string b = AddTask(SmallClip());
  c_.SetProgressInterval(250);
  c_.SetLogLevel(llDebug);
  c_.StartTasks(3);
  c_.SetLogLevel(llInfo);
  // Each start hands the task the component's interval and verbosity (LogLevel - 1).
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c_.Task(i).ProgressIntervalUs(), 250000);
    EXPECT_EQ(c_.Task(i).v, 2);
  }
  EXPECT_NE(c_.Task(0).TaskThreadId.load(), std::thread::id());
  EXPECT_NE(c_.Task(1).TaskThreadId.load(), std::thread::id());
  EXPECT_NE(c_.Task(0).TaskThreadId.load(), c_.Task(1).TaskThreadId.load());
  EXPECT_EQ(c_.PendingCount(), 0);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();

  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends.back().index, -1);
  EXPECT_TRUE(ends.back().finished);
  EXPECT_FALSE(ends.back().exception);
  EXPECT_EQ(ends.back().message, "");
  EXPECT_EQ(events.BatchEnds(), 1);
  EXPECT_TRUE(ends[0].finished && ends[1].finished);
  EXPECT_NE(ends[0].index, ends[1].index);
  EXPECT_EQ(FramesOf(a), kClipFrames1s);
  EXPECT_EQ(FramesOf(b), kClipFrames1s);
}

// Forwards to a loop dispatcher and keeps the delays it was asked for.
class RecordingDispatcher : public TDispatcher {
 public:
  void Post(std::function<void()> f, int delay_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      delays.push_back(delay_ms);
    }
    loop.Post(std::move(f), delay_ms);
  }
  TLoopDispatcher loop;
  std::mutex mutex;
  std::vector<int> delays;
};

TEST_F(ComponentThreadsTest, StartTasks0RunsEachTaskOnTheCallersThread100msApart) {
  RecordingDispatcher dispatcher;
  c_.SetDispatcher(&dispatcher);
  EventRecorder events(c_);
  // Every task logs one library line from its first picture; all of them run on this thread.
  c_.OnCustomHook = [](int index, THookBitmap*, int frame, int64_t, bool& update, bool&) {
    update = false;
    if (frame == 1) ff::av_log(nullptr, AV_LOG_INFO, "picture of task %d\n", index);
  };
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) outputs.push_back(AddTask(SmallClip(), out));

  c_.StartTasks(0);
  // Nothing ran inside the call: the first start waits for the dispatcher.
  EXPECT_TRUE(events.Terminations().empty());
  EXPECT_EQ(c_.NextTaskIndex(), 1);
  EXPECT_EQ(c_.PendingCount(), 2);
  ASSERT_TRUE(dispatcher.loop.RunUntil([&] { return events.BatchEnds() > 0; }, 60000));

  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ends[i].index, i);
    EXPECT_TRUE(ends[i].finished);
    EXPECT_EQ(ends[i].thread, std::this_thread::get_id());
    EXPECT_EQ(c_.Task(i).TaskThreadId.load(), std::this_thread::get_id());
  }
  EXPECT_EQ(ends[3].index, -1);
  EXPECT_EQ(ends[3].thread, std::this_thread::get_id());
  // One delayed start per task, each 100 ms (the first after the call, the others after the
  // previous task's end).
  EXPECT_EQ(dispatcher.delays, (std::vector<int>{100, 100, 100}));
  // Library lines go to the task running now, not to an earlier one that ran on the same thread.
  int routed = 0;
  for (const auto& entry : events.Logs()) {
    for (int i = 0; i < 3; ++i) {
      if (entry.text == "picture of task " + std::to_string(i)) {
        EXPECT_EQ(entry.index, i);
        ++routed;
      }
    }
  }
  EXPECT_EQ(routed, 3);
  for (const std::string& path : outputs) EXPECT_EQ(FramesOf(path), kClipFrames1s);
  c_.SetDispatcher(nullptr);
}

TEST_F(ComponentThreadsTest, StopAllBeforeAnyStartReportsEveryTaskThenTheBatchEnd) {
  // Without StartTasks, and with StartTasks(0) before its first (delayed) start fell due.
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started);
    c_.RemoveAllTasks();
    EventRecorder events(c_);
    for (int i = 0; i < 3; ++i) AddTask(SmallClip());
    if (started) c_.StartTasks(0);  // the first start is only posted
    c_.StopAll();
    ASSERT_TRUE(events.WaitForBatchEnd());
    c_.DefaultDispatcher().RunPending();  // a posted start falling due now starts nothing
    c_.RemoveAllTasks();
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 4u);
    std::vector<bool> seen(3, false);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_GE(ends[i].index, 0);
      seen[ends[i].index] = true;
      EXPECT_FALSE(ends[i].finished);
      EXPECT_FALSE(ends[i].exception);
      EXPECT_EQ(ends[i].message, "");
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true));
    EXPECT_EQ(ends[3].index, -1);
    EXPECT_EQ(events.BatchEnds(), 1);
  }
}

// Holds a task's worker inside its custom hook at a given picture until the test lets it go.
// The hook runs without any of the component's locks, so the test can act on the component while
// the worker waits there.
class HookGate {
 public:
  explicit HookGate(int at_frame) : at_frame_(at_frame) {}
  void Attach(TEngineComponent& c) {
    c.OnCustomHook = [this](int, THookBitmap*, int frame, int64_t, bool& update, bool&) {
      update = false;
      std::unique_lock<std::mutex> lock(mutex_);
      ++calls_;
      if (frame != at_frame_) return;
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  const int at_frame_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
  int calls_ = 0;
};

TEST_F(ComponentThreadsTest, StopAllWhileRunningLeavesValidFilesAndReportsNotFinished) {
  EventRecorder events(c_);
  HookGate gate(10);
  gate.Attach(c_);
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  const std::string path = AddTask(SmallClip(4), out);
  const std::string pending = AddTask(SmallClip());
  c_.StartTasks(1);
  ASSERT_TRUE(gate.WaitReached());
  c_.StopAll();
  gate.Release();
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();

  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(ends[i].finished) << i;
    EXPECT_FALSE(ends[i].exception) << i;
  }
  EXPECT_EQ(ends[2].index, -1);
  // The stopped file is complete up to where it stopped: it reads back without errors.
  // The picture in flight when the stop arrived is not encoded any more.
  const int64_t frames = FramesOf(path);
  EXPECT_GE(frames, 9);
  EXPECT_LT(frames, kClipFrames4s);
  // The task that never started leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(pending));
}

// A run that is ending has cleared Running but not yet set Terminated. StopAll arriving in that
// instant must leave the task's end to its run instead of reporting it a second time.
TEST_F(ComponentThreadsTest, StopAllAsARunEndsReportsTheTaskOnce) {
  EventRecorder events(c_);
  AddTask(SmallClip());
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  ASSERT_EQ(events.Terminations().size(), 2u);
  TFFmpeg& task = c_.Task(0);
  ASSERT_FALSE(task.Running);
  task.Terminated = false;  // the instant between the two flag changes of the task's end
  c_.StopAll();
  c_.RemoveAllTasks();  // waits for every thread of the task
  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].index, 0);
  EXPECT_TRUE(ends[0].finished);
  EXPECT_EQ(ends[1].index, -1);
  EXPECT_EQ(events.BatchEnds(), 1);
}

TEST_F(ComponentThreadsTest, PauseAndResumeLoseAndDuplicateNoFrame) {
  EventRecorder events(c_);
  HookGate gate(20);
  gate.Attach(c_);
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  const std::string path = AddTask(SmallClip(4), out);
  c_.StartTasks(1);
  ASSERT_TRUE(gate.WaitReached());
  c_.PauseAll();
  gate.Release();
  // The worker halts at its next pause point; while it is halted the component stays usable
  // (no lock is held by the halted worker) and no further picture is handled.
  EXPECT_TRUE(c_.Task(0).TaskPaused());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int calls_while_paused = gate.Calls();
  c_.PauseAll();  // EventLock is free
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gate.Calls(), calls_while_paused);
  EXPECT_LE(calls_while_paused, 21);
  c_.ResumeAll();
  EXPECT_FALSE(c_.Task(0).TaskPaused());
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();

  ASSERT_EQ(events.Terminations().size(), 2u);
  EXPECT_TRUE(events.Terminations()[0].finished);
  EXPECT_EQ(gate.Calls(), kClipFrames4s);
  EXPECT_EQ(FramesOf(path), kClipFrames4s);
  // The same conversion without a pause gives the same file length.
  c_.OnCustomHook = nullptr;
  EventRecorder again(c_);
  const std::string reference = AddTask(SmallClip(4));
  c_.StartTasks(1);
  ASSERT_TRUE(again.WaitForBatchEnd());
  c_.RemoveAllTasks();
  EXPECT_EQ(FramesOf(reference), FramesOf(path));
}

TEST_F(ComponentThreadsTest, LibraryLinesFromAWorkerArriveWithItsTaskIndex) {
  EventRecorder events(c_);
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  c_.OnCustomHook = [](int, THookBitmap*, int frame, int64_t, bool& update, bool&) {
    update = false;
    if (frame == 3) ff::av_log(nullptr, AV_LOG_INFO, "line from the worker %d\n", frame);
  };
  AddTask(SmallClip());  // task 0 without hook
  AddTask(SmallClip(), out);
  c_.StartTasks(2);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();
  ff::av_log(nullptr, AV_LOG_INFO, "line from the test thread\n");
  int worker_lines = 0;
  int test_lines = 0;
  for (const auto& entry : events.Logs()) {
    if (entry.text == "line from the worker 3") {
      ++worker_lines;
      EXPECT_EQ(entry.index, 1);
    }
    if (entry.text == "line from the test thread") {
      ++test_lines;
      EXPECT_EQ(entry.index, -1);
    }
  }
  EXPECT_EQ(worker_lines, 1);
  EXPECT_EQ(test_lines, 1);
}

// A handler that calls into the libraries while an event is delivered (EventLock held) must not
// deadlock against the log receiver of another thread.
TEST_F(ComponentThreadsTest, LibraryLogFromInsideAnEventHandlerDoesNotDeadlock) {
  EventRecorder events(c_);
  std::atomic<int> calls{0};
  c_.OnProgress = [&](int, int, int, int, float, float, int64_t, int) {
    ++calls;
    ff::av_log(nullptr, AV_LOG_INFO, "from a progress handler\n");
  };
  for (int i = 0; i < 3; ++i) AddTask(SmallClip());
  std::atomic<bool> done{false};
  std::thread chatter([&] {
    while (!done) ff::av_log(nullptr, AV_LOG_INFO, "chatter\n");
  });
  c_.StartTasks(3);
  const bool ended = events.WaitForBatchEnd();
  done = true;
  chatter.join();
  c_.RemoveAllTasks();
  ASSERT_TRUE(ended);
  EXPECT_GE(calls.load(), 3);
}

TEST_F(ComponentThreadsTest, FailuresBecomeTheTaskEndWithOneFatalLogLine) {
  EventRecorder events(c_);
  // Task 0 has no output file: refused at its start. Task 1's encoder cannot open (its smallest
  // quantiser is above its largest), which fails inside the run.
  ASSERT_EQ(c_.NewTask(SmallClip(), nullptr), 0) << c_.LastError();
  TOutputOptions out = SmallOutput();
  out.ExtraOptions = "qmin=31\nqmax=2";
  AddTask(SmallClip(), out);
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();

  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].index, 0);
  EXPECT_FALSE(ends[0].finished);
  EXPECT_TRUE(ends[0].exception);
  EXPECT_EQ(ends[0].message, "Must supply at least one output file");
  EXPECT_EQ(ends[1].index, 1);
  EXPECT_FALSE(ends[1].finished);
  EXPECT_TRUE(ends[1].exception);
  EXPECT_FALSE(ends[1].message.empty());
  EXPECT_EQ(ends[2].index, -1);
  for (int task = 0; task < 2; ++task) {
    int fatal = 0;
    for (const auto& entry : events.Logs()) {
      if (entry.index == task && entry.level == llQuiet) {
        ++fatal;
        EXPECT_EQ(entry.text, ends[task].message);
      }
    }
    EXPECT_EQ(fatal, 1) << "task " << task;
  }
}

// An exception from an OnProgress handler inside a run ends that run as a failure; it never
// leaves the worker.
TEST_F(ComponentThreadsTest, ThrowingProgressHandlerFailsTheRun) {
  EventRecorder events(c_);
  c_.OnProgress = [](int, int, int, int, float, float, int64_t, int) { throw std::runtime_error("handler refused"); };
  AddTask(SmallClip());
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();
  const std::vector<Termination> ends = events.Terminations();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ends[0].finished);
  EXPECT_TRUE(ends[0].exception);
  // The reason comes first; what was written before it may be kept as a named incomplete part.
  EXPECT_EQ(ends[0].message.rfind("handler refused", 0), 0u) << ends[0].message;
}

TEST_F(ComponentThreadsTest, WorkersRunAtTheChosenPriority) {
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  c_.SetThreadPriority(1);
  std::atomic<int> seen{-100};
  EventRecorder ends(c_);
  c_.OnProgress = [&](int, int, int, int, float, float, int64_t, int) {
    seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  };
  AddTask(SmallClip());
  c_.StartTasks(1);
  ASSERT_TRUE(ends.WaitForBatchEnd());
  c_.RemoveAllTasks();
  EXPECT_EQ(seen.load(), std::max(base, 10));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), base);  // the caller's thread is untouched
}

TEST_F(ComponentThreadsTest, HundredTasksStartedStoppedAndRemovedInALoop) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EventRecorder events(c_);
    for (int i = 0; i < 10; ++i) AddTask(SmallClip());
    c_.StartTasks(round % 2 == 0 ? 1 : 3);
    c_.StopAll();
    c_.RemoveAllTasks();  // waits for every worker: every event has been delivered
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 11u);
    EXPECT_EQ(ends.back().index, -1);
    EXPECT_EQ(events.BatchEnds(), 1);
  }
}

TEST_F(ComponentThreadsTest, DestroyingTheComponentStopsAndWaitsForItsWorkers) {
  std::string path;
  std::atomic<int> events_after_destruction{0};
  std::atomic<bool> destroyed{false};
  HookGate gate(5);
  std::thread release;
  {
    TEngineComponent c;
    ASSERT_TRUE(c.LoadLibraries("", true));
    gate.Attach(c);
    c.OnTerminate = [&](int, bool, bool, const std::string&) {
      if (destroyed) ++events_after_destruction;
    };
    TOutputOptions out = SmallOutput();
    out.CustomHook = true;
    const int index = c.NewTask(SmallClip(4), nullptr);
    ASSERT_EQ(index, 0);
    path = OutputPath(".avi");
    ASSERT_TRUE(c.SetTaskOutput(index, path, &out)) << c.LastError();
    c.StartTasks(1);
    ASSERT_TRUE(gate.WaitReached());
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.Release();
    });
  }  // the destructor returns only after the worker has ended
  destroyed = true;
  release.join();
  EXPECT_EQ(events_after_destruction.load(), 0);
  const int64_t frames = FramesOf(path);
  EXPECT_GE(frames, 4);
  EXPECT_LT(frames, kClipFrames4s);
}

TEST_F(ComponentThreadsTest, DeleteTaskWhileRunningStopsItAndRenumbers) {
  EventRecorder events(c_);
  HookGate gate(5);
  gate.Attach(c_);
  const std::string first = AddTask(SmallClip());
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  const std::string second = AddTask(SmallClip(4), out);
  c_.StartTasks(2);
  ASSERT_TRUE(gate.WaitReached());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Release();
  });
  c_.DeleteTask(1);  // returns once the worker has ended
  release.join();
  ASSERT_EQ(c_.TaskCount(), 1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();
  EXPECT_EQ(FramesOf(first), kClipFrames1s);
  const int64_t frames = FramesOf(second);
  EXPECT_GE(frames, 4);
  EXPECT_LT(frames, kClipFrames4s);
}

// Deleting a task during a batch keeps the batch's bookkeeping in line with the shorter list:
// the batch still ends exactly once, after every remaining task has reported its end.
TEST_F(ComponentThreadsTest, DeleteTaskDuringABatchStillEndsItOnceAfterTheOthers) {
  // Until `count` ends of tasks (not the batch end) have arrived.
  auto wait_for_ends = [](const EventRecorder& events, size_t count) {
    for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
      size_t n = 0;
      for (const Termination& t : events.Terminations()) n += t.index >= 0;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  TOutputOptions held = SmallOutput();
  held.CustomHook = true;  // such a task waits in the gate at its 5th picture
  {
    SCOPED_TRACE("an ended task, two others running");
    EventRecorder events(c_);
    HookGate gate(5);
    gate.Attach(c_);
    AddTask(SmallClip());
    AddTask(SmallClip(), held);
    AddTask(SmallClip(), held);
    c_.StartTasks(3);
    ASSERT_TRUE(wait_for_ends(events, 1));
    c_.DeleteTask(0);
    gate.Release();
    ASSERT_TRUE(events.WaitForBatchEnd());
    c_.RemoveAllTasks();
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_EQ(ends[3].index, -1);
    EXPECT_EQ(events.BatchEnds(), 1);
  }
  {
    SCOPED_TRACE("a task still waiting for its start");
    EventRecorder events(c_);
    HookGate gate(5);
    gate.Attach(c_);
    AddTask(SmallClip(), held);
    AddTask(SmallClip());
    const std::string last = AddTask(SmallClip());
    c_.StartTasks(1);
    ASSERT_TRUE(gate.WaitReached());
    c_.DeleteTask(1);
    gate.Release();
    ASSERT_TRUE(events.WaitForBatchEnd());
    c_.RemoveAllTasks();
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].index, 0);
    EXPECT_EQ(ends[1].index, 1);  // the former task 2
    EXPECT_TRUE(ends[1].finished);
    EXPECT_EQ(ends[2].index, -1);
    EXPECT_EQ(FramesOf(last), kClipFrames1s);
  }
  {
    SCOPED_TRACE("a delayed start of the N <= 0 mode not yet due");
    EventRecorder events(c_);
    AddTask(SmallClip());
    const std::string second = AddTask(SmallClip());
    c_.StartTasks(0);
    c_.DeleteTask(0);  // its start is posted, not run
    ASSERT_TRUE(c_.DefaultDispatcher().RunUntil([&] { return events.BatchEnds() > 0; }, 60000));
    c_.RemoveAllTasks();
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].index, 0);  // the former task 1
    EXPECT_TRUE(ends[0].finished);
    EXPECT_EQ(ends[1].index, -1);
    EXPECT_EQ(FramesOf(second), kClipFrames1s);
  }
}

// A handler may delete the task it reports on, on that task's own thread (a worker, or the
// caller's thread in the N <= 0 mode): the thread is neither detached nor left running on a freed
// task, the task leaves the list at once and raises nothing more, and the batch still ends once.
TEST_F(ComponentThreadsTest, AHandlerDeletingItsOwnTaskOnItsThread) {
  for (const int n : {1, 2, 0}) {
    SCOPED_TRACE("its end, StartTasks(" + std::to_string(n) + ")");
    EventRecorder events(c_);
    std::vector<std::string> outputs;
    for (int i = 0; i < 3; ++i) outputs.push_back(AddTask(SmallClip()));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> deleted{false};
    std::atomic<bool> on_own_thread{false};
    auto record_terminate = c_.OnTerminate;
    c_.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
      record_terminate(index, finished, exception, message);
      if (index == 1 && !deleted.exchange(true)) {
        on_own_thread = (std::this_thread::get_id() != caller) == (n > 0);
        c_.DeleteTask(index);
      }
    };
    c_.StartTasks(n);
    if (n > 0) {
      ASSERT_TRUE(events.WaitForBatchEnd());
    } else {
      ASSERT_TRUE(c_.DefaultDispatcher().RunUntil([&] { return events.BatchEnds() > 0; }, 60000));
    }
    EXPECT_TRUE(on_own_thread);
    EXPECT_EQ(c_.TaskCount(), 2);
    c_.RemoveAllTasks();
    c_.OnTerminate = record_terminate;
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 4u);
    int finished = 0;
    for (size_t i = 0; i + 1 < ends.size(); ++i) finished += ends[i].index >= 0 && ends[i].finished;
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(ends[3].index, -1);
    EXPECT_EQ(events.BatchEnds(), 1);
    // Its output was complete before its end was reported, and stays.
    for (const std::string& path : outputs) EXPECT_EQ(FramesOf(path), kClipFrames1s) << path;
  }
  {
    SCOPED_TRACE("its custom hook, in the middle of its run");
    EventRecorder events(c_);
    const std::string first = AddTask(SmallClip());
    TOutputOptions out = SmallOutput();
    out.CustomHook = true;
    const std::string second = AddTask(SmallClip(4), out);
    std::atomic<bool> deleted{false};
    std::atomic<int> progress_at_deletion{-1};
    std::atomic<int> hooks_after_deletion{0};
    c_.OnCustomHook = [&](int index, THookBitmap*, int frame, int64_t, bool& update, bool&) {
      update = false;
      if (deleted) ++hooks_after_deletion;
      if (index == 1 && frame == 5 && !deleted) {
        progress_at_deletion = events.ProgressCount(1);
        c_.DeleteTask(index);
        deleted = true;
      }
    };
    c_.StartTasks(2);
    ASSERT_TRUE(events.WaitForBatchEnd());
    EXPECT_TRUE(deleted);
    EXPECT_EQ(c_.TaskCount(), 1);
    c_.RemoveAllTasks();  // frees the deleted task once its worker is done
    c_.OnCustomHook = nullptr;
    // Nothing of it after the hook that deleted it: no hook, no progress, no end of its own.
    EXPECT_EQ(hooks_after_deletion.load(), 0);
    EXPECT_EQ(events.ProgressCount(1), progress_at_deletion.load());
    const std::vector<Termination> ends = events.Terminations();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].index, 0);
    EXPECT_TRUE(ends[0].finished);
    EXPECT_EQ(ends[1].index, -1);
    EXPECT_EQ(FramesOf(first), kClipFrames1s);
    // Stopped early, as a task deleted from the caller's thread is: a shorter file that reads back.
    const int64_t frames = FramesOf(second);
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, kClipFrames4s);
  }
}

// Library lines reach the handlers after the LiveComponents lock is released: another thread can
// take it while a handler runs (register a component, log a line of its own).
TEST_F(ComponentThreadsTest, LibraryLinesAreDeliveredOutsideTheLiveComponentsLock) {
  EventRecorder events(c_);
  std::atomic<int> seen{0};
  std::atomic<int> lock_free{0};
  auto record_log = c_.OnLog;
  c_.OnLog = [&](int index, TLogLevel level, const std::string& text) {
    record_log(index, level, text);
    if (text != "line for the handler") return;
    ++seen;
    std::thread other([&] {
      std::unique_lock<std::recursive_mutex> lock(LiveComponentsLock(), std::try_to_lock);
      if (lock.owns_lock()) ++lock_free;
    });
    other.join();
  };
  // From this thread, and from a worker through a hook of a running task.
  ff::av_log(nullptr, AV_LOG_INFO, "line for the handler\n");
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  c_.OnCustomHook = [](int, THookBitmap*, int frame, int64_t, bool& update, bool&) {
    update = false;
    if (frame == 2) ff::av_log(nullptr, AV_LOG_INFO, "line for the handler\n");
  };
  AddTask(SmallClip(), out);
  c_.StartTasks(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  c_.RemoveAllTasks();
  c_.OnLog = record_log;
  EXPECT_EQ(seen.load(), 2);
  EXPECT_EQ(lock_free.load(), 2);
  int from_worker = 0;
  for (const auto& entry : events.Logs()) from_worker += entry.text == "line for the handler" && entry.index == 0;
  EXPECT_EQ(from_worker, 1);
}

// A pipelined run's picture step (its hooks) and its writer (its reports) run on stage threads
// of their own: the library lines logged there reach the task whose run started them, also with
// two tasks running at once.
TEST_F(ComponentThreadsTest, LibraryLinesOfAPipelinedRunsStageThreadsReachTheirTask) {
  EventRecorder events(c_);
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> line_threads;  // (task, thread that logged)
  c_.OnCustomHook = [&](int index, THookBitmap*, int frame, int64_t, bool& update, bool&) {
    update = false;
    // Slow enough that reports come while the run goes on (the last one is the run's thread's).
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    if (frame != 3) return;
    ff::av_log(nullptr, AV_LOG_INFO, "hook line of task %d\n", index);
    std::lock_guard<std::mutex> lock(mutex);
    line_threads.emplace_back(index, std::this_thread::get_id());
  };
  auto record_progress = c_.OnProgress;
  std::set<int> reported;
  c_.OnProgress = [&](int index, int frame, int fps, int duration, float quality, float rate, int64_t size,
                      int total) {
    record_progress(index, frame, fps, duration, quality, rate, size, total);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!reported.insert(index).second) return;
      line_threads.emplace_back(index, std::this_thread::get_id());
    }
    ff::av_log(nullptr, AV_LOG_INFO, "report line of task %d\n", index);
  };
  TOutputOptions out = SmallOutput();
  out.CustomHook = true;
  out.ExtraOptions = "pipeline=2";  // three stages: the hook runs on the picture stage's thread
  AddTask(SmallClip(4), out);
  AddTask(SmallClip(4), out);
  c_.StartTasks(2);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const std::thread::id run_threads[2] = {c_.Task(0).TaskThreadId.load(), c_.Task(1).TaskThreadId.load()};
  c_.RemoveAllTasks();
  c_.OnCustomHook = nullptr;
  c_.OnProgress = record_progress;

  ASSERT_EQ(line_threads.size(), 4u);  // a hook line and a report line per task
  for (const auto& [index, thread] : line_threads) {
    ASSERT_TRUE(index == 0 || index == 1) << index;
    EXPECT_NE(thread, run_threads[index]) << "logged on the run's own thread, not a stage thread";
  }
  int delivered = 0;
  for (const auto& entry : events.Logs()) {
    for (const char* kind : {"hook line of task ", "report line of task "}) {
      if (entry.text.rfind(kind, 0) != 0) continue;
      ++delivered;
      EXPECT_EQ(entry.text, kind + std::to_string(entry.index)) << "delivered to task " << entry.index;
    }
  }
  EXPECT_EQ(delivered, 4);
  for (const Termination& end : events.Terminations()) {
    if (end.index < 0) continue;
    EXPECT_TRUE(end.finished && !end.exception) << end.message;
  }
}

// A line copied out for a component is delivered to it even when that component is being
// destroyed meanwhile: the destruction waits for it instead of leaving it to a freed component.
TEST_F(ComponentThreadsTest, DestroyingAComponentWaitsForTheLinesCopiedOutForIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool in_first_handler = false;
  bool release = false;
  c_.OnLog = [&](int, TLogLevel, const std::string& text) {
    if (text != "line for both") return;
    std::unique_lock<std::mutex> lock(mutex);
    in_first_handler = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  std::vector<std::string> second_lines;  // outlives the second component
  auto second = std::make_unique<TEngineComponent>();
  second->OnLog = [&](int, TLogLevel, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    second_lines.push_back(text);
  };
  // The first component (registered first) holds the line on this thread while the second one is
  // destroyed on another.
  std::thread logger([] { ff::av_log(nullptr, AV_LOG_INFO, "line for both\n"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_first_handler; }));
  }
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    second.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(destroyed.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  logger.join();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  c_.OnLog = nullptr;
  EXPECT_EQ(second_lines, std::vector<std::string>{"line for both"});
}

// Threads(kAutoThreads): every task leaves its codec threads to the engine's policy, the tasks
// running at once sharing the usable cores; the policy's counts are what the run opened.
TEST_F(ComponentThreadsTest, AutomaticThreadsShareTheCoresAmongTheTasksRunningAtOnce) {
  c_.SetThreads(-2);
  EXPECT_EQ(c_.Threads(), 1);
  c_.SetThreads(kAutoThreads);
  EXPECT_EQ(c_.Threads(), kAutoThreads);
  EventRecorder events(c_);
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) outputs.push_back(AddTask(SmallClip()));
  c_.StartTasks(2);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const int share = CoresPerJob(UsableCores(), 2);
  for (int i = 0; i < 3; ++i) {
    const TFFmpeg& task = c_.Task(i);
    EXPECT_EQ(task.threads, kAutoThreads);
    EXPECT_EQ(task.ThreadCores, share) << "task " << i;
    const TJobThreads& used = task.RunCodecThreads;
    const int run_threads = RunThreadsOf(task.pipeline != 0);
    if (task.pipeline != 0 && used.Encoder == 1) {
      // A pipelined one-thread encoder: its picture and sound stages are light, the decoder takes
      // every core of the share but the encoding stage's and the reader's.
      EXPECT_LE(kLightPipelineCores + (used.Decoder > 1 ? used.Decoder : 0), std::max(share, run_threads));
    } else {
      EXPECT_LE(run_threads + (used.Decoder > 1 ? used.Decoder : 0) + (used.Encoder > 1 ? used.Encoder : 0),
                std::max(share, run_threads));
    }
    EXPECT_EQ(FramesOf(outputs[i]), kClipFrames1s);
  }
  c_.RemoveAllTasks();

  // One task at a time: it may use every core.
  EventRecorder second(c_);
  outputs = {AddTask(SmallClip()), AddTask(SmallClip())};
  c_.StartTasks(1);
  ASSERT_TRUE(second.WaitForBatchEnd());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(c_.Task(i).ThreadCores, UsableCores());
  c_.RemoveAllTasks();
}

}  // namespace
}  // namespace tessivane
