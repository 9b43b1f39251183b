// What the main window needs from the conversion engine and the media probe, as one small
// interface. The window owns exactly one TJobEngine; the production one (ComponentJobEngine.h)
// forwards every call to the engine component and its probe, tests may hand in their own.
//
// Threading: every operation is called on the window thread. The two events may be raised on any
// thread (a worker thread of the engine, or the window thread itself while StartTasks runs); the
// window hands them over to its own thread with queued calls and touches no control from the
// raising thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "component/OptionRecords.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"

namespace tessivane::workspace {

// The values of one progress report the window shows. Times are milliseconds, the size is bytes.
struct TJobProgress {
  int Index = -1;
  int64_t FrameNumber = -1;
  int64_t CurrentDurationMs = 0;
  int64_t CurrentSize = 0;
  int64_t TotalOutputDurationMs = -1;  // <= 0: the total is not known
};

// The end of one task (Index >= 0) or of the whole batch (Index -1).
struct TJobTermination {
  int Index = -1;
  bool Finished = false;
  bool Exception = false;
  std::string Message;
};

// The job list's cells 0 to 2 of a file the probe could read.
struct TProbedCells {
  std::string VideoSize;  // "640x480", or " " without a video stream
  std::string FrameRate;  // "29.97", or " "
  std::string Duration;   // "00:01:05" or "Unknown"
};

// The codec threads of one task: whether the engine's thread policy chooses them, the cores the
// task may use, and the video decoder's and encoder's thread counts of its run (known once the run
// has opened its codecs, that is from its first progress report on).
struct TTaskThreads {
  bool Automatic = false;
  int Cores = 0;
  int Decoder = 0;
  int Encoder = 0;
};

// The task operations (RemoveAllTasks, DeleteTask, NewTask, SetTaskOutput, LastError) are those
// of the job runner's task list: the window sets up its jobs through a jobs::TJobRunner on it.
class TJobEngine : public jobs::TJobTasks {
 public:
  using ProgressHandler = std::function<void(const TJobProgress&)>;
  using TerminateHandler = std::function<void(const TJobTermination&)>;

  virtual ~TJobEngine() = default;

  virtual bool LoadLibraries(const std::string& folder, bool versioned) = 0;

  virtual void StartTasks(int max_running) = 0;
  virtual void StopAll() = 0;
  virtual void PauseAll() = 0;
  virtual void ResumeAll() = 0;

  // Empty handlers detach the events. Set only while no task runs.
  virtual void SetEventHandlers(ProgressHandler on_progress, TerminateHandler on_terminate) = 0;

  // Reads the file's facts for the job list: the cells it shows and the numbers behind them (what a
  // job of the row is built from); false (with the probe's reason in `error`) when the probe
  // cannot open the file or find its stream parameters.
  virtual bool ProbeFile(const std::string& file_name, TProbedCells& cells, jobs::TSourceFacts& facts,
                         std::string& error) = 0;

  // The task's codec threads (an engine without threads of its own reports nothing).
  virtual TTaskThreads TaskThreads(int index) {
    (void)index;
    return {};
  }
};

}  // namespace tessivane::workspace
