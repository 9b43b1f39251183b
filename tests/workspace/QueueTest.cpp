// The conversion queue over a scripted engine whose tasks report from a worker thread: the start
// checks, the order of jobs, outcomes, naming, the values added to each job, the progress display,
// Stop, closing, and late events of an earlier batch.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include "WorkspaceTestSupport.h"
#include "workspace/Form4.h"

namespace tessivane::workspace::testing {
namespace {

// Drives the window through its own buttons and event loop and checks the queue from three sides:
// the row cells, the dialogs recorded in dialogs_, and the calls and outputs recorded in
// engine_state_. A test scripts the engine first, adds files, clicks Convert and then pumps
// events, because a task's reports come from a worker thread and reach the rows through the event
// loop. Engine calls, outputs and messages pile up over several batches in one test, so a test
// that counts a later batch either clears them or expects the sum.
class QueueTest : public WorkspaceTest {
 protected:
  // Returns null when the window did not start, so each caller asserts on the result before using
  // it. The folder is typed straight into the edit, which keeps the folder dialog out of the tests
  // that are not about it.
  TForm1* StartWithFolder() {
    TForm1* w = StartWindow();
    if (w) w->EditOutputFolder->setText(output_dir_);
    return w;
  }
  // Entry i of ticks sets row i. The list must already hold at least as many rows as ticks has
  // entries, because topLevelItem gives null past the end.
  void Tick(const std::vector<bool>& ticks) {
    for (int row = 0; row < static_cast<int>(ticks.size()); ++row) {
      form_->ListView1->topLevelItem(row)->setCheckState(0,
                                                         ticks[static_cast<size_t>(row)] ? Qt::Checked : Qt::Unchecked);
    }
  }
  // Matches the start of each recorded call, so "NewTask" counts the tasks of all files while
  // "NewTask <path> start=0" counts those of one file. A longer number also matches: "StartTasks
  // 1" would count "StartTasks 10" too.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& call : engine_state_->calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The message that closes a batch which ran to its end, even if rows failed. A count of 0 is how
  // the tests tell that a batch was stopped instead.
  QString Completed() const { return "All Conversions Completed"; }
};

TEST_F(QueueTest, ConvertRefusesAnEmptyListAndAMissingFolder) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  w->ButtonConvert->click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].caption, "Information");
  EXPECT_EQ(dialogs_.messages[0].text, "Please Add Files To Convert!");

  AddFiles({MakeFile("a.avi")});
  dialogs_.folder_to_pick = output_dir_;
  w->ButtonConvert->click();
  EXPECT_EQ(dialogs_.messages.back().text, "Please select an output folder!");
  // One dialog after two clicks: the refusal of the empty list came first and opened none.
  EXPECT_EQ(dialogs_.folder_dialogs, 1);
  EXPECT_EQ(dialogs_.last_headline, "Choose the required output folder below :");
  EXPECT_EQ(w->EditOutputFolder->text(), output_dir_) << "the folder dialog's choice is taken";

  w->EditOutputFolder->setText(scratch_.filePath("gone"));
  // An empty pick stands for a cancelled dialog. The edit must then keep the missing folder's path
  // instead of being emptied.
  dialogs_.folder_to_pick.clear();
  w->ButtonConvert->click();
  EXPECT_EQ(dialogs_.messages.back().text, "The output folder \"" + scratch_.filePath("gone") +
                                               "\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new "
                                               "output folder.");
  EXPECT_EQ(dialogs_.folder_dialogs, 2);
  EXPECT_EQ(w->EditOutputFolder->text(), scratch_.filePath("gone")) << "a cancelled dialog changes nothing";
  // None of the three refused clicks may leave a trace: no task was made, and the timer that would
  // go on to the next job is not running.
  EXPECT_EQ(Count("NewTask"), 0);
  EXPECT_FALSE(w->Converting);
  EXPECT_FALSE(w->TimerConvertAgain->isActive());
}

