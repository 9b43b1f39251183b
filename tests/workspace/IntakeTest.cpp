// The file intake and the list edits: rows as the probe reads them, unreadable files, the
// dialog's order and filter, cancelling, the re-entrancy rule, dropped files.
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "WorkspaceTestSupport.h"

namespace tessivane::workspace::testing {
namespace {

using IntakeTest = WorkspaceTest;

// Drags `files` onto the job list and drops them; whether the drag was accepted.
bool DropFiles(TForm1* w, const QStringList& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  // The drop is aimed at the viewport because an item view receives its mouse and drag events
  // there, not on the outer frame. The centre of the viewport is inside it at whatever size the
  // window has.
  const QPoint at = w->ListView1->viewport()->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->ListView1->viewport(), &enter);
  // The drop is sent even when the enter event was refused, so a test can also see what the list
  // does with a drop that arrives anyway. Both events only point at `data`, which therefore has to
  // outlive both calls.
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->ListView1->viewport(), &drop);
  return enter.isAccepted();
}

TEST_F(IntakeTest, RowsShowTheProbedFactsOrErrorForUnreadableFiles) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString video = MakeFile("v.avi"), audio = MakeFile("a.mp3"), text = MakeFile("t.avi");
  // Probe answers are keyed by the file's full path and have to be in place before AddFiles, since
  // the intake reads them while it builds the rows.
  engine_state_->probe[video.toStdString()] = {"640x480", "29.97", "00:01:05"};
  engine_state_->probe[audio.toStdString()] = {" ", " ", "Unknown"};
  engine_state_->unreadable[text.toStdString()] = "Invalid data found when processing input";
  AddFiles({video, audio, text});
  ASSERT_EQ(Rows(), 3);
  // Each list holds cells 0 to 6: path, picture size, frame rate, duration, output, progress and
  // frames. The unreadable file still gets a row, but its output cell stays empty.
  const std::vector<QStringList> expected = {{video, "640x480", "29.97", "00:01:05", "MP4", "", ""},
                                             {audio, " ", " ", "Unknown", "MP4", "", ""},
                                             {text, "", "", "", "", "Error", ""}};
  for (int row = 0; row < 3; ++row) {
    QStringList cells;
    // kCellFrames is the index of the last column compared, so the loop includes it; stopping
    // before it would give six cells against the seven expected.
    for (int column = 0; column <= kCellFrames; ++column) cells << Cell(row, column);
    EXPECT_EQ(cells, expected[static_cast<size_t>(row)]) << row;
    // The tick does not depend on the probe: the unreadable file's row is ticked like the others.
    EXPECT_EQ(w->ListView1->topLevelItem(row)->checkState(0), Qt::Checked) << row;
  }
  EXPECT_EQ(w->ListView1->topLevelItem(2)->toolTip(kCellProgress), "Invalid data found when processing input");
  // Hovering the cell shows the reason.
  const QRect cell = w->ListView1->visualItemRect(w->ListView1->topLevelItem(2));
  // The header gives the column's left edge and the item's rectangle gives the row's height. The 5
  // pixels move the point off the column border and into the cell.
  const QPoint at(w->ListView1->header()->sectionViewportPosition(kCellProgress) + 5, cell.center().y());
  QHelpEvent hover(QEvent::ToolTip, at, w->ListView1->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(w->ListView1->viewport(), &hover);
  EXPECT_EQ(QToolTip::text(), "Invalid data found when processing input");
  // The tooltip belongs to the whole application, so it is taken down here rather than left
  // showing for later tests.
  QToolTip::hideText();
  ASSERT_FALSE(dialogs_.last_name_filters.isEmpty());
  EXPECT_TRUE(dialogs_.last_name_filters[0].startsWith("All Supported Files (*.avi *.mpeg *.mpg"));
  // This stops the test on a wrong count, because the next checks index entries 23 and 24.
  ASSERT_EQ(dialogs_.last_name_filters.size(), 25) << "the 24 entries and the other media kinds";
  EXPECT_EQ(dialogs_.last_name_filters[23], "Windows Media Files(*.wma, *.wmv, *.asf, *.asx) (*.wma *.wmv *.asf *.asx)");
  EXPECT_EQ(dialogs_.last_name_filters[24],
            "Other Media Files (*.mkv, *.mka, *.webm, *.m4v, *.ts, *.m2ts, *.flac, *.opus, *.oga) (*.mkv *.mka *.webm "
            "*.m4v *.ts *.m2ts *.flac *.opus *.oga)");
  EXPECT_FALSE(w->AddingFiles);
}

