#include "workspace/ComponentJobEngine.h"

#include <QCoreApplication>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <mutex>

#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"
#include "probe/JobCells.h"

namespace tessivane::workspace {

namespace {

// Runs the component's delayed starts on the Qt event loop of the window thread. Post may be
// called from any thread: the call is first queued to the window thread, which then arms a
// single-shot timer there.
class TQtDispatcher final : public TDispatcher {
 public:
  TQtDispatcher() { context_.moveToThread(QCoreApplication::instance()->thread()); }

  void Post(std::function<void()> f, int delay_ms) override {
    QObject* context = &context_;
    QMetaObject::invokeMethod(
        context,
        [context, f = std::move(f), delay_ms]() mutable { QTimer::singleShot(delay_ms, context, std::move(f)); },
        Qt::QueuedConnection);
  }

 private:
  QObject context_;
};

class TComponentJobEngine final : public TJobEngine {
 public:
  TComponentJobEngine() {
    component_.SetDispatcher(&dispatcher_);
    // The window runs one task at a time: the thread policy gives it the machine's cores.
    component_.SetThreads(kAutoThreads);
    // The component's events stay connected for its whole life; they reach the window only
    // through the handlers below, which can be replaced or detached at any time.
    component_.OnProgress = [this](int AIndex, int AFrameNumber, int, int ACurrentDuration, float, float,
                                   int64_t ACurrentSize, int ATotalOutputDuration) {
      std::lock_guard lock(mutex_);
      if (on_progress_) on_progress_({AIndex, AFrameNumber, ACurrentDuration, ACurrentSize, ATotalOutputDuration});
    };
    component_.OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
      std::lock_guard lock(mutex_);
      if (on_terminate_) on_terminate_({AIndex, AFinished, AException, AMessage});
    };
  }

  ~TComponentJobEngine() override {
    SetEventHandlers({}, {});
    component_.StopAll();
    component_.RemoveAllTasks();
  }

  bool LoadLibraries(const std::string& folder, bool versioned) override {
    return component_.LoadLibraries(folder, versioned);
  }
  std::string LastError() const override { return component_.LastError(); }
  void RemoveAllTasks() override { component_.RemoveAllTasks(); }
  void DeleteTask(int index) override { component_.DeleteTask(index); }
  int NewTask(const std::string& file_name, TInputOptions* options) override {
    return component_.NewTask(file_name, options);
  }
  bool SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) override {
    return component_.SetTaskOutput(index, file_name, options);
  }
  TCustomFFmpeg* TaskEngine(int index) override {
    if (index < 0 || index >= component_.TaskCount()) return nullptr;
    return &component_.Task(index);
  }
  void StartTasks(int max_running) override { component_.StartTasks(max_running); }
  void StopAll() override { component_.StopAll(); }
  void PauseAll() override { component_.PauseAll(); }
  void ResumeAll() override { component_.ResumeAll(); }

  TTaskThreads TaskThreads(int index) override {
    if (index < 0 || index >= component_.TaskCount()) return {};
    const TFFmpeg& task = component_.Task(index);
    return {task.threads == kAutoThreads, task.ThreadCores, task.RunCodecThreads.Decoder, task.RunCodecThreads.Encoder};
  }

  void SetEventHandlers(ProgressHandler on_progress, TerminateHandler on_terminate) override {
    std::lock_guard lock(mutex_);
    on_progress_ = std::move(on_progress);
    on_terminate_ = std::move(on_terminate);
  }

  bool ProbeFile(const std::string& file_name, TProbedCells& cells, jobs::TSourceFacts& facts,
                 std::string& error) override {
    const QString point = QLocale::system().decimalPoint();
    const char decimal_point = point.size() == 1 && point[0].unicode() < 128 ? point[0].toLatin1() : '.';
    const JobCells row = ProbeJobCells(component_.AVProbe(), file_name, decimal_point);
    if (!row.ok) {
      error = row.error;
      return false;
    }
    cells = {row.video_size, row.frame_rate, row.duration};
    // The probe keeps the file open: the numbers are read from the same opening.
    facts = jobs::OpenSourceFacts(component_.AVProbe());
    return true;
  }

 private:
  TQtDispatcher dispatcher_;
  TEngineComponent component_;
  // Guards the two handlers; held while one runs, so once SetEventHandlers returns no old
  // handler is running or will run.
  std::mutex mutex_;
  ProgressHandler on_progress_;
  TerminateHandler on_terminate_;
};

}  // namespace

std::unique_ptr<TJobEngine> MakeComponentJobEngine() { return std::make_unique<TComponentJobEngine>(); }

}  // namespace tessivane::workspace
