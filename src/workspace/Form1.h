// TForm1: the main window of the program: the job list, the output folder and format, the audio,
// video and general settings, the volume, the progress display, the menus, and the conversion
// queue that converts the ticked rows one after another, one engine task at a time.
//
// Ownership: the window owns its engine (TJobEngine) and, once CreateDialogs has run, the about
// box and the Additional Options dialog (Qt children). The TUserDialogs it is given must outlive it.
// Controls are public members named as the rest of the program refers to them; Qt parents own them.
//
// Threading: everything runs on the window thread. The engine's progress and termination events
// may arrive on a worker thread; they are handed to the window thread with queued calls, applied
// in the order raised, and each carries the batch number of the job it belongs to so that a late
// event of an earlier batch changes nothing.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "component/OptionRecords.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"
#include "presets/PresetStore.h"
#include "quality/TargetQuality.h"
#include "profiles/Settings.h"
#include "workspace/JobEngine.h"
#include "workspace/UserDialogs.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace tessivane::workspace {

class TForm4;
class TFormAbout;
class THelpViewer;

// The output format list: a drop-down list that reports each opening before it drops down.
class TFormatComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  void showPopup() override;
};

// The job list: a QTreeWidget that hands dropped local files to OnFilesDropped.
class TJobListView : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
  std::function<void(const QStringList&)> OnFilesDropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// Columns of the job list: the caption, cells 0 to 5 shown, cell 6 kept hidden.
enum JobColumn {
  kColumnFileName = 0,
  kCellVideoSize = 1,
  kCellFrameRate = 2,
  kCellDuration = 3,
  kCellOutput = 4,
  kCellProgress = 5,
  kCellFrames = 6,
  kCellHidden = 7,
  kJobColumnCount = 8,
};

