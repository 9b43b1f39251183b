// Shared pieces of the component tests: loaded libraries, small clips made once per process, and
// a recorder of every event a component raises.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/EngineComponent.h"

namespace tessivane::componenttest {

// Loads the libraries for the process (fails the test when they cannot be loaded).
void LoadLibrariesOnce();

// A small clip made once per process: MPEG-4 video 160x120 at 25 fps plus MP2 audio 22050 Hz
// mono, `seconds` long (1 or 4), in AVI.
std::string SmallClip(int seconds = 1);

// An output path in the test scratch folder, unique per call.
std::string OutputPath(const std::string& extension);

// The output record most run tests use: MPEG-4 video and MP2 audio into AVI.
TOutputOptions SmallOutput();

// 15 December 2008 12:00:00 local time (day 39797.5 of the window system's calendar) as seconds
// since 1970, by the C library's own conversion.
std::time_t LocalNoon15December2008();

struct Termination {
  int index;
  bool finished;
  bool exception;
  std::string message;
  std::thread::id thread;
};

struct LogEntry {
  int index;
  TLogLevel level;
  std::string text;
};

// Records the events of a component (thread-safe) and lets the test wait for the batch end.
class EventRecorder {
 public:
  explicit EventRecorder(TEngineComponent& component);

  // Waits for the batch end (OnTerminate with index -1); false after `timeout_ms`.
  bool WaitForBatchEnd(int timeout_ms = 60000);
  // Waits until `count` progress events of task `index` arrived.
  bool WaitForProgress(int index, int count, int timeout_ms = 60000);

  std::vector<Termination> Terminations() const;
  std::vector<LogEntry> Logs() const;
  int ProgressCount(int index) const;
  int LastProgressFrame(int index) const;
  int BatchEnds() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Termination> terminations_;
  std::vector<LogEntry> logs_;
  std::vector<std::pair<int, int>> progress_;  // (index, frame)
  int batch_ends_ = 0;
};

}  // namespace tessivane::componenttest
