// Shared pieces of the workspace tests: dialogs answered by the test, a scripted engine whose
// tasks report from a worker thread like the real one, and a fixture that starts the real main
// window with its settings in a scratch QSettings location.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "workspace/Form1.h"
#include "workspace/JobEngine.h"
#include "workspace/UserDialogs.h"

namespace tessivane::workspace::testing {

// Runs the window thread's events until `done` holds; false after `limit_ms` without it.
bool PumpUntil(const std::function<bool()>& done, int limit_ms = 20000);
// Runs the window thread's events for a while (for checking that nothing more happens).
void PumpFor(int ms);

struct TMessage {
  QString caption;
  QString text;
};

class TTestDialogs final : public TUserDialogs {
 public:
  void Information(QWidget*, const QString& caption, const QString& text) override;
  bool Question(QWidget*, const QString& caption, const QString& text) override;
  QStringList OpenFiles(QWidget*, const QStringList& name_filters) override;
  QString BrowseForFolder(QWidget*, const QString& headline, const QString& start_folder) override;
  bool OpenUrl(const QUrl& url) override;
  // As the desktop does it (TQtUserDialogs) while `real_pages` is set; else through OpenUrl.
  void OpenPage(const QUrl& url, std::function<void()> failed) override;
  bool Notify(const QString& summary, const QString& body) override;

  int CountOf(const QString& text) const;

  std::vector<TMessage> messages;
  std::vector<TMessage> questions;
  std::deque<bool> answers;               // Question answers; No when empty
  std::function<void()> on_question;      // runs while the question is open
  std::deque<QStringList> files_to_pick;  // OpenFiles answers; cancel when empty
  QStringList last_name_filters;
  QString folder_to_pick;
  int folder_dialogs = 0;
  QString last_headline;
  std::vector<QUrl> opened_urls;
  bool open_url_result = true;          // what OpenUrl answers: false as on a desktop without a browser
  bool real_pages = false;              // OpenPage goes to the system's launcher
  std::vector<TMessage> notifications;  // summary and body of each Notify
};

// A scripted stand-in for the engine component: inputs named in `unreadable` cannot be opened,
// outputs named in `output_fails` cannot be set up; a started task reports `progress_steps`
// progress events and its end from a worker thread, waiting at each step while paused.
class TScriptedEngine final : public TJobEngine {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool paused = false;
    bool stop = false;
    bool hold = false;  // a started task waits before its first report until released
    std::vector<std::string> calls;
    std::vector<std::string> output_paths;
    std::vector<TOutputOptions> outputs;
    std::map<std::string, std::string> unreadable;
    std::map<std::string, std::string> output_fails;
    std::map<std::string, TProbedCells> probe;
    // The numbers behind a file's cells; without an entry they are read from its size cell.
    std::map<std::string, jobs::TSourceFacts> facts;
    int progress_steps = 3;
    int64_t total_ms = 2000;
    int pause_calls = 0;
    int resume_calls = 0;
    int started = 0;
    bool exception_end = false;
  };

  explicit TScriptedEngine(std::shared_ptr<State> state) : s_(std::move(state)) {}
  ~TScriptedEngine() override;

  bool LoadLibraries(const std::string& folder, bool versioned) override;
  std::string LastError() const override { return last_error_; }
  void RemoveAllTasks() override;
  void DeleteTask(int index) override;
  int NewTask(const std::string& file_name, TInputOptions* options) override;
  bool SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) override;
  void StartTasks(int max_running) override;
  void StopAll() override;
  void PauseAll() override;
  void ResumeAll() override;
  void SetEventHandlers(ProgressHandler on_progress, TerminateHandler on_terminate) override;
  bool ProbeFile(const std::string& file_name, TProbedCells& cells, jobs::TSourceFacts& facts,
                 std::string& error) override;

  bool load_result = true;

 private:
  void Join();
  std::shared_ptr<State> s_;
  std::string last_error_;
  int tasks_ = 0;
  bool has_output_ = false;
  std::thread worker_;
  std::mutex handler_mutex_;
  ProgressHandler on_progress_;
  TerminateHandler on_terminate_;
};

// Starts the real window (CreateForms) with a fresh settings location per test.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the forms; `engine` defaults to a scripted engine over `engine_state`. Shows the
  // window (which applies the chosen format once).
  TForm1* StartWindow(std::unique_ptr<TJobEngine> engine = nullptr);
  // Closes and destroys the window the way the close button does.
  bool CloseWindow();
  void DestroyWindow();

  // Adds rows through "Add File" with the dialog answering `files`.
  void AddFiles(const QStringList& files);
  QString Cell(int row, int column) const;
  int Rows() const;
  // Picks a line of the output format list the way the user does.
  void PickFormat(const QString& text);
  // Clicks "Go Convert " and waits until the queue is idle again.
  bool ConvertAndWait(int limit_ms = 60000);
  QString MakeFile(const QString& name, const QByteArray& bytes = "x");
  // Lets a task started with the engine's `hold` set go on to its reports and its end.
  void ReleaseHeldTask();

  QTemporaryDir scratch_;
  QString settings_dir_;
  QString output_dir_;
  TTestDialogs dialogs_;
  std::shared_ptr<TScriptedEngine::State> engine_state_ = std::make_shared<TScriptedEngine::State>();
  std::unique_ptr<TForm1> form_;
  std::optional<std::string> saved_config_home_;  // XDG_CONFIG_HOME before the test
};

// A window test on the real engine component (skipped without the media libraries); its
// outputs go to output_dir_.
class RealEngineTest : public WorkspaceTest {
 protected:
  void SetUp() override;
  // StartWindow with the production engine and the output folder set to output_dir_.
  TForm1* StartReal();
  // A file of that name in output_dir_.
  QString Out(const QString& name) const;
};

}  // namespace tessivane::workspace::testing
