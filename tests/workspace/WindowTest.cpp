// The main window as the user first sees it: controls, captions, column layout, menus, the about
// box, the help and web links, the volume table and the start-up failure.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "WorkspaceTestSupport.h"
#include "workspace/FontRule.h"
#include "workspace/Form4.h"
#include "workspace/FormAbout.h"
#include "workspace/ProgramSettings.h"

namespace tessivane::workspace::testing {
namespace {

using WindowTest = WorkspaceTest;

// Lists a menu's entries in display order, with "-" for a separator, so one comparison checks
// texts, order and grouping. Mnemonic marks such as "&" would show up in the text. The menu must
// not be null.
QStringList ActionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

TEST_F(WindowTest, ControlsCarryTheirCaptionsAndTheClientAreaIsFixed) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Quorvell Tessivane");
  EXPECT_EQ(w->centralWidget()->width(), 760);
  // The fixed 513 pixels are shared by the central widget and the status bar; the menu bar's
  // height is not part of the sum.
  EXPECT_EQ(w->centralWidget()->height() + w->statusBar()->height(), 513);
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window is not resizable";
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->Panel1->height(), 40);
  EXPECT_EQ(w->Panel2->height(), 54);
  EXPECT_EQ(w->Panel6->height(), 201);

  // The trailing spaces in "Clear All " and "Go Convert " belong to the captions, and the
  // comparison is exact.
  const std::vector<std::pair<QToolButton*, QString>> buttons = {{w->ButtonAddFile, "Add File"},
                                                                 {w->ButtonRemove, "Remove File"},
                                                                 {w->ButtonClear, "Clear All "},
                                                                 {w->ButtonStopConvert, "Stop Convert"},
                                                                 {w->ButtonConvert, "Go Convert "}};
  for (const auto& [button, caption] : buttons) {
    EXPECT_EQ(button->text(), caption);
    EXPECT_TRUE(button->font().bold()) << caption.toStdString();
    EXPECT_FALSE(button->icon().isNull()) << caption.toStdString();
  }
  EXPECT_EQ(w->ButtonStopSmall->text(), "Stop");
  EXPECT_TRUE(w->EditOutputFolder->isReadOnly());
  EXPECT_FALSE(w->EditOutputFolder->isEnabled());
  EXPECT_EQ(w->GroupAudio->title(), " Audio Settings ");
  EXPECT_EQ(w->GroupVideo->title(), " Video Settings ");
  EXPECT_EQ(w->GroupGeneral->title(), " General Settings ");
  EXPECT_EQ(w->ComboLetterBox->toolTip(), "Add a letterbox to keep video aspect ratio");

  QStringList labels;
  // The labels are found by their text among all of the window's descendants, so they can move to
  // another panel without breaking the test, but a changed space or colon does break it.
  for (const QLabel* label : w->findChildren<QLabel*>()) labels << label->text();
  for (const char* caption :
       {"Output Folder :", "Set Output Format :", "Audio Codec : ", "Audio Bitrate :", "Audio Channels :",
        "Sampling Rate : ", "Video Codec : ", "Video Size : ", "Video Bitrate : ", "Video Framerate : ",
        "Video Zoom : ", "Aspect Ratio : ", "Volume : "}) {
    EXPECT_TRUE(labels.contains(caption)) << caption;
  }
  for (QComboBox* combo : w->findChildren<QComboBox*>()) EXPECT_FALSE(combo->isEditable());

  EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
  EXPECT_EQ(w->StatusPanels[0]->width(), 150);
  EXPECT_EQ(w->StatusPanels[1]->width(), 300);
  EXPECT_EQ(w->StatusPanels[2]->width(), 50);
  EXPECT_EQ(w->ProgressBar1->minimum(), 0);
  EXPECT_EQ(w->ProgressBar1->maximum(), 100);
  // The timer must be idle after start-up; only its 50 ms interval is set in advance.
  EXPECT_FALSE(w->TimerConvertAgain->isActive());
  EXPECT_EQ(w->TimerConvertAgain->interval(), 50);
}