// The reason of a row (an unreadable file, a failed job) is in the status bar while the row is
// selected: the tooltip of its "Progress" cell stays, but nobody has to hover over it.
TEST_F(IntakeTest, TheSelectedRowsReasonIsVisibleWithoutHovering) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString video = MakeFile("r/v.avi"), text = MakeFile("r/notes.avi"), odd = MakeFile("r/odd.avi");
  const QString doomed = MakeFile("r/doomed.avi");
  // This reason starts with the file's path. The status bar drops that prefix and adds an
  // explanation, while the tooltip keeps the engine's text whole; the next reason has no prefix
  // and is shown unchanged.
  engine_state_->unreadable[text.toStdString()] = text.toStdString() + ": Unknown format";
  engine_state_->unreadable[odd.toStdString()] = "Invalid data found when processing input";
  // This failure belongs to the output, not to the probe, so the row only gets its reason once the
  // job runs. The key is part of the file name here, not a full path.
  engine_state_->output_fails["doomed"] = "Could not write header for output file #0";
  AddFiles({video, text, odd, doomed});
  ASSERT_EQ(Rows(), 4);
  QLabel* reason = w->StatusReason;
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->text().isEmpty()) << "no row selected";

  const auto select = [&](int row) { w->ListView1->setCurrentItem(w->ListView1->topLevelItem(row)); };
  select(1);
  EXPECT_EQ(reason->text(), "Unknown format (not a video or audio file)") << "the row shows the file already";
  EXPECT_EQ(w->ListView1->topLevelItem(1)->toolTip(kCellProgress), text + ": Unknown format") << "the cell's own text";
  // Shown on the window, wide enough to read, beside the fixed panels.
  EXPECT_TRUE(reason->isVisible());
  EXPECT_GE(reason->width(), 200);
  const QRect on_window(reason->mapTo(w, QPoint(0, 0)), reason->size());
  EXPECT_TRUE(w->rect().contains(on_window)) << on_window.x() << "+" << on_window.width();
  // Both positions are mapped to the window before they are compared. The right edge of panel 2 is
  // its left edge plus its width, and the reason may start there but not overlap it.
  EXPECT_GE(on_window.left(), w->StatusPanels[2]->mapTo(w, QPoint(0, 0)).x() + w->StatusPanels[2]->width());
  EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
  select(2);
  EXPECT_EQ(reason->text(), "Invalid data found when processing input");
  select(0);
  EXPECT_TRUE(reason->text().isEmpty()) << "a row without a reason";

  // A job that fails while its row is selected shows its reason at once.
  w->EditOutputFolder->setText(output_dir_);
  // The row is selected before the batch starts, so the new reason has to reach the status bar
  // without any change of selection.
  select(3);
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(3, kCellProgress), "Fail");
  EXPECT_EQ(reason->text(), "Could not write header for output file #0");
  // Clearing the selection leaves the view's current item as it was, so the text has to follow the
  // selection and not the current item.
  w->ListView1->clearSelection();
  EXPECT_TRUE(reason->text().isEmpty());
}

TEST_F(IntakeTest, FilesAreAddedInTheDialogsOrderWithoutRemovingDuplicates) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  QStringList files;
  for (int i = 0; i < 10; ++i) files << MakeFile(QString("f%1.avi").arg(i));
  // The eleventh path repeats f3.avi. Dropping duplicates would leave 10 rows, and sorting would
  // move the repeat away from row 10.
  files << files[3];
  AddFiles(files);
  ASSERT_EQ(Rows(), 11);
  for (int row = 0; row < 11; ++row) EXPECT_EQ(Cell(row, 0), files[row]);
}

TEST_F(IntakeTest, AnIntakeClearsProgressCellsEvenWhenCancelled) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  w->ListView1->topLevelItem(0)->setText(kCellProgress, "Done");
  w->ListView1->topLevelItem(0)->setText(kCellFrames, "50");
  // The calls made while a.avi was added are forgotten, so the comparison below sees only what the
  // cancelled click causes.
  engine_state_->calls.clear();
  w->ButtonAddFile->click();  // the dialog is cancelled
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, kCellProgress), "");
  EXPECT_EQ(Cell(0, kCellFrames), "50") << "only cell 4 is cleared";
  EXPECT_EQ(engine_state_->calls, std::vector<std::string>({"RemoveAllTasks"}));
}

