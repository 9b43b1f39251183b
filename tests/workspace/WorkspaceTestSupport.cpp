/*
 * Runs the real main window against a scripted engine and scripted dialogs, so a test sets its
 * answers beforehand and reads the recorded calls afterwards. The fixture and the engine share one
 * State, which lets a test steer a running task while the window owns the engine. A started task
 * reports from a worker thread; State's mutex and condition variable carry stop, pause and hold to
 * it, and a second mutex guards the handlers. Tests therefore pump the window's events while they
 * wait. The settings paths and XDG_CONFIG_HOME are redirected before a window is created and the
 * variable is put back after it is destroyed.
 */
#include "WorkspaceTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <QTreeWidget>

#include "support/Fixtures.h"
#include "workspace/ComponentJobEngine.h"
#include "workspace/ProgramSettings.h"
#include "workspace/Startup.h"

namespace tessivane::workspace::testing {

// The condition is tested before the clock, so one that already holds returns true without running
// any event. The limit is checked only between passes and cannot interrupt a handler that blocks.
bool PumpUntil(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// ---- dialogs

void TTestDialogs::Information(QWidget*, const QString& caption, const QString& text) {
  messages.push_back({caption, text});
}

bool TTestDialogs::Question(QWidget*, const QString& caption, const QString& text) {
  questions.push_back({caption, text});
  // The question is already recorded when the hook runs, and the answer is taken only afterwards,
  // so the hook can inspect the question or still push its answer.
  if (on_question) on_question();
  if (answers.empty()) return false;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

QStringList TTestDialogs::OpenFiles(QWidget*, const QStringList& name_filters) {
  last_name_filters = name_filters;
  if (files_to_pick.empty()) return {};
  QStringList files = files_to_pick.front();
  files_to_pick.pop_front();
  return files;
}

QString TTestDialogs::BrowseForFolder(QWidget*, const QString& headline, const QString&) {
  ++folder_dialogs;
  last_headline = headline;
  // Unlike the queued file picks, this answer is not used up: each call returns the same folder
  // until the test changes it.
  return folder_to_pick;
}

bool TTestDialogs::OpenUrl(const QUrl& url) {
  opened_urls.push_back(url);
  return open_url_result;
}

void TTestDialogs::OpenPage(const QUrl& url, std::function<void()> failed) {
  if (!real_pages) {
    TUserDialogs::OpenPage(url, std::move(failed));
    return;
  }
  TQtUserDialogs desktop;
  desktop.OpenPage(url, std::move(failed));
}

bool TTestDialogs::Notify(const QString& summary, const QString& body) {
  notifications.push_back({summary, body});
  return true;
}

int TTestDialogs::CountOf(const QString& text) const {
  int count = 0;
  for (const TMessage& m : messages) count += m.text == text ? 1 : 0;
  return count;
}

// ---- scripted engine

TScriptedEngine::~TScriptedEngine() {
  {
    // The flag changes under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep. The join must follow, because destroying a joinable
    // std::thread ends the program.
    std::lock_guard lock(s_->mutex);
    s_->stop = true;
  }
  s_->cv.notify_all();
  Join();
}

// Must be called without State's mutex or the handler mutex held: the worker needs both to reach
// its end, and the join would never return.
void TScriptedEngine::Join() {
  if (worker_.joinable()) worker_.join();
}

bool TScriptedEngine::LoadLibraries(const std::string& folder, bool versioned) {
  std::lock_guard lock(s_->mutex);
  s_->calls.push_back("LoadLibraries " + folder + (versioned ? " versioned" : ""));
  return load_result;
}

void TScriptedEngine::RemoveAllTasks() {
  {
    // The lock is dropped for the join and taken again for the reset. Clearing the stop flag
    // before the worker has ended could let it carry on with its steps. The hold flag is left as
    // the test set it.
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("RemoveAllTasks");
    s_->stop = true;
  }
  s_->cv.notify_all();
  Join();
  std::lock_guard lock(s_->mutex);
  s_->stop = false;
  s_->paused = false;
  tasks_ = 0;
  has_output_ = false;
  last_error_.clear();
}

void TScriptedEngine::DeleteTask(int index) {
  std::lock_guard lock(s_->mutex);
  s_->calls.push_back("DeleteTask " + std::to_string(index));
  if (tasks_ > 0) --tasks_;
}

int TScriptedEngine::NewTask(const std::string& file_name, TInputOptions* options) {
  std::lock_guard lock(s_->mutex);
  // A start of -99 in the log means that no options were passed.
  s_->calls.push_back("NewTask " + file_name + " start=" + std::to_string(options ? options->StartTime : -99));
  if (const auto it = s_->unreadable.find(file_name); it != s_->unreadable.end()) {
    last_error_ = it->second;
    return -1;
  }
  // Returns the count before the increment, so the first task is 0. An unreadable file returns -1
  // and leaves the count alone.
  return tasks_++;
}

bool TScriptedEngine::SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) {
  std::lock_guard lock(s_->mutex);
  s_->calls.push_back("SetTaskOutput " + std::to_string(index));
  // Path and options are recorded before the failure check, so refused outputs show up in these
  // lists too.
  s_->output_paths.push_back(file_name);
  if (options) s_->outputs.push_back(*options);
  for (const auto& [fragment, reason] : s_->output_fails) {
    // The key may be any part of the path: "b.mkv" also refuses "/out/b.mkv".
    if (file_name.find(fragment) != std::string::npos) {
      last_error_ = reason;
      return false;
    }
  }
  has_output_ = true;
  return true;
}

void TScriptedEngine::StartTasks(int max_running) {
  {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("StartTasks " + std::to_string(max_running));
    // With no tasks the call is logged, but nothing counts as started and no event is sent.
    if (tasks_ == 0) return;
    ++s_->started;
  }
  if (!has_output_) {
    // Refused at its start: reported on the calling thread, as the component does.
    std::lock_guard lock(handler_mutex_);
    // Sends the same pair as a normal run: the end of task 0, then a closing event with index -1.
    if (on_terminate_) on_terminate_({0, false, true, "Must supply at least one output file"});
    if (on_terminate_) on_terminate_({-1, true, false, ""});
    return;
  }
  // A finished worker still has to be joined, since assigning over a joinable std::thread ends the
  // program. The stop flag is not cleared here; after StopAll, only RemoveAllTasks clears it.
  Join();
  worker_ = std::thread([this] {
    const int steps = s_->progress_steps;
    bool stopped = false;
    for (int i = 1; i <= steps; ++i) {
      {
        std::unique_lock lock(s_->mutex);
        // Stop wins over pause and hold, so a paused or held task can still be ended. State's
        // mutex is released before the handler is called, which leaves it free for calls such as
        // PauseAll.
        s_->cv.wait(lock, [&] { return s_->stop || (!s_->paused && !s_->hold); });
        if (s_->stop) {
          stopped = true;
          break;
        }
      }
      std::lock_guard lock(handler_mutex_);
      // With 3 steps and 2000 ms in total, the second values are 10, 20, 30 and the third 666,
      // 1333, 2000.
      if (on_progress_) on_progress_({0, i * 10, s_->total_ms * i / steps, i * 1000, s_->total_ms});
    }
    std::lock_guard lock(handler_mutex_);
    // A stopped run still sends both end events; only the second value of the first one turns
    // false.
    if (on_terminate_) on_terminate_({0, !stopped, s_->exception_end, s_->exception_end ? "encoder failed" : ""});
    if (on_terminate_) on_terminate_({-1, true, false, ""});
  });
}

// Only asks for the stop and does not wait: the end events may arrive after this returns.
void TScriptedEngine::StopAll() {
  {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("StopAll");
    s_->stop = true;
  }
  s_->cv.notify_all();
}

void TScriptedEngine::PauseAll() {
  std::lock_guard lock(s_->mutex);
  s_->calls.push_back("PauseAll");
  // No wake-up is needed, as pausing can only keep the worker waiting. A report already past the
  // wait still goes out.
  s_->paused = true;
  ++s_->pause_calls;
}

void TScriptedEngine::ResumeAll() {
  {
    std::lock_guard lock(s_->mutex);
    s_->calls.push_back("ResumeAll");
    s_->paused = false;
    ++s_->resume_calls;
  }
  s_->cv.notify_all();
}

void TScriptedEngine::SetEventHandlers(ProgressHandler on_progress, TerminateHandler on_terminate) {
  // Handlers run under this mutex, so once this returns the old ones are no longer called. A
  // handler must not call this itself, or it would deadlock.
  std::lock_guard lock(handler_mutex_);
  on_progress_ = std::move(on_progress);
  on_terminate_ = std::move(on_terminate);
}

bool TScriptedEngine::ProbeFile(const std::string& file_name, TProbedCells& cells, jobs::TSourceFacts& facts,
                                std::string& error) {
  std::lock_guard lock(s_->mutex);
  if (const auto it = s_->unreadable.find(file_name); it != s_->unreadable.end()) {
    error = it->second;
    return false;
  }
  if (const auto it = s_->probe.find(file_name); it != s_->probe.end()) {
    cells = it->second;
  } else {
    cells = {"640x480", "25", "00:00:02"};
  }
  // The real engine reports the numbers behind the cells: the scripted one derives them from the
  // size cell it was given ("WxH", or " " without a video stream).
  facts = {};
  facts.Probed = true;
  if (const auto it = s_->facts.find(file_name); it != s_->facts.end()) {
    // Replaces the whole struct, including the Probed flag set above, so a scripted entry has to
    // set that itself.
    facts = it->second;
  } else if (const auto x = cells.VideoSize.find('x'); x != std::string::npos) {
    // For "1920x1080" the x is at position 4, giving 1920 and 1080.
    facts.Width = std::stoi(cells.VideoSize.substr(0, x));
    facts.Height = std::stoi(cells.VideoSize.substr(x + 1));
  }
  return true;
}

// ---- fixture

void WorkspaceTest::SetUp() {
  ASSERT_TRUE(scratch_.isValid());
  settings_dir_ = scratch_.filePath("settings");
  output_dir_ = scratch_.filePath("out");
  QDir().mkpath(settings_dir_);
  QDir().mkpath(output_dir_);
  // Has to come before the window is created, because QSettings objects that already exist keep
  // their old path.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_);
  // The user's preset folder: an empty one of the test's own, not the account's.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because setenv may invalidate the pointer; an unset variable is kept
  // apart from an empty one so that TearDown can restore either.
  saved_config_home_ = config ? std::optional<std::string>(config) : std::nullopt;
  setenv("XDG_CONFIG_HOME", scratch_.filePath("config").toLocal8Bit().constData(), 1);
}

void WorkspaceTest::TearDown() {
  // The window goes first, while the redirected configuration folder is still in force.
  DestroyWindow();
  if (saved_config_home_) setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TForm1* WorkspaceTest::StartWindow(std::unique_ptr<TJobEngine> engine) {
  if (!engine) engine = std::make_unique<TScriptedEngine>(engine_state_);
  form_ = CreateForms(std::move(engine), dialogs_, scratch_.path());
  if (form_) {
    form_->show();
    QCoreApplication::processEvents();
  }
  return form_.get();
}

bool WorkspaceTest::CloseWindow() { return form_->close(); }

void WorkspaceTest::DestroyWindow() { form_.reset(); }

void WorkspaceTest::AddFiles(const QStringList& files) {
  // Queued before the click, because click() runs the connected slots before it returns.
  dialogs_.files_to_pick.push_back(files);
  form_->ButtonAddFile->click();
}

QString WorkspaceTest::Cell(int row, int column) const {
  QTreeWidgetItem* item = form_->ListView1->topLevelItem(row);
  return item ? item->text(column) : QString("<no row>");
}

int WorkspaceTest::Rows() const { return form_->ListView1->topLevelItemCount(); }

void WorkspaceTest::PickFormat(const QString& text) {
  const int index = form_->ComboOutputFormat->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  form_->ComboOutputFormat->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt keeps for the user's own choice, so it is
  // emitted by hand.
  emit form_->ComboOutputFormat->activated(index);
}

bool WorkspaceTest::ConvertAndWait(int limit_ms) {
  form_->ButtonConvert->click();
  // A pending TimerConvertAgain counts as busy even while Converting is false. True means only
  // that the queue is idle, not that a conversion succeeded.
  return PumpUntil([this] { return !form_->TimerConvertAgain->isActive() && !form_->Converting; }, limit_ms);
}

void WorkspaceTest::ReleaseHeldTask() {
  {
    std::lock_guard lock(engine_state_->mutex);
    engine_state_->hold = false;
  }
  engine_state_->cv.notify_all();
}

QString WorkspaceTest::MakeFile(const QString& name, const QByteArray& bytes) {
  const QString path = scratch_.filePath(name);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return path;
}

void RealEngineTest::SetUp() {
  WorkspaceTest::SetUp();
  tessivane::testing::RequireLibraries();
}

TForm1* RealEngineTest::StartReal() {
  // This engine does not use engine_state_, so scripted entries have no effect here.
  TForm1* w = StartWindow(MakeComponentJobEngine());
  if (w) w->EditOutputFolder->setText(output_dir_);
  return w;
}

QString RealEngineTest::Out(const QString& name) const { return QDir(output_dir_).filePath(name); }

}  // namespace tessivane::workspace::testing

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin when constructed; offscreen
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