TEST_F(QueueTest, ABatchConvertsTickedRowsInOrderAndFailuresDoNotStopIt) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  const QString good1 = MakeFile("in/first.avi"), bad = MakeFile("in/bad.avi"), good2 = MakeFile("in/third.avi");
  // The probe of this file fails when it is added, yet the row stays in the list with "Error". The
  // batch then turns that into "Fail" and carries the probe's text over as the tooltip.
  engine_state_->unreadable[bad.toStdString()] = "Invalid data found when processing input";
  engine_state_->probe[good2.toStdString()] = {"1280x720", "29.97", "00:00:02"};
  AddFiles({good1, bad, good2});
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Cell(1, kCellProgress), "Error");
  w->TrackBar1->setValue(10);

  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  EXPECT_EQ(Cell(1, kCellProgress), "Fail");
  EXPECT_EQ(w->ListView1->topLevelItem(1)->toolTip(kCellProgress), "Invalid data found when processing input");
  EXPECT_EQ(Cell(2, kCellProgress), "Done");
  EXPECT_EQ(Cell(0, kCellFrames), "30");
  EXPECT_EQ(dialogs_.CountOf(Completed()), 1);
  EXPECT_EQ(w->ProgressBar1->value(), 0);
  EXPECT_TRUE(w->ButtonConvert->isEnabled());

  // Three rows but two outputs: the unreadable file never gets as far as an output, and the third
  // file still follows the first.
  ASSERT_EQ(engine_state_->outputs.size(), 2u);
  EXPECT_EQ(engine_state_->output_paths[0], QDir(output_dir_).filePath("first.mp4").toStdString());
  EXPECT_EQ(engine_state_->output_paths[1], QDir(output_dir_).filePath("third.mp4").toStdString());
  for (const TOutputOptions& o : engine_state_->outputs) {
    // Slider position 10 set above arrives in the job as volume 600; another test covers position
    // 0, which arrives as 1.
    EXPECT_EQ(o.AudioVolume, 600);
    EXPECT_EQ(o.VideoCodec, "mpeg4");
    EXPECT_EQ(o.FrameSize, "480x320");
    EXPECT_EQ(o.AudioSampleRate, 44100);
  }
  EXPECT_EQ(engine_state_->outputs[0].AspectRatio, "1.3333");
  // The third file was scripted as 1280x720, and 1280 / 720 rounds to 1.7778.
  EXPECT_EQ(engine_state_->outputs[1].AspectRatio, "1.7778");
  EXPECT_EQ(Count("NewTask " + good1.toStdString() + " start=0"), 1);
  // Each job is started by its own call when its turn comes, so two converted files give two
  // starts and not one start for the whole batch.
  EXPECT_EQ(Count("StartTasks 1"), 2);
}

// The job is built from the numbers the probe read, which the row keeps beside its cells; the
// size cell is only shown.
TEST_F(QueueTest, TheAspectOfAJobComesFromTheProbedNumbersOfItsRow) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  const QString wide = MakeFile("wide.avi"), none = MakeFile("none.avi");
  // The text and the numbers disagree on purpose. 640x480 would give 1.3333 and 1920x1080 gives
  // 1.7778, so the ratio expected below can only come from the numbers.
  engine_state_->probe[wide.toStdString()] = {"640x480", "25", "00:00:02"};
  jobs::TSourceFacts facts;
  facts.Probed = true;
  facts.Width = 1920;
  facts.Height = 1080;
  facts.DurationUs = 2'000'000;
  engine_state_->facts[wide.toStdString()] = facts;
  // The opposite case: the text alone would give 720 / 576 = 1.25, but the probed numbers hold no
  // width or height, so the job must fall back to 1.3333.
  engine_state_->probe[none.toStdString()] = {"720x576", " ", "00:00:02"};
  jobs::TSourceFacts audio;
  audio.Probed = true;
  engine_state_->facts[none.toStdString()] = audio;
  AddFiles({wide, none});
  EXPECT_EQ(Cell(0, kCellVideoSize), "640x480");
  ASSERT_TRUE(ConvertAndWait());
  ASSERT_EQ(engine_state_->outputs.size(), 2u);
  EXPECT_EQ(engine_state_->outputs[0].AspectRatio, "1.7778");
  EXPECT_EQ(engine_state_->outputs[1].AspectRatio, "1.3333") << "no picture: the ratio of 640x480";
}

