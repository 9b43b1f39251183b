// The hook modes a task's output record chooses (custom hook, before-hook, hook ranges), driven
// through the engine component on its worker thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HookTestSupport.h"
#include "component/EngineComponent.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

// Links the test thread to the component's worker: OnTerminate records results under the mutex,
// and Run waits on the condition variable until the batch has ended.
class ComponentHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RequireLibraries();
    ASSERT_TRUE(component.LoadLibraries("", true)) << component.LastError();
    component.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
      std::lock_guard lock(mutex);
      // Index -1 reports the end of the batch, other indexes the end of a task. Only the batch end
      // wakes Run, which then reads the task result stored earlier.
      if (index == -1) {
        batch_ended = true;
        changed.notify_all();
      } else {
        task_finished = finished && !exception;
        task_message = message;
      }
    };
  }
  void TearDown() override {
    component.StopAll();
    component.RemoveAllTasks();
  }

  // One task from SmallSource to `output` with `options`, run on a worker thread to its end.
  void Run(TOutputOptions options, const std::string& output) {
    // A lossless codec, so that a picture no hook changed can be compared exactly with the source.
    // It replaces the caller's choice.
    options.VideoCodec = "ffv1";
    const int index = component.NewTask(hooktest::SmallSource(), nullptr);
    // A failing ASSERT returns from Run only; the calling test goes on to its own checks.
    ASSERT_EQ(index, 0) << component.LastError();
    ASSERT_TRUE(component.SetTaskOutput(index, output, &options)) << component.LastError();
    component.StartTasks(1);
    std::unique_lock lock(mutex);
    // The predicate also covers a batch that ended before the wait began. batch_ended is not
    // reset, so a fixture serves one Run.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [this] { return batch_ended; }));
    EXPECT_TRUE(task_finished) << task_message;
  }

  TEngineComponent component;
  std::mutex mutex;
  std::condition_variable changed;
  bool batch_ended = false;
  bool task_finished = false;
  std::string task_message;
};

TEST_F(ComponentHooksTest, CustomHookEventSeesEveryPictureWithTheTaskIndex) {
  std::vector<int> numbers;
  std::vector<int> indexes;
  std::vector<int64_t> times;
  // The vectors need no lock of their own: the test reads them only after Run has seen the batch
  // end under the mutex.
  component.OnCustomHook = [&](int index, THookBitmap* bitmap, int number, int64_t pts, bool& update, bool& stop) {
    indexes.push_back(index);
    numbers.push_back(number);
    times.push_back(pts);
    std::fill(bitmap->Pixels.begin(), bitmap->Pixels.end(), 0xFF);  // white
    // Numbers count from 1, so pictures 1 to 5 are written back, which are frames 0 to 4 of the
    // output. The stop at 20 ends the 25-picture source early.
    update = number <= 5;
    stop = number == 20;
  };
  TOutputOptions options;
  options.CustomHook = true;
  options.BeforeHook = true;  // the custom hook wins
  const std::string output = testing::TempPath("hooks_component_custom.mkv");
  Run(options, output);
  ASSERT_EQ(numbers.size(), 20u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(indexes[i], 0);
    EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
    EXPECT_EQ(times[i], static_cast<int64_t>(i) * 40000);
  }
  // Written back only while AUpdate stayed true.
  int w = 0, h = 0;
  // Frame 4 is the last one painted white, frame 5 the first that must equal the source.
  EXPECT_GT(testing::DecodeFrameGray(output, 4, &w, &h)[100], 230);
  EXPECT_EQ(testing::DecodeFrameGray(output, 5, &w, &h), testing::DecodeFrameGray(hooktest::SmallSource(), 5, &w, &h));
}

TEST_F(ComponentHooksTest, BeforeHookEventChoosesThePicturesTheModulesSee) {
  hooktest::ProbeModule probe;
  std::vector<int64_t> asked;
  component.OnBeforeHook = [&](int index, int64_t pts, THookAction& action) {
    EXPECT_EQ(index, 0);
    asked.push_back(pts);
    // Pictures are 40000 apart, so 0 to 9 (up to 360000) are ignored and 10 to 24 remain: 15
    // calls, the first at 400000.
    action = pts < 400000 ? haIgnore : haContinue;
  };
  TOutputOptions options;
  options.BeforeHook = true;
  options.HookRanges = "0-100";  // not used with the before-hook
  options.ExtraOptions = std::string("vhook=") + TESSIVANE_PROBE_MODULE;
  Run(options, testing::TempPath("hooks_component_before.mkv"));
  EXPECT_EQ(asked.size(), 25u);
  ASSERT_EQ(probe.process_calls(), 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(probe.pts(i), 400000 + i * 40000);
}

TEST_F(ComponentHooksTest, HookRangesChooseThePicturesTheModulesSee) {
  hooktest::ProbeModule probe;
  TOutputOptions options;
  // Ranges are in milliseconds, picture times in microseconds, and the order given does not
  // matter. Both ends count: 200-400 takes six pictures including 200000 and 400000, and 600-700
  // takes three, as the next would be at 720000.
  options.HookRanges = "600-700, 200-400";
  options.ExtraOptions = std::string("vhook=") + TESSIVANE_PROBE_MODULE;
  Run(options, testing::TempPath("hooks_component_ranges.mkv"));
  const std::vector<int64_t> expected = {200000, 240000, 280000, 320000, 360000, 400000, 600000, 640000, 680000};
  ASSERT_EQ(probe.process_calls(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(probe.pts(static_cast<int>(i)), expected[i]);
}

}  // namespace
}  // namespace tessivane
