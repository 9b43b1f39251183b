// Choosing output formats through the real combo boxes: the list, the defaults each profile puts
// into the settings combos, separators, the "Output" cells, the drop-down count and the combos a
// profile leaves alone.
#include <QAbstractItemView>
#include <QScrollBar>
#include <QSpinBox>

#include "WorkspaceTestSupport.h"
#include "workspace/Form4.h"

namespace tessivane::workspace::testing {
namespace {

using FormatListTest = WorkspaceTest;

// The leading blanks belong to the item's text. The comparisons below are exact, so they must be
// kept.
const QString kSeparator = "              -----------------------------------------";

TEST_F(FormatListTest, TheListHoldsTheEditionsLinesAndIPhoneIsAppliedAtFirstShowing) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  // Separators count as items, so the valid indexes run from 0 to 31 and every position checked
  // below includes the separators before it.
  ASSERT_EQ(w->ComboOutputFormat->count(), 32);
  EXPECT_EQ(w->ComboOutputFormat->itemText(0), "iPhone (*.mp4)");
  EXPECT_EQ(w->ComboOutputFormat->itemText(3), kSeparator);
  EXPECT_EQ(w->ComboOutputFormat->itemText(26), "WMV - Windows Media Video (*.wmv)");
  EXPECT_EQ(w->ComboOutputFormat->itemText(31), "WAV - Waveform Audio (*.wav)");
  EXPECT_EQ(w->ComboOutputFormat->currentIndex(), 0);

  // Nothing has picked a format yet, so these texts can only come from the profile applied while
  // the window starts.
  const std::vector<std::pair<QComboBox*, QString>> defaults = {
      {w->ComboVideoCodec, "MPEG4"},     {w->ComboVideoSize, "480 x 320"},  {w->ComboVideoBitrate, "1200 Kbps"},
      {w->ComboAudioCodec, "mpeg4aac"},  {w->ComboAudioBitrate, "80 Kbps"}, {w->ComboSamplingRate, "44100 Hz"},
      {w->ComboAudioChannels, "Stereo"}, {w->ComboAspectRatio, "Original"}, {w->ComboLetterBox, "None"}};
  for (const auto& [combo, text] : defaults) EXPECT_EQ(combo->currentText(), text) << combo->objectName().toStdString();
  EXPECT_EQ(w->ComboAspectRatio->count(), 3);
  EXPECT_EQ(w->ComboAspectRatio->itemText(1), "4:3 (Standard");
  EXPECT_EQ(w->ComboAspectRatio->itemText(2), "16:9 (Wide Screen)");
  EXPECT_EQ(w->ComboLetterBox->itemText(1), "LetterBox");
  EXPECT_EQ(w->Profiles().CurrentOutputType, "MP4");
  // With 26 visible lines out of 32, the last six are reached by scrolling.
  EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), 26);
}

TEST_F(FormatListTest, ASeparatorPutsTheSelectionBackAndChangesNothing) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  PickFormat("AVI - DivX Video (*.avi)");
  AddFiles({MakeFile("one.avi")});
  // A setting is changed by hand after the profile was applied. Its text is read back at once, to
  // be compared once the separator has been chosen.
  w->ComboVideoBitrate->setCurrentIndex(0);
  const QString bitrate = w->ComboVideoBitrate->currentText();
  const int separator = 27;  // line 28
  ASSERT_EQ(w->ComboOutputFormat->itemText(separator), kSeparator);
  w->ComboOutputFormat->setCurrentIndex(separator);
  // Qt emits activated only when a user picks an item, not for setCurrentIndex, so the test moves
  // the selection and then sends the signal itself.
  emit w->ComboOutputFormat->activated(separator);
  EXPECT_EQ(w->ComboOutputFormat->currentText(), "AVI - DivX Video (*.avi)");
  EXPECT_EQ(w->ComboVideoBitrate->currentText(), bitrate) << "the settings stay as they were";
  // The profile state and the rows must agree with the restored selection, otherwise later jobs
  // would not match the line shown.
  EXPECT_EQ(w->Profiles().CurrentOutputType, "AVI");
  EXPECT_EQ(Cell(0, kCellOutput), "AVI");
}