TEST_F(IntakeTest, ClicksDuringAnIntakeDoNothing) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  w->EditOutputFolder->setText(output_dir_);
  AddFiles({MakeFile("first.avi")});
  // The value -1 cannot be a row count, so it would show that the timer's function never ran.
  int rows_seen = -1;
  bool adding_seen = false;
  // Runs between two files of the next intake, while pending events are processed.
  QTimer::singleShot(0, w, [&] {
    adding_seen = w->AddingFiles;
    // This answer is queued for a dialog that must not open. If it is still in the queue at the
    // end, the nested click was ignored.
    dialogs_.files_to_pick.push_back({MakeFile("other.avi")});
    w->ButtonAddFile->click();
    w->ButtonClear->click();
    // A row is made current first, so that Remove has something to delete and an unchanged count
    // means the click was refused.
    w->ListView1->setCurrentItem(w->ListView1->topLevelItem(0));
    w->ButtonRemove->click();
    w->ButtonConvert->click();
    rows_seen = Rows();
  });
  AddFiles({MakeFile("b.avi"), MakeFile("c.avi"), MakeFile("d.avi")});
  EXPECT_TRUE(adding_seen);
  // The two rows are first.avi and b.avi. The remaining c.avi and d.avi follow once the timer's
  // function returns, which makes 4.
  EXPECT_EQ(rows_seen, 2) << "the row added so far stays, nothing is removed";
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(dialogs_.files_to_pick.size(), 1u) << "a second intake did not start";
  EXPECT_FALSE(w->Converting);
  EXPECT_FALSE(w->AddingFiles);
}

TEST_F(IntakeTest, ListEditsRemoveClearAndTick) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString a = MakeFile("a.avi"), b = MakeFile("b.avi"), c = MakeFile("c.avi");
  AddFiles({a, b, c});
  w->UncheckAllItems1->trigger();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(w->ListView1->topLevelItem(row)->checkState(0), Qt::Unchecked);
  w->CheckAllItems1->trigger();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(w->ListView1->topLevelItem(row)->checkState(0), Qt::Checked);
  // Row 1 is b.avi, the middle one, so the checks after the removal also show that the rows around
  // it keep their order.
  w->ListView1->setCurrentItem(w->ListView1->topLevelItem(1));
  w->DeleteSelectedItem1->trigger();
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, 0), a);
  EXPECT_EQ(Cell(1, 0), c);
  engine_state_->calls.clear();
  w->ButtonClear->click();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(engine_state_->calls, std::vector<std::string>({"RemoveAllTasks"}));
}

TEST_F(IntakeTest, DroppedFilesGoThroughTheSameIntake) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString good = MakeFile("drop.avi"), bad = MakeFile("drop.txt");
  engine_state_->unreadable[bad.toStdString()] = "not media";
  EXPECT_TRUE(DropFiles(w, {good, bad}));
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, 0), good);
  // No probe answer is set for this path in the test, so the size is the test engine's default.
  EXPECT_EQ(Cell(0, kCellVideoSize), "640x480");
  EXPECT_EQ(Cell(1, kCellProgress), "Error");
  EXPECT_TRUE(dialogs_.last_name_filters.isEmpty()) << "no dialog for a drop";
}

TEST_F(IntakeTest, FilesDroppedWhileABatchRunsAreRefused) {
  // A batch has two states to guard. While a job runs, Converting is true; between two jobs it is
  // false and only the active TimerConvertAgain tells that the batch goes on.
  for (const bool between_jobs : {false, true}) {
    SCOPED_TRACE(between_jobs ? "between two jobs" : "while a job runs");
    TForm1* w = StartWindow();
    ASSERT_NE(w, nullptr);
    w->EditOutputFolder->setText(output_dir_);
    AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
    engine_state_->hold = !between_jobs;
    w->ButtonConvert->click();
    if (between_jobs) {
      ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress) == "Done"; }));
      ASSERT_FALSE(w->Converting);
      ASSERT_TRUE(w->TimerConvertAgain->isActive());
    }
    DropFiles(w, {MakeFile("late.avi")});
    EXPECT_EQ(Rows(), 2);
    // An intake clears the progress cells even when it adds nothing, so a surviving "Done" shows
    // that none was started.
    EXPECT_EQ(Cell(0, kCellProgress), between_jobs ? "Done" : "") << "the batch's outcomes stay";
    EXPECT_FALSE(w->AddingFiles);
    ReleaseHeldTask();
    // Both conditions are needed: Converting alone is already false between the two jobs, and the
    // wait would end before b.avi is converted.
    ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive() && !w->Converting; }));
    EXPECT_EQ(Cell(1, kCellProgress), "Done");
    DestroyWindow();
  }
}

}  // namespace
}  // namespace tessivane::workspace::testing
