/*
 * Drives a single engine through a whole task and turns what happened into an Outcome that tests
 * can inspect after the engine is gone. Callbacks fill in the log and progress while the engine
 * works; the remaining results are copied out once Transcode has ended. A failure to open returns
 * early, with the error text and opened still false.
 */
#include "transcode/TranscodeTestSupport.h"

#include <gtest/gtest.h>

namespace tessivane::transcodetest {

bool Outcome::Logged(const std::string& text) const {
  for (const auto& line : log)
    if (line.second.find(text) != std::string::npos) return true;
  return false;
}

Outcome RunTask(const Task& task, bool connectProgress) {
  // Declared before the engine because the engine's callbacks hold a reference to it, so it is
  // destroyed after them.
  Outcome outcome;
  CountingEngine engine;
  engine.ResetForTask();
  engine.OnLog = [&outcome](TCustomFFmpeg&, int level, const std::string& text) {
    outcome.log.emplace_back(level, text);
  };
  if (connectProgress)
    engine.OnProgress = [&outcome](TCustomFFmpeg&, int frame, int fps, int durationMs, float quality, float,
                                   int64_t size, int totalMs) {
      ++outcome.progressCalls;
      outcome.lastProgressFrame = frame;
      outcome.lastProgressFps = fps;
      outcome.lastProgressDurationMs = durationMs;
      outcome.lastProgressQuality = quality;
      outcome.lastProgressSize = size;
      outcome.lastProgressTotalMs = totalMs;
    };
  try {
    if (task.beforeOpen) task.beforeOpen(engine);
    for (const auto& [name, value] : task.inputOptions) engine.SetOption(name, value);
    if (!engine.OpenInputFile(task.input)) {
      outcome.error = engine.LastErrorText;
      engine.FreeResources();
      return outcome;
    }
    for (const auto& [name, value] : task.outputOptions) engine.SetOption(name, value);
    if (!engine.OpenOutputFile(task.output)) {
      outcome.error = engine.LastErrorText;
      engine.FreeResources();
      return outcome;
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
    engine.FreeResources();
    return outcome;
  }
  outcome.opened = true;
  if (task.beforeRun) task.beforeRun(engine);
  // Only FFMpegException becomes an error text here; another exception type leaves RunTask. After
  // a caught one, the results below are still collected, with ran left false.
  try {
    engine.Transcode();
    outcome.ran = true;
  } catch (const FFMpegException& e) {
    outcome.error = e.what();
  }
  outcome.finished = engine.Finished;
  outcome.hdr = engine.LastRun.Hdr;
  outcome.burn = engine.LastRun.Burn;
  outcome.dupFrames = engine.LastRun.Totals.DupFrames;
  outcome.dropFrames = engine.LastRun.Totals.DropFrames;
  // Counted before CloseOpenCodecs, which must leave both registries empty.
  outcome.encodersLeftOpen = static_cast<int>(engine.Files.OpenEncoders.size());
  outcome.decodersLeftOpen = static_cast<int>(engine.Files.OpenDecoders.size());
  engine.CloseOpenCodecs();
  EXPECT_TRUE(engine.Files.OpenEncoders.empty());
  EXPECT_TRUE(engine.Files.OpenDecoders.empty());
  EXPECT_EQ(engine.Run, nullptr) << "the run's state outlived the run";
  engine.FreeResources();
  return outcome;
}

// A rate of 25 gives 0.04; zero or a negative rate gives 0 instead of dividing.
double FrameSeconds(double fps) { return fps > 0 ? 1.0 / fps : 0.0; }

}  // namespace tessivane::transcodetest