TEST_F(FormatListTest, EveryRowsOutputCellFollowsTheFormat) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  AddFiles({MakeFile("a.avi"), MakeFile("b.avi")});
  // The finished state is written by hand, which spares a real conversion.
  w->ListView1->topLevelItem(1)->setText(kCellProgress, "Done");
  // Neighbouring picks have different types, so a cell left over from the previous pick is
  // noticed.
  const std::vector<std::pair<QString, QString>> picks = {{"MP3 - Mpeg Layer3 Audio (*.mp3)", "MP3"},
                                                          {"3G2 - Mobile Video Format (*.3g2)", "3G2"},
                                                          {"MOV - QuickTime Video (*.mov)", "MOV"},
                                                          {"WMV - Windows Media Video (*.wmv)", "WMV"}};
  for (const auto& [line, type] : picks) {
    PickFormat(line);
    EXPECT_EQ(Cell(0, kCellOutput), type);
    EXPECT_EQ(Cell(1, kCellOutput), type) << "a converted row is rewritten too";
  }
}

TEST_F(FormatListTest, DropDownCountFollowsTheOptionsDialog) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  // Changing the spin box is enough. The combo takes the new count at once, with no need to show
  // or confirm the dialog.
  w->Form4()->SpinEdit1->setValue(40);
  EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), 40);
  // The 5 is planted to differ from the option's 40, so the next check passes only if picking a
  // format writes the count again.
  w->ComboOutputFormat->setMaxVisibleItems(5);
  PickFormat("M4A - Mpeg4 Audio File (*.m4a)");
  EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), 40);
  w->ComboOutputFormat->setMaxVisibleItems(5);
  // The 5 was planted again just before, so this time only opening the list can bring back the 40.
  w->ComboOutputFormat->showPopup();
  EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), 40) << "opening the list sets the count again";
  w->ComboOutputFormat->hidePopup();

  // The open list shows that many lines (the 32 lines scroll under a count of 26).
  w->Form4()->SpinEdit1->setValue(26);
  w->ComboOutputFormat->showPopup();
  // The popup gets its final geometry while events are processed. Measured earlier, the viewport's
  // height could be wrong.
  QCoreApplication::processEvents();
  const QAbstractItemView* list = w->ComboOutputFormat->view();
  // The row height is the divisor below, and Qt returns -1 when there is no such row, so the test
  // stops here rather than divide by a useless value.
  ASSERT_GT(list->sizeHintForRow(0), 0);
  // Integer division ignores a partly visible line: with rows of 20 pixels, any height from 520 to
  // 539 gives 26.
  EXPECT_EQ(list->viewport()->height() / list->sizeHintForRow(0), 26);
  // A maximum above 0 means that the content is taller than the viewport, as it must be with 32
  // lines and room for 26.
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  w->ComboOutputFormat->hidePopup();
}

TEST_F(FormatListTest, ProfilesLeaveTheirKeptCombosAlone) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  // Mono and the wide screen entry both differ from the Stereo and Original set at startup, so a
  // profile that touched these combos would show.
  w->ComboAudioChannels->setCurrentIndex(w->ComboAudioChannels->findText("Mono"));
  w->ComboAspectRatio->setCurrentIndex(2);
  PickFormat("iPod (*.mp4)");
  EXPECT_EQ(w->ComboAudioChannels->currentText(), "Mono");
  EXPECT_EQ(w->ComboAspectRatio->currentText(), "16:9 (Wide Screen)");
  // Unlike the profile before it, this one sets both combos, so the values chosen by hand are
  // replaced.
  PickFormat("iPod Touch Wide Screen (*.mp4)");
  EXPECT_EQ(w->ComboAudioChannels->currentText(), "Stereo");
  EXPECT_EQ(w->ComboAspectRatio->currentText(), "Original");

  // Choosing the same line again applies its profile afresh.
  w->ComboVideoBitrate->setCurrentIndex(0);
  const QString user_pick = w->ComboVideoBitrate->currentText();
  // This line is already the current one, so a handler that reacts only to a changed index would
  // not run here.
  PickFormat("iPod Touch Wide Screen (*.mp4)");
  // The check relies on the first bit rate in the list not being the one this profile sets.
  EXPECT_NE(w->ComboVideoBitrate->currentText(), user_pick);
}

}  // namespace
}  // namespace tessivane::workspace::testing