TEST_F(WindowTest, JobListColumnsHaveTheirWidthsAndAlignments) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  struct Column {
    const char* title;
    int width;
    Qt::Alignment alignment;
  };
  // Listed by column index, so the order matters. The widths add up to 722 pixels, which fits into
  // the 760 pixel client width.
  const std::vector<Column> columns = {{"Video File Name", 310, Qt::AlignLeft}, {"Video Size", 90, Qt::AlignHCenter},
                                       {"FrameRate", 80, Qt::AlignHCenter},     {"Duration", 60, Qt::AlignHCenter},
                                       {"Output", 65, Qt::AlignHCenter},        {"Progress", 57, Qt::AlignHCenter},
                                       {"Frames", 60, Qt::AlignHCenter}};
  ASSERT_EQ(w->ListView1->columnCount(), kJobColumnCount);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    EXPECT_EQ(w->ListView1->headerItem()->text(i), columns[static_cast<size_t>(i)].title);
    EXPECT_EQ(w->ListView1->columnWidth(i), columns[static_cast<size_t>(i)].width) << i;
    EXPECT_FALSE(w->ListView1->isColumnHidden(i));
  }
  // The loop above expects columns 0 to 6 to be shown, so kCellHidden has to be an index outside
  // that range.
  EXPECT_TRUE(w->ListView1->isColumnHidden(kCellHidden)) << "cell 6 is kept but not shown";

  AddFiles({MakeFile("a.avi")});
  ASSERT_EQ(Rows(), 1);
  QTreeWidgetItem* row = w->ListView1->topLevelItem(0);
  EXPECT_EQ(row->checkState(0), Qt::Checked);
  EXPECT_FALSE(row->flags() & Qt::ItemIsEditable);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    // The mask drops the vertical flags, so a cell set to Qt::AlignCenter still counts as
    // horizontally centred.
    const auto horizontal = Qt::Alignment(row->textAlignment(i)) & Qt::AlignHorizontal_Mask;
    if (i == 0) {
      // 0 means that no horizontal alignment was set, which is drawn like left alignment in a
      // left-to-right layout.
      EXPECT_TRUE(horizontal == 0 || horizontal == Qt::AlignLeft);
    } else {
      EXPECT_EQ(horizontal, Qt::AlignHCenter) << i;
    }
  }
  EXPECT_EQ(w->ListView1->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(w->ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(WindowTest, ACellTextALittleWiderThanItsCellKeepsItsLastCharacters) {
  // With an ellipsis, "00:00:01" and "00:00:04" would both be drawn as "00:00:..." in a cell a few
  // pixels too narrow for them.
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi")});
  ASSERT_EQ(Rows(), 1);
  QTreeWidgetItem* row = w->ListView1->topLevelItem(0);
  QAbstractItemDelegate* delegate = w->ListView1->itemDelegate();
  ASSERT_NE(delegate, nullptr);
  // Draws a single cell through the list's own delegate into an image, so the result does not
  // depend on column widths or on the window being repainted.
  const auto paint_cell = [&](const QString& text) {
    row->setText(kCellDuration, text);
    QStyleOptionViewItem option;
    option.initFrom(w->ListView1->viewport());
    option.widget = w->ListView1;
    option.font = w->ListView1->font();
    // Eliding is requested on purpose: the delegate has to keep the last characters even when its
    // caller asks for an ellipsis.
    option.textElideMode = Qt::ElideRight;
    // The cell is exactly as wide as the text, so any margin the delegate leaves makes it a few
    // pixels too narrow.
    option.rect = QRect(0, 0, QFontMetrics(option.font).horizontalAdvance(text), 20);
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate->paint(&painter, option, w->ListView1->model()->index(0, kCellDuration));
    return image;
  };
  // The texts differ only in their last character, so equal images would mean that it was cut off.
  EXPECT_NE(paint_cell("00:00:01"), paint_cell("00:00:04"));
}

TEST_F(WindowTest, ASelectedRowIsHighlightedAndKeepsItsTextVisible) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  // The scripted result is keyed by file path and must be in place before AddFiles. It gives the
  // Video Size cell a text whose pixels can be counted.
  engine_state_->probe[MakeFile("a.avi").toStdString()] = {"1280x720", "29.97", "00:00:02"};
  AddFiles({scratch_.filePath("a.avi")});
  ASSERT_EQ(Rows(), 1);
  QTreeWidgetItem* row = w->ListView1->topLevelItem(0);
  row->setSelected(true);
  // Lets pending layout and paint events run before the cell is measured and grabbed.
  QCoreApplication::processEvents();
  // The row's rectangle is cut with a strip as wide as the Video Size column and as tall as the
  // viewport, which leaves just that one cell.
  const QRect cell = w->ListView1->visualItemRect(row).intersected(
      QRect(w->ListView1->header()->sectionViewportPosition(kCellVideoSize), 0,
            w->ListView1->columnWidth(kCellVideoSize), w->ListView1->viewport()->height()));
  ASSERT_FALSE(cell.isEmpty());
  const QImage image = w->ListView1->viewport()->grab(cell).toImage();
  const QPalette palette = w->ListView1->palette();
  int highlight = 0, text = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Either colour group is accepted, because whether the window counts as active depends on
      // the platform the test runs on.
      const auto is = [&](QPalette::ColorRole role) {
        return pixel == palette.color(QPalette::Active, role) || pixel == palette.color(QPalette::Inactive, role);
      };
      // Only exact colour matches count. Smoothed glyph edges are blends and match neither role,
      // which is why the text needs just one matching pixel while the background needs more than
      // half: over 900 in a cell of 90 by 20.
      highlight += is(QPalette::Highlight) ? 1 : 0;
      text += is(QPalette::HighlightedText) ? 1 : 0;
    }
  }
  const int area = image.width() * image.height();
  EXPECT_GT(highlight, area / 2) << "the cell's background is the highlight";
  EXPECT_GT(text, 0) << "its text is drawn in the highlighted text colour on it";
}

