// Batch scaling of the engine component: the same 8 conversions (20 s 720p clips with the iPhone
// options) once with StartTasks(1), one task after another, and once with StartTasks(8), all at
// once, in one run. Prints a Markdown section with the ratio, the core count and the command.
//
//   component_batch_bench [--seconds S] [--clips N] [--work DIR]
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/EngineComponent.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// The iPhone preset as the window builds it for a 16:9 source: MPEG-4 480x320 at 1200 kbit/s,
// AAC ("libfaac") 80 kbit/s 44100 Hz stereo, volume 100 %.
tessivane::TOutputOptions IphoneOptions() {
  tessivane::TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.AudioCodec = "libfaac";
  o.FrameSize = "480x320";
  o.VideoBitrate = 1200000;
  o.AudioBitrate = 80000;
  o.AudioSampleRate = 44100;
  o.AudioChannels = 2;
  o.AudioVolume = 255;
  o.AspectRatio = "1.7778";
  return o;
}

// wall_s runs from StartTasks to the end of the batch; finished counts the tasks that ended
// without an exception, which main compares with the number of clips.
struct BatchResult {
  double wall_s = 0;
  int finished = 0;
};

// Sets up one task per input on a component of its own, starts them with at most max_running at a
// time and blocks until the batch has ended. Library loading and task setup happen before the
// clock starts, so they stay out of the wall time. A setup error ends the process, while a task
// that fails during the run only lowers the finished count.
BatchResult RunBatch(const std::vector<std::string>& inputs, const std::string& out_dir, int max_running) {
  tessivane::TEngineComponent component;
  if (!component.LoadLibraries("", true)) {
    std::fprintf(stderr, "%s\n", component.LastError().c_str());
    std::exit(1);
  }
  // The callback below captures these locals by reference, so this function must not return before
  // the batch has ended.
  std::mutex mutex;
  std::condition_variable ended;
  bool batch_ended = false;
  int finished = 0;
  component.OnTerminate = [&](int index, bool a_finished, bool exception, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    // A negative index announces the end of the whole batch, other indexes the end of one task.
    // The lock guards both finished and batch_ended, which the waiting thread reads.
    if (index < 0) {
      batch_ended = true;
      ended.notify_all();
    } else if (a_finished && !exception) {
      ++finished;
    } else {
      std::fprintf(stderr, "task %d failed: %s\n", index, message.c_str());
    }
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int index = component.NewTask(inputs[i], nullptr);
    tessivane::TOutputOptions out = IphoneOptions();
    // The limit is part of the name, so the runs with 1 and 8 write out_1_0.mp4 and out_8_0.mp4
    // and keep their outputs apart. main relies on this pattern when it reads one back.
    const std::string path = out_dir + "/out_" + std::to_string(max_running) + "_" + std::to_string(i) + ".mp4";
    // The index is tested first, so a failed NewTask never reaches SetTaskOutput.
    if (index < 0 || !component.SetTaskOutput(index, path, &out)) {
      std::fprintf(stderr, "cannot set up %s: %s\n", inputs[i].c_str(), component.LastError().c_str());
      std::exit(1);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  component.StartTasks(max_running);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and also a batch that ends before this thread starts
    // to wait, whose notification would otherwise be missed.
    ended.wait(lock, [&] { return batch_ended; });
  }
  // Read before RemoveAllTasks, so that clearing the tasks is not counted.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  component.RemoveAllTasks();
  return {wall, finished};
}

// Counts the CPUs in this process's affinity mask, so a process pinned to 4 CPUs of a larger
// machine gets 4. If the mask cannot be read, it falls back to hardware_concurrency, which may be
// 0 when unknown.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  int clips = 8;
  std::string work = (fs::temp_directory_path() / "tessivane_component_bench").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last fails this test and falls through to the usage
    // message with status 2.
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--clips" && i + 1 < argc) {
      clips = std::atoi(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr, "usage: component_batch_bench [--seconds S] [--clips N] [--work DIR]\n");
      return 2;
    }
  }
  fs::create_directories(work);
  tessivane::testing::RequireLibraries();

  // One generated clip, copied: every task gets the same work.
  tessivane::testing::MediaSpec spec;
  spec.path = work + "/clip_720p.mp4";
  spec.video_codec = "libx264";
  spec.audio_codec = "aac";
  spec.width = 1280;
  spec.height = 720;
  spec.duration_s = seconds;
  spec.video_bitrate = 4000000;
  // MakeMedia reports success as an empty string.
  if (const std::string error = tessivane::testing::MakeMedia(spec); !error.empty()) {
    std::fprintf(stderr, "cannot make %s: %s\n", spec.path.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::string> inputs;
  for (int i = 0; i < clips; ++i) {
    const std::string copy = work + "/clip_" + std::to_string(i) + ".mp4";
    // The work folder is not emptied first, so copies left by an earlier run are overwritten here
    // instead of making copy_file fail.
    fs::copy_file(spec.path, copy, fs::copy_options::overwrite_existing);
    inputs.push_back(copy);
  }

  // The batches run one after the other, so they do not compete for cores, and both convert the
  // same inputs.
  const BatchResult one = RunBatch(inputs, work, 1);
  const BatchResult all = RunBatch(inputs, work, clips);
  // A failed task would shorten its batch's wall time and distort the ratio, so nothing is printed
  // unless both batches finished every clip.
  if (one.finished != clips || all.finished != clips) {
    std::fprintf(stderr, "not every task finished (%d and %d of %d)\n", one.finished, all.finished, clips);
    return 1;
  }
  // The first output of the serial batch stands for the rest, since the inputs are copies of one
  // clip. Without a video stream the frame count is reported as 0.
  const tessivane::testing::MediaFacts facts = tessivane::testing::ReadBack(work + "/out_1_0.mp4");
  const int64_t frames = facts.Video() ? facts.Video()->frames_or_samples : 0;

  std::printf("### Engine component: %d tasks, StartTasks(1) against StartTasks(%d)\n\n", clips, clips);
  std::printf(
      "%d generated %.0f s 1280x720 H.264/AAC clips converted with the iPhone options (MPEG-4 480x320 "
      "1200 kbit/s, AAC 80 kbit/s 44100 Hz stereo; %lld frames per output, read back), one codec thread "
      "per task, on a machine with %d usable cores (hardware_concurrency %u).\n\n",
      clips, seconds, static_cast<long long>(frames), UsableCores(), std::thread::hardware_concurrency());
  std::printf("| batch | wall time (s) |\n|---|---|\n");
  std::printf("| StartTasks(1) | %.2f |\n| StartTasks(%d) | %.2f |\n\n", one.wall_s, clips, all.wall_s);
  // Serial time over parallel time: 40 s against 10 s prints 4.00x, and a value below 1 means that
  // running all at once was slower.
  std::printf("Speed-up StartTasks(%d) / StartTasks(1): **%.2fx**\n\n", clips, one.wall_s / all.wall_s);
  std::printf(
      "Reproduce: `cmake --build build --target component_batch_bench && build/bin/component_batch_bench --seconds "
      "%.0f --clips %d`\n",
      seconds, clips);
  return 0;
}