TEST_F(QueueTest, OutputNamesAreMadeFreeUnlessOverwriting) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  const QString clip = MakeFile("in/clip.avi"), movie = MakeFile("in/movie");
  // With clip.mp4 and clip-1.mp4 both taken, the first free name is clip-2.mp4. The source named
  // movie has no extension to replace, so .mp4 is simply added.
  MakeFile("out/clip.mp4");
  MakeFile("out/clip-1.mp4");
  AddFiles({clip, movie});
  ASSERT_TRUE(ConvertAndWait());
  w->Form4()->CheckBoxOverWrite->setChecked(true);
  // The same rows run a second time, finished or not, and output_paths keeps growing. The expected
  // list therefore holds the two names of the first batch followed by the two of the overwriting
  // one.
  ASSERT_TRUE(ConvertAndWait());
  const std::vector<std::string> expected = {
      QDir(output_dir_).filePath("clip-2.mp4").toStdString(), QDir(output_dir_).filePath("movie.mp4").toStdString(),
      QDir(output_dir_).filePath("clip.mp4").toStdString(), QDir(output_dir_).filePath("movie.mp4").toStdString()};
  EXPECT_EQ(engine_state_->output_paths, expected);
}

TEST_F(QueueTest, NoOutputReplacesTheSourceOfARow) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  // Row 0 would write out/same.mp4, the source of row 1; row 1 would write over itself.
  const QString avi = MakeFile("out/same.avi"), mp4 = MakeFile("out/same.mp4", "original");
  AddFiles({avi, mp4});
  // Overwriting is allowed here, and still both jobs must move to same-1.mp4: a source in the list
  // is protected even from the setting that permits replacing files.
  w->Form4()->CheckBoxOverWrite->setChecked(true);
  ASSERT_TRUE(ConvertAndWait());
  ASSERT_EQ(engine_state_->output_paths.size(), 2u);
  EXPECT_EQ(engine_state_->output_paths[0], QDir(output_dir_).filePath("same-1.mp4").toStdString());
  EXPECT_EQ(engine_state_->output_paths[1], QDir(output_dir_).filePath("same-1.mp4").toStdString())
      << "the scripted engine writes no files, so the free name is free again";

  // Without overwriting, an existing source is taken like any file.
  w->Form4()->CheckBoxOverWrite->setChecked(false);
  engine_state_->output_paths.clear();
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(engine_state_->output_paths[0], QDir(output_dir_).filePath("same-1.mp4").toStdString());
}

TEST_F(QueueTest, EachJobGetsTheAspectOfItsRowAndTheVolume) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  const std::vector<std::pair<QString, std::string>> rows = {
      {"640x480", "1.3333"}, {" ", "1.3333"}, {"720x576", "1.25"}, {"640x0", "1.3333"}, {"720x480", "1.5"}};
  QStringList files;
  for (size_t i = 0; i < rows.size(); ++i) {
    files << MakeFile(QString("r%1.avi").arg(i));
    engine_state_->probe[files.back().toStdString()] = {rows[i].first.toStdString(), "25", "00:00:02"};
  }
  AddFiles(files);
  w->TrackBar1->setValue(0);
  ASSERT_TRUE(ConvertAndWait());
  ASSERT_EQ(engine_state_->outputs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(engine_state_->outputs[i].AspectRatio, rows[i].second) << rows[i].first.toStdString();
    // The lowest slider position gives 1, not 0.
    EXPECT_EQ(engine_state_->outputs[i].AudioVolume, 1);
  }
  engine_state_->outputs.clear();
  w->ComboAspectRatio->setCurrentIndex(1);
  ASSERT_TRUE(ConvertAndWait());
  w->ComboAspectRatio->setCurrentIndex(2);
  ASSERT_TRUE(ConvertAndWait());
  // Two batches of five rows each since the clear, so the front entry belongs to the batch with
  // index 1 and the back entry to the one with index 2. A chosen ratio replaces the one taken from
  // the row.
  ASSERT_EQ(engine_state_->outputs.size(), 2 * rows.size());
  EXPECT_EQ(engine_state_->outputs.front().AspectRatio, "4:3");
  EXPECT_EQ(engine_state_->outputs.back().AspectRatio, "16:9");
}