TEST_F(WindowTest, MenusAndPopUpMenuHoldTheirEntries) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  QStringList top;
  for (const QAction* action : w->menuBar()->actions()) top << action->text();
  EXPECT_EQ(top, QStringList({"File", "Options", "Help"}));
  EXPECT_EQ(ActionTexts(w->MenuFile), QStringList({"Add Files", "Convert", "Exit"}));
  EXPECT_EQ(ActionTexts(w->MenuOptions), QStringList({"Set Options"}));
  EXPECT_EQ(ActionTexts(w->MenuHelp), QStringList({"Open Help File", "Visit Quorvell Website", "About"}));
  // The "-" checks that the separator stands between the check commands and the removing ones.
  EXPECT_EQ(ActionTexts(w->PopupListView1),
            QStringList({"Check All Items", "Uncheck All Items", "-", "Remove Selected Item", "Clear All Items"}));
}

TEST_F(WindowTest, HelpWebSiteAndAboutBoxOpenTheirTargets) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  w->OpenHelpFile1->trigger();
  w->VisitOurWebsite1->trigger();
  ASSERT_EQ(dialogs_.opened_urls.size(), 2u);
  // The help file is looked up in the scratch directory, which serves as the program's folder
  // here.
  EXPECT_EQ(dialogs_.opened_urls[0], QUrl::fromLocalFile(QDir(scratch_.path()).filePath("help.html")));
  EXPECT_EQ(dialogs_.opened_urls[1], QUrl(kWebSiteUrl));

  TFormAbout* about = w->FormAbout();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(about->LabelVersion->text(), "Version 4.0");
  EXPECT_EQ(about->LabelProduct->text(), "Quorvell Tessivane");
  EXPECT_TRUE(about->LabelProduct->font().bold());
  EXPECT_TRUE(about->LabelWebSite->text().contains("Visit Quorvell Website"));
  EXPECT_TRUE(about->LabelSupport->text().contains("Contact Support Department"));
  EXPECT_EQ(about->ButtonOK->text(), "OK");
  // Emitting the signal replaces a mouse click, so the test needs no link position and the dialog
  // need not be visible.
  emit about->LabelWebSite->linkActivated("web");
  emit about->LabelSupport->linkActivated("mail");
  // The list keeps growing through the test: entries 0 and 1 came from the menu, 2 and 3 come from
  // the two links.
  ASSERT_EQ(dialogs_.opened_urls.size(), 4u);
  EXPECT_EQ(dialogs_.opened_urls[2], QUrl(kWebSiteUrl));
  EXPECT_EQ(dialogs_.opened_urls[3], QUrl(QString("mailto:") + kSupportMail));

  // "About" is modal: OK closes it.
  QTimer closer;
  bool was_modal = false;
  // Triggering "About" blocks in the dialog's own event loop, so the OK click has to come from a
  // timer that fires inside that loop.
  QObject::connect(&closer, &QTimer::timeout, about, [&] {
    // A tick that arrives while the box is hidden must not click or record anything.
    if (!about->isVisible()) return;
    was_modal = about->isModal();
    about->ButtonOK->click();
  });
  // Must be started before the trigger below, which does not return until the box is closed.
  closer.start(5);
  ASSERT_FALSE(about->isVisible());
  w->About1->trigger();
  closer.stop();
  // Stays false if the timer never saw the box open, so this also proves that it was shown.
  EXPECT_TRUE(was_modal);
  EXPECT_FALSE(about->isVisible());
}