// The "Progress" cell of a job whose preset's quality target is being searched.
inline constexpr const char* kSearchingTargetText = "Searching quality";

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // `program_folder` is the folder of the executable: the library folder "Common Files" and the
  // help page are looked up there.
  TForm1(std::unique_ptr<TJobEngine> engine, TUserDialogs& dialogs, QString program_folder, QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up: loads the libraries and fills the lists. False when the libraries cannot be loaded
  // (the message has been shown and the program is to end).
  bool FormCreate();
  // Creates the about box and the Additional Options dialog; the latter restores the stored
  // settings into the controls.
  void CreateDialogs();
  // Applies the chosen output format once (what showing the window does the first time).
  void FormShow();
  // Whether the window may close now; detaches the engine's events and stops every task when it may.
  bool FormCloseQuery();
  // Stores the settings.
  void FormClose();

  // Handlers, public so the menus, buttons and tests reach the same code.
  void ButtonAddFileClick();
  void AddFilesToList(const QStringList* dropped_files = nullptr);
  void DeleteSelectedItem1Click();
  void ClearAllItems1Click();
  void CheckAllItems1Click();
  void UncheckAllItems1Click();
  void ButtonBrowseForFolderClick();
  void ButtonConvertClick();
  void ButtonStopConvertClick();
  void ComboOutputFormatChange();
  void ComboOutputFormatDropDown();
  void TrackBar1Change();
  void TimerConvertAgainTimer();
  void EngineComponentProgress(const TJobProgress& progress);
  void EngineComponentTerminate(const TJobTermination& termination);
  // Hands the help page to the desktop; when nothing opens it there (no launcher, or one that
  // fails), shows it in HelpViewer().
  void OpenHelpFile1Click();
  void VisitOurWebsite1Click();
  void About1Click();
  void SetGeneralOptions1Click();
  void Exit1Click();

  // Files and folders named on the command line (or by the desktop's "Open With"): relative paths
  // are taken from the current folder, folders are searched as dropped folders are, and the files
  // go through the same intake as "Add File".
  void AddFilesFromCommandLine(const QStringList& paths);
  // `paths` with every folder replaced by the supported files found in it and its subfolders
  // (sorted, profiles/InputFiles.h); a folder without any adds nothing. Files stay as given.
  static QStringList ExpandFolders(const QStringList& paths);
  // The help page: the first one found beside the program or in the installed data folder
  // (medialib/InstallLayout.h); the one beside the program when there is none.
  QString HelpFilePath() const;
  // The in-program help viewer, once OpenHelpFile1Click has needed it; otherwise null.
  THelpViewer* HelpViewer() const { return help_viewer_; }
  // Puts the window fully on its screen's available area (PlacedTopLeft).
  void PlaceOnScreen();
  // Stops the running task the normal way (its trailer written, its row "Abort"), then stores the
  // settings, closes the window and calls QuitAction: what a stop signal or the end of the
  // desktop session asks for. No question is asked. Waits for the task's end at most 30 s.
  void StopAndQuit();
  // Called last by StopAndQuit; QCoreApplication::quit unless replaced (tests).
  std::function<void()> QuitAction;
  bool QuitRequested() const { return quit_requested_; }

  // Queue helpers.
  void StartNextJob();
  // Whether the current job is still searching its preset's quality target (see StartTargetSearch).
  bool SearchingTarget() const { return searching_target_; }
  void DisableJobControls();
  void EnableJobControls();

  // The presets of the output format list: after the catalogue's lines and a separator, each
  // preset the loaded libraries can serve, in the shelf's order. LoadPresetList reads the two
  // folders again (FormCreate: the shipped and the user's folder); a file that cannot be used is
  // left out and named in the status bar.
  void LoadPresetList(const std::string& shipped_folder, const std::string& user_folder);
  const presets::TPresetShelf& PresetShelf() const { return preset_shelf_; }
  // The catalogue's lines of the format list (its first lines; the presets follow).
  int CatalogueItemCount() const { return profiles_.ComboOutputFormat.Count(); }
  // The preset of format list line `index`, or -1 for a catalogue line or the separator.
  int PresetOfItem(int index) const;
  // The chosen preset, or null while a catalogue line is chosen.
  const presets::TStoredPreset* ChosenPreset() const;
  // Chooses the preset of that name as if picked from the list; false (nothing changed) when
  // there is none.
  bool ChoosePreset(const std::string& name);

  // Reads the value of SpinEdit1 in the Additional Options dialog; 25 when it cannot be had.
  int DropDownItemsValue() const;
  // The program folder given at construction.
  const QString& ProgramFolder() const { return program_folder_; }
  TJobEngine& Engine() { return *engine_; }
  TForm4* Form4() const { return form4_; }
  TFormAbout* FormAbout() const { return form_about_; }
  // The profile state the settings combos mirror.
  const profiles::ProfileState& Profiles() const { return profiles_; }
  // Copies every list of the profile state whose revision changed into its combo box.
  void SyncCombosFromProfiles();
  QComboBox* SettingsCombo(profiles::ComboId id) const;
  // Whether the job list's pop-up menu opens on a right click.
  bool PopupAutoEnabled() const { return popup_auto_; }

  // Queue state.
  bool Converting = false;
  bool StopConfirmed = false;
  bool AddingFiles = false;
  int CurrentJob = -1;
  bool LastJob = false;
  bool QueueFinished = false;
  int WaitTicks = 0;
  int VolumeValue = 255;
  TOutputOptions JobOutputOptions;
  // The batch the current job belongs to; every event carries the number current when it was raised.
  std::atomic<int> BatchSerial{0};
  // True once the libraries could not be loaded.
  bool StartupFailed = false;

  // Controls.
  QWidget* Panel1 = nullptr;
  QToolButton* ButtonAddFile = nullptr;
  QToolButton* ButtonRemove = nullptr;
  QToolButton* ButtonClear = nullptr;
  QToolButton* ButtonStopConvert = nullptr;
  QToolButton* ButtonConvert = nullptr;
  QWidget* Panel2 = nullptr;
  QLineEdit* EditOutputFolder = nullptr;
  QToolButton* ButtonBrowseForFolder = nullptr;
  TFormatComboBox* ComboOutputFormat = nullptr;
  QWidget* Panel6 = nullptr;
  TJobListView* ListView1 = nullptr;
  QWidget* Panel7 = nullptr;
  QGroupBox* GroupAudio = nullptr;
  QGroupBox* GroupVideo = nullptr;
  QGroupBox* GroupGeneral = nullptr;
  QComboBox* ComboAudioCodec = nullptr;
  QComboBox* ComboAudioBitrate = nullptr;
  QComboBox* ComboAudioChannels = nullptr;
  QComboBox* ComboSamplingRate = nullptr;
  QComboBox* ComboVideoCodec = nullptr;
  QComboBox* ComboVideoSize = nullptr;
  QComboBox* ComboVideoBitrate = nullptr;
  QComboBox* ComboVideoFramerate = nullptr;
  QComboBox* ComboLetterBox = nullptr;
  QComboBox* ComboAspectRatio = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* LabelVolume = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* ButtonStopSmall = nullptr;
  std::array<QLabel*, 3> StatusPanels{};
  // The status bar's room right of the panels: the reason of the selected row (a failed job, a
  // file the intake could not read), readable without hovering over its "Progress" cell.
  QLabel* StatusReason = nullptr;
  QTimer* TimerConvertAgain = nullptr;
  QMenu* PopupListView1 = nullptr;
  QMenu* MenuFile = nullptr;
  QMenu* MenuOptions = nullptr;
  QMenu* MenuHelp = nullptr;
  QAction* AddFiles1 = nullptr;
  QAction* Convert1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* SetGeneralOptions1 = nullptr;
  QAction* OpenHelpFile1 = nullptr;
  QAction* VisitOurWebsite1 = nullptr;
  QAction* About1 = nullptr;
  QAction* CheckAllItems1 = nullptr;
  QAction* UncheckAllItems1 = nullptr;
  QAction* DeleteSelectedItem1 = nullptr;
  QAction* ClearAllItems1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The second half of StopAndQuit, once the running task has ended (or the wait is over).
  void FinishQuit();
  bool quit_requested_ = false;
  bool quit_done_ = false;

  // The queue's step after the job's record is built: prepares the task and starts it, or marks
  // the row and moves on when the record cannot be set up. No record: the tasks are started as
  // they are (none left), which reports the queue's end.
  void StartPreparedJob(const jobs::TJobRecord* job);
  // A preset with a quality target ("target" in its file): the value reaching it is searched by
  // sample encodes on a thread of the window's own before the job's task starts; the row reads
  // kSearchingTargetText meanwhile. The report comes back to the window thread
  // (TargetSearchEnded), where the job starts at the value found, or the row fails.
  void StartTargetSearch(jobs::TJobRecord job, const presets::TQualityTarget& target);
  void TargetSearchEnded(jobs::TJobRecord job, const quality::TTargetReport& report);
  // Stops a search still running (its row "Abort"); false when none runs.
  bool StopTargetSearch();
  void JoinTargetSearch();
  std::thread target_search_;
  std::shared_ptr<std::atomic<bool>> target_stop_;
  bool searching_target_ = false;
  // A search that ends while "Stop all conversions?" is asked waits for the answer.
  bool stop_question_open_ = false;
  std::function<void()> held_search_end_;
  // What the search found, shown with the row's "Done" (its tooltip).
  QString target_note_;

  void BuildToolBar(QWidget* central);
  void BuildOutputBar(QWidget* central);
  void BuildJobList(QWidget* central);
  void BuildSettings(QWidget* central);
  void BuildMenus();
  void BuildStatusBar();
  // Shows the selected row's reason in StatusReason (nothing when no row is selected or it has none).
  void ShowSelectedReason();
  void SetMainMenuEnabled(bool enabled);
  void SetJobControlsEnabled(bool enabled);
  void SetProgressBar(int value);
  void SetCell(int row, int cell_column, const QString& text, const QString& tooltip = {});
  // The intake of "Add File" (no list: the dialog asks) and of files dropped onto the job list.
  void StartIntake(const QStringList* dropped_files);
  void AddJobRow(const QString& file_name, const TProbedCells* cells, const jobs::TSourceFacts& facts,
                 const QString& error);
  void JobWithoutTask();
  // The output path of the job whose source is `source`; never the source of any row.
  std::string JobOutputPath(const std::string& source, const std::string& folder, const std::string& extension,
                            bool overwrite) const;
  void ShowInformation(const QString& text);
  // The end of the queue as a desktop notification, when the window is not the active one.
  void NotifyQueueEnd();
  void AttachEngineEvents();

  // The separator and the presets after the catalogue's lines of ComboOutputFormat.
  void AppendPresetItems();
  // Shows the chosen preset's values in the settings lists (and disables them).
  void ShowPresetValues();
  // What the rows' "Output" cell shows for the chosen format or preset.
  QString OutputCellText() const;

  presets::TPresetShelf preset_shelf_;
  int chosen_preset_ = -1;  // index into preset_shelf_.Presets; -1 a catalogue line

  std::unique_ptr<TJobEngine> engine_;
  // Sets up each job's task on engine_ (and frees the tasks again).
  jobs::TJobRunner job_runner_;
  jobs::TJobId last_job_id_ = 0;
  TUserDialogs& dialogs_;
  QString program_folder_;
  profiles::ProfileState profiles_;
  std::array<unsigned, profiles::kComboCount + 1> synced_revisions_{};
  bool synced_once_ = false;
  bool popup_auto_ = true;
  bool shown_once_ = false;
  TForm4* form4_ = nullptr;
  TFormAbout* form_about_ = nullptr;
  THelpViewer* help_viewer_ = nullptr;
};

}  // namespace tessivane::workspace