TEST_F(QueueTest, TickedRowsDecideWhichJobsRun) {
  struct Case {
    const char* name;
    std::vector<bool> ticks;
    int tasks;
  };
  // The edges of the walk over the rows: nothing to do at all, unticked rows to skip before the
  // first job, and an unticked last row after the final job. In each the queue must still find its
  // end and say so once, even with 0 tasks.
  const std::vector<Case> cases = {{"no row ticked", {false, false, false}, 0},
                                   {"only the last ticked", {false, false, true}, 1},
                                   {"last not ticked", {true, true, false}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded calls and messages outlive the window, so each round clears them before
    // counting its own.
    engine_state_->calls.clear();
    dialogs_.messages.clear();
    TForm1* w = StartWithFolder();
    ASSERT_NE(w, nullptr);
    AddFiles({MakeFile("a.avi"), MakeFile("b.avi"), MakeFile("c.avi")});
    Tick(c.ticks);
    ASSERT_TRUE(ConvertAndWait());
    EXPECT_EQ(Count("NewTask"), c.tasks);
    EXPECT_EQ(dialogs_.CountOf(Completed()), 1);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(Cell(row, kCellProgress), c.ticks[static_cast<size_t>(row)] ? "Done" : "") << row;
    }
    EXPECT_FALSE(w->Converting);
    EXPECT_TRUE(w->ButtonConvert->isEnabled());
    DestroyWindow();
  }
}

TEST_F(QueueTest, FailedOutputsAndFailedRunsMarkTheRowFail) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  // The two rows fail at different points. a.avi is refused when its output is set, so its task is
  // deleted and never runs; b.avi gets through that step and fails at the end of its run with
  // "encoder failed".
  engine_state_->output_fails["a.mp4"] = "Could not open output file";
  engine_state_->exception_end = true;
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Fail");
  EXPECT_EQ(w->ListView1->topLevelItem(0)->toolTip(kCellProgress), "Could not open output file");
  EXPECT_EQ(Count("DeleteTask 0"), 1);
  EXPECT_EQ(Cell(1, kCellProgress), "Fail");
  EXPECT_EQ(w->ListView1->topLevelItem(1)->toolTip(kCellProgress), "encoder failed");
  EXPECT_EQ(dialogs_.CountOf(Completed()), 1);
}

TEST_F(QueueTest, AFailureWhileAJobIsSetUpIsReportedAndItsTaskEndsAsFail) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  PickFormat("MP3 - Mpeg Layer3 Audio (*.mp3)");
  w->ComboAudioBitrate->setCurrentIndex(-1);  // the builder cannot read a bit rate
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(dialogs_.CountOf("Fail to add file to list!"), 2);
  // The failure falls between creating the task and giving it an output. The task is then started
  // without one, the engine refuses it with its own text, and that end marks the row and lets the
  // queue move on to b.avi.
  EXPECT_EQ(Count("SetTaskOutput"), 0);
  EXPECT_EQ(Count("StartTasks 1"), 2) << "the task created before the failure is started anyway";
  EXPECT_EQ(Cell(0, kCellProgress), "Fail");
  EXPECT_EQ(w->ListView1->topLevelItem(0)->toolTip(kCellProgress), "Must supply at least one output file");
  EXPECT_EQ(Cell(1, kCellProgress), "Fail");
  EXPECT_EQ(dialogs_.CountOf("All Conversions Completed"), 1);
}

TEST_F(QueueTest, ControlsAreLockedWhileConverting) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  // A held task does not end until ReleaseHeldTask, so the window stays in the converting state
  // for all the checks below.
  engine_state_->hold = true;
  w->ButtonConvert->click();
  ASSERT_TRUE(w->Converting);
  for (QWidget* control : std::initializer_list<QWidget*>{
           w->ButtonAddFile, w->ButtonClear, w->ButtonRemove, w->ButtonConvert, w->ComboOutputFormat, w->ComboVideoSize,
           w->ComboVideoBitrate, w->ComboVideoFramerate, w->ComboAudioBitrate, w->ComboAudioChannels,
           w->ComboVideoCodec, w->ComboSamplingRate, w->ComboAudioCodec, w->TrackBar1, w->ComboAspectRatio,
           w->ComboLetterBox}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  // The folder button stays enabled although its handler does nothing during a job, which is why
  // the handler is called directly further down and must open no dialog.
  for (QWidget* control : std::initializer_list<QWidget*>{w->ButtonStopConvert, w->ButtonStopSmall,
                                                          w->ButtonBrowseForFolder, w->ListView1}) {
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  }
  EXPECT_FALSE(w->MenuFile->menuAction()->isEnabled());
  EXPECT_FALSE(w->MenuOptions->menuAction()->isEnabled());
  EXPECT_FALSE(w->MenuHelp->menuAction()->isEnabled());
  EXPECT_FALSE(w->PopupAutoEnabled());

  // The handlers refuse as well while converting.
  w->ButtonAddFileClick();
  w->ClearAllItems1Click();
  w->ButtonBrowseForFolderClick();
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(dialogs_.folder_dialogs, 0);
  EXPECT_FALSE(CloseWindow()) << "closing is refused while a task runs";
  EXPECT_TRUE(dialogs_.messages.empty());

  ReleaseHeldTask();
  // The end of the batch is read from the timer. Converting alone would not do, as it is also
  // false in the gap between two jobs.
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive(); }));
  EXPECT_TRUE(w->ButtonConvert->isEnabled());
  EXPECT_TRUE(w->MenuFile->menuAction()->isEnabled());
  EXPECT_TRUE(w->PopupAutoEnabled());
}