TEST_F(WindowTest, OptionsDialogIsShownWithoutWaiting) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  TForm4* options = w->Form4();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->windowTitle(), "Additional Options");
  EXPECT_EQ(options->size(), QSize(370, 234));
  EXPECT_TRUE(options->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(options->GroupBox1->title(), " Additional Options ");
  EXPECT_EQ(options->CheckBoxOverWrite->text(), "Overwrite Existing File With The Same Name");
  EXPECT_EQ(options->Button1->text(), "Done");
  // These are the limits that stored and typed drop-down counts are brought into.
  EXPECT_EQ(options->SpinEdit1->minimum(), 26);
  EXPECT_EQ(options->SpinEdit1->maximum(), 47);
  // No closing timer is needed as for the about box: the trigger returns while the dialog is still
  // open.
  w->SetGeneralOptions1->trigger();
  EXPECT_TRUE(options->isVisible());
  EXPECT_FALSE(options->isModal());
  options->Button1->click();
  EXPECT_FALSE(options->isVisible());
}

TEST_F(WindowTest, VolumeTrackBarFollowsTheTable) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->TrackBar1->value(), 5);
  EXPECT_EQ(w->LabelVolume->text(), "100%");
  EXPECT_EQ(w->VolumeValue, 255);
  // Both rectangles are relative to the parent widget, so comparing them assumes that the bar and
  // the label share one.
  const QRect bar = w->TrackBar1->geometry(), label = w->LabelVolume->geometry();
  // QRect::bottom() is the last row inside the rectangle: a bar with top 10 and height 20 has
  // bottom 29, so the label must start at 30.
  EXPECT_EQ(label.top(), bar.bottom() + 1) << "the percentage sits right under the track bar";
  EXPECT_TRUE(label.left() <= bar.center().x() && bar.center().x() <= label.right());
  // The volume cannot be computed from the percentage. Most steps add 50, but position 0 gives 1
  // instead of 0, position 5 gives 255 instead of 250, and position 10 jumps from 450 to 600.
  const std::vector<std::tuple<int, QString, int>> table = {
      {0, "0%", 1},     {1, "20%", 50},   {2, "40%", 100},  {3, "60%", 150},  {4, "80%", 200},  {5, "100%", 255},
      {6, "120%", 300}, {7, "140%", 350}, {8, "160%", 400}, {9, "180%", 450}, {10, "200%", 600}};
  for (const auto& [position, label, volume] : table) {
    w->TrackBar1->setValue(position);
    EXPECT_EQ(w->LabelVolume->text(), label);
    EXPECT_EQ(w->VolumeValue, volume) << position;
  }
}

TEST_F(WindowTest, WindowsKeepTheDesktopsFont) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  // The font checks below hold for a system where this is false, so it is pinned first.
  EXPECT_FALSE(IsVistaOrLater());
  // QApplication::font(w) is the default for this widget's class, so any font the window set for
  // itself would show as a difference.
  EXPECT_EQ(w->font(), QApplication::font(w));
  EXPECT_EQ(w->Form4()->font(), QApplication::font(w->Form4()));
}

TEST_F(WindowTest, LibrariesThatCannotBeLoadedEndTheProgram) {
  // The engine is built on the fixture's shared state, so its recorded calls can still be read
  // after it has been handed over.
  auto engine = std::make_unique<TScriptedEngine>(engine_state_);
  engine->load_result = false;
  // A failed load yields no window at all, so the rest is checked through the recorded messages
  // and calls.
  EXPECT_EQ(StartWindow(std::move(engine)), nullptr);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].caption, "Information");
  EXPECT_EQ(dialogs_.messages[0].text, "Some files are missing. Please re-install this software");
  ASSERT_FALSE(engine_state_->calls.empty());
  // Loading must be the very first call made on the engine, with the "Common Files" folder below
  // the program's directory as its path.
  EXPECT_EQ(engine_state_->calls[0],
            "LoadLibraries " + QDir(scratch_.path()).filePath("Common Files").toStdString() + " versioned");
}

}  // namespace
}  // namespace tessivane::workspace::testing
