// Runs one engine task the way the component does (reset, options, input, output, Transcode,
// codec closing, FreeResources) and keeps what the task said.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/CustomFFmpeg.h"

namespace tessivane::transcodetest {

// Limits the size of files this process may write (SIGXFSZ ignored, so a write just fails).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_;
};


using Options = std::vector<std::pair<std::string, std::string>>;

struct Task {
  std::string input;
  Options inputOptions;  // applied before the input is opened
  std::string output;
  Options outputOptions;  // applied after the input is opened, before the output is created
  // Called with the reset engine before the input is opened (settings no option sets).
  std::function<void(TCustomFFmpeg&)> beforeOpen;
  // Called with the engine right before Transcode (connect notifications, set flags ...).
  std::function<void(TCustomFFmpeg&)> beforeRun;
};

struct Outcome {
  bool opened = false;                           // input and output opened
  bool ran = false;                              // Transcode returned normally
  bool finished = false;                         // Finished after the run
  std::string error;                             // the message of the refusal, when not ran
  std::vector<std::pair<int, std::string>> log;  // (level, text) of the task's log notification
  int progressCalls = 0;
  int lastProgressFrame = -2;
  int lastProgressFps = -2;
  int lastProgressDurationMs = -1;
  float lastProgressQuality = -2;
  int64_t lastProgressSize = -1;
  int lastProgressTotalMs = -2;
  THdrOutcome hdr;    // what the run did with an HDR source and burnt-in subtitles
  TBurnOutcome burn;
  int dupFrames = 0;  // the engine's counters after the run
  int dropFrames = 0;
  int encodersLeftOpen = 0;  // registries after the run, before CloseOpenCodecs
  int decodersLeftOpen = 0;

  bool Logged(const std::string& text) const;
};

// A TCustomFFmpeg that counts its pause points (the loop's passes).
class CountingEngine : public TCustomFFmpeg {
 public:
  CountingEngine() { TaskControl = &stop; }
  TStopFlag stop;  // set to end the run the normal way
  int passes = 0;
  std::function<void(CountingEngine&)> onPass;
  void PausePoint() override {
    ++passes;
    if (onPass) onPass(*this);
    TCustomFFmpeg::PausePoint();
  }
};

// Runs the task on the calling thread. The engine is reset, used and freed inside.
Outcome RunTask(const Task& task, bool connectProgress = false);

// Frame duration of `fps` and the duration of one audio frame of an encoder family, in seconds.
double FrameSeconds(double fps);

}  // namespace tessivane::transcodetest