TEST_F(QueueTest, StopAnsweredNoLetsTheTaskGoOn) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  engine_state_->hold = true;
  w->ButtonConvert->click();
  bool paused_while_asking = false;
  // The paused state is captured from inside the question, because by the time click returns the
  // answer No has already resumed the task.
  dialogs_.on_question = [&] { paused_while_asking = engine_state_->paused; };
  dialogs_.answers = {false};
  w->ButtonStopConvert->click();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0].caption, "Confirmation");
  EXPECT_EQ(dialogs_.questions[0].text, "Stop all conversions?");
  EXPECT_TRUE(paused_while_asking);
  EXPECT_EQ(engine_state_->resume_calls, 1);
  EXPECT_TRUE(w->Converting);
  EXPECT_EQ(Count("StopAll"), 0);
  ReleaseHeldTask();
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive(); }));
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  EXPECT_EQ(dialogs_.CountOf(Completed()), 1);
}

TEST_F(QueueTest, NoJobStartsWhileTheStopQuestionIsOpen) {
  // The task ends just as Stop is pressed: its end is applied inside the question's own event loop.
  struct Case {
    bool answer;
    QString row1;
    int tasks, completed;
  };
  // After Yes, b.avi must stay untouched: one task and no closing message. After No, the queue
  // goes on where it was: two tasks and one message.
  for (const Case& c : {Case{true, "", 1, 0}, Case{false, "Done", 2, 1}}) {
    SCOPED_TRACE(c.answer ? "Yes" : "No");
    engine_state_->calls.clear();
    dialogs_.messages.clear();
    engine_state_->progress_steps = 0;
    TForm1* w = StartWithFolder();
    ASSERT_NE(w, nullptr);
    AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
    w->ButtonConvert->click();
    ASSERT_TRUE(w->Converting);
    // Starts at -1 so that the check for 1 also fails if the question is never asked.
    int tasks_while_asking = -1;
    dialogs_.on_question = [&] {
      // Pumping inside the question applies the end of a.avi and gives the queue ample time to
      // start b.avi, which it must not do before the answer is known.
      PumpFor(300);
      tasks_while_asking = Count("NewTask");
    };
    dialogs_.answers = {c.answer};
    w->ButtonStopConvert->click();
    EXPECT_EQ(tasks_while_asking, 1);
    // The first row reads "Done" even after Yes, because its task had already ended before the
    // answer came.
    EXPECT_EQ(Cell(0, kCellProgress), "Done");
    ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive() && !w->Converting; }));
    PumpFor(200);
    EXPECT_EQ(Cell(1, kCellProgress), c.row1);
    EXPECT_EQ(Count("NewTask"), c.tasks);
    EXPECT_EQ(dialogs_.CountOf(Completed()), c.completed);
    // The handler refers to a local of this round, so it is dropped before that local goes out of
    // scope.
    dialogs_.on_question = nullptr;
    DestroyWindow();
  }
}

TEST_F(QueueTest, StopAnsweredYesEndsTheQueueAndTheRowReadsAbort) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  engine_state_->hold = true;
  w->ButtonConvert->click();
  dialogs_.answers = {true};
  w->ButtonStopSmall->click();
  // The queue is over as soon as the click returns, while the stopped task's end still has to
  // arrive from the worker thread. That is why "Abort" is waited for below and these states are
  // not.
  EXPECT_FALSE(w->Converting);
  EXPECT_FALSE(w->TimerConvertAgain->isActive());
  EXPECT_TRUE(w->ButtonConvert->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress) == "Abort"; }));
  PumpFor(200);
  EXPECT_EQ(Cell(1, kCellProgress), "") << "no further job starts";
  EXPECT_EQ(Count("NewTask"), 1);
  EXPECT_EQ(dialogs_.CountOf(Completed()), 0);
}

