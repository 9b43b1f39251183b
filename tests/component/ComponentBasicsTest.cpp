// Properties, the task list's numbering and the plain loop dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "component/ComponentTestSupport.h"
#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"

namespace tessivane {
namespace {

TEST(ComponentPropertiesTest, Defaults) {
  TEngineComponent c;
  EXPECT_EQ(c.LogLevel(), llInfo);
  EXPECT_EQ(c.ProgressInterval(), 500);
  EXPECT_EQ(c.ThreadPriority(), 3);
  EXPECT_EQ(c.Threads(), 1);
  EXPECT_EQ(c.Version(), "2.0b");
  EXPECT_EQ(c.About(), "");
  EXPECT_EQ(c.NextTaskIndex(), -1);
  EXPECT_EQ(c.MaxRunning(), 0);
  EXPECT_EQ(c.PendingCount(), 0);
  EXPECT_EQ(c.TerminatedCount(), 0);
  EXPECT_EQ(c.TaskCount(), 0);
  EXPECT_EQ(c.LastError(), "");
}

TEST(ComponentPropertiesTest, ProgressIntervalIsNeverBelow100) {
  const struct { int set, read; } cases[] = {{50, 100}, {-7, 100}, {100, 100}, {101, 101}, {1000, 1000}};
  TEngineComponent c;
  for (const auto& k : cases) {
    c.SetProgressInterval(k.set);
    EXPECT_EQ(c.ProgressInterval(), k.read) << k.set;
  }
}

TEST(ComponentPropertiesTest, SettersStoreTheirValues) {
  TEngineComponent c;
  c.SetLogLevel(llDebug);
  EXPECT_EQ(c.LogLevel(), llDebug);
  c.SetThreadPriority(1);
  EXPECT_EQ(c.ThreadPriority(), 1);
  c.SetThreads(4);
  EXPECT_EQ(c.Threads(), 4);
  c.SetThreads(-1);
  EXPECT_EQ(c.Threads(), 1);
  c.SetThreads(0);  // the engine's thread policy
  EXPECT_EQ(c.Threads(), kAutoThreads);
  c.SetAbout("text");
  EXPECT_EQ(c.About(), "text");
  EXPECT_THROW(c.Task(0), std::out_of_range);
  c.DeleteTask(3);  // outside the list: nothing happens
  EXPECT_EQ(c.TaskCount(), 0);
}

TEST(TaskListTest, AddingNumbersAndDeletingRenumbersDensely) {
  TFFmpegList list;
  std::vector<TFFmpeg*> tasks;
  for (int i = 0; i < 4; ++i) {
    auto task = std::make_unique<TFFmpeg>();
    EXPECT_EQ(task->TaskIndex, -1);
    tasks.push_back(task.get());
    EXPECT_EQ(list.Add(std::move(task)), i);
    EXPECT_EQ(tasks.back()->TaskIndex, i);
  }
  auto removed = list.Extract(1);
  ASSERT_EQ(removed.get(), tasks[1]);
  EXPECT_EQ(removed->TaskIndex, -1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(&list[0], tasks[0]);
  EXPECT_EQ(&list[1], tasks[2]);
  EXPECT_EQ(&list[2], tasks[3]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].TaskIndex, i);
  EXPECT_EQ(list.Extract(7), nullptr);
  EXPECT_NE(tasks[0]->TaskSerial, tasks[2]->TaskSerial);
}

TEST(TaskListTest, FindByThreadIdTakesTheFirstTaskThatHasNotEnded) {
  TFFmpegList list;
  for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TFFmpeg>());
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(list.FindByThreadId(self), nullptr);
  list[1].TaskThreadId = self;
  list[2].TaskThreadId = self;
  EXPECT_EQ(list.FindByThreadId(self), &list[1]);
  // A task that has ended keeps its thread id but no longer receives that thread's lines (tasks
  // run one after another on the same thread in the N <= 0 mode).
  list[1].Terminated = true;
  EXPECT_EQ(list.FindByThreadId(self), &list[2]);
  EXPECT_EQ(list.FindByThreadId(std::thread::id()), &list[0]);  // never started: no thread
}

// The engine of a task sees the task's stop flag, pause gate and pacing through its TaskControl.
TEST(TaskControlTest, TheEngineSeesTheTasksGate) {
  TFFmpeg task;
  TCustomFFmpeg& engine = task;
  EXPECT_FALSE(task.Running || task.Terminated || task.ExceptionRaised || task.Finished);
  EXPECT_FALSE(engine.StopRequested());
  task.Gate.SetProgressIntervalUs(250000);
  EXPECT_EQ(engine.ProgressIntervalUs(), 250000);

  // A paused run waits at its pause point until a stop is asked, which lets it go on.
  task.PauseTask();
  ASSERT_TRUE(task.TaskPaused());
  std::atomic<bool> passed{false};
  std::thread run([&] {
    engine.PausePoint();
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed.load());
  task.PrepareForDeletion();
  run.join();
  EXPECT_TRUE(passed.load());
  EXPECT_TRUE(engine.StopRequested());
}

TEST(LoopDispatcherTest, RunsCallbacksWhenDueInOrder) {
  TLoopDispatcher d;
  std::vector<int> ran;
  d.Post([&] { ran.push_back(2); }, 60);
  d.Post([&] { ran.push_back(1); }, 0);
  d.Post([&] { ran.push_back(3); }, 60);
  EXPECT_EQ(d.RunPending(), 1);  // only the undelayed one is due
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(d.RunUntil([&] { return ran.size() == 3; }, 10000));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(d.Empty());
  EXPECT_FALSE(d.RunUntil([] { return false; }, 10));
}

TEST(LoopDispatcherTest, CallbacksMayPostFurtherCallbacks) {
  TLoopDispatcher d;
  int count = 0;
  std::function<void()> step = [&] {
    if (++count < 3) d.Post(step, 5);
  };
  d.Post(step, 0);
  EXPECT_TRUE(d.RunUntil([&] { return count == 3; }, 10000));
}

TEST(DateTimeTest, WindowSystemDateTimeToUnixSeconds) {
  EXPECT_EQ(DateTimeToUnixSeconds(25569.0, 0), 0);
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5, 0), 43200);
  EXPECT_EQ(DateTimeToUnixSeconds(25570.0, -60), 86400 - 3600);  // local time one hour ahead of UTC
  // 15 December 2008 12:00:00 local time, against the C library's own conversion.
  EXPECT_EQ(DateTimeToUnixSeconds(39797.5, CurrentTimeZoneBias()),
            static_cast<int64_t>(componenttest::LocalNoon15December2008()));
  const double now = LocalDateTimeNow();
  const int64_t now_s = DateTimeToUnixSeconds(now, CurrentTimeZoneBias());
  EXPECT_LE(std::llabs(now_s - static_cast<int64_t>(std::time(nullptr))), 2);
}

}  // namespace
}  // namespace tessivane