TEST_F(QueueTest, StopBetweenJobsEndsTheQueueWithoutAQuestion) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  w->ButtonConvert->click();
  // The wait returns as soon as the first row is done, which leaves the test in the short gap
  // before the timer starts b.avi.
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress) == "Done"; }));
  ASSERT_FALSE(w->Converting) << "between two jobs";
  w->ButtonStopConvert->click();
  // No task is running that could be lost, so Stop ends the queue without asking.
  EXPECT_TRUE(dialogs_.questions.empty());
  PumpFor(200);
  EXPECT_EQ(Cell(1, kCellProgress), "");
  EXPECT_EQ(Count("NewTask"), 1);
  EXPECT_EQ(dialogs_.CountOf(Completed()), 0);
  EXPECT_TRUE(w->ButtonConvert->isEnabled());
}

TEST_F(QueueTest, ClosingBetweenJobsIsAllowedAndStopsEverything) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  w->ButtonConvert->click();
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress) == "Done"; }));
  ASSERT_FALSE(w->Converting);
  // Starting the batch may already have recorded such calls, so the close is measured as one more
  // than the count before it.
  const int stops = Count("StopAll");
  EXPECT_TRUE(CloseWindow());
  EXPECT_EQ(Count("StopAll"), stops + 1);
  PumpFor(200);
  EXPECT_EQ(Count("NewTask"), 1) << "no job starts once the window has closed";
  EXPECT_EQ(Cell(1, kCellProgress), "");
}

TEST_F(QueueTest, ALateEndOfAnEarlierBatchChangesNothing) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  engine_state_->hold = true;
  w->ButtonConvert->click();
  dialogs_.answers = {true};
  w->ButtonStopConvert->click();
  // "Go Convert " again before the stopped task's end has been applied.
  w->ButtonConvert->click();
  ASSERT_TRUE(w->Converting);
  // Delivers the old end while the new task is held. The row must stay empty: "Abort" here would
  // mean the old end had been taken for the new job's.
  PumpFor(200);
  EXPECT_TRUE(w->Converting) << "the old task's end must not end the new job";
  EXPECT_EQ(Cell(0, kCellProgress), "");
  ReleaseHeldTask();
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive(); }));
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
}

TEST_F(QueueTest, ProgressReportsFillTheCellsTheStatusPanelAndTheBar) {
  TForm1* w = StartWithFolder();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  // The reports are handed to the window directly, without a batch, so the row they belong to has
  // to be set by hand.
  w->CurrentJob = 0;
  struct Case {
    TJobProgress progress;
    QString cell4, cell5, size;
    int bar_max, bar;
  };
  const std::vector<Case> cases = {
      {{0, 12, 740, 5000, 2000}, "37%", "12", "File Size : 5000", 100, 37},
      {{0, 99, 2500, 9000, 2000}, "100%", "99", "File Size : 9000", 100, 100},
      {{0, -1, 1000, 7, 2000}, "50%", " ", "File Size : 7", 100, 50},
      {{0, 8, 65000, 70, -1}, "00:01:05", "8", "File Size : 70", 0, -1},
      {{0, 9, 1000, 80, 0}, "00:00:01", "9", "File Size : 80", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell4.toStdString());
    w->EngineComponentProgress(c.progress);
    EXPECT_EQ(Cell(0, kCellProgress), c.cell4);
    EXPECT_EQ(Cell(0, kCellFrames), c.cell5);
    EXPECT_EQ(w->StatusPanels[1]->text(), c.size);
    EXPECT_EQ(w->ProgressBar1->maximum(), c.bar_max) << "0: the bar runs busy";
    // A bar of -1 in the table means the value is not checked, since a busy bar has no meaningful
    // position.
    if (c.bar >= 0) {
      EXPECT_EQ(w->ProgressBar1->value(), c.bar);
    }
  }
}

}  // namespace
}  // namespace tessivane::workspace::testing
