// The settings store: first start, partial and odd stored values, saving on close, not on "Exit";
// and the Additional Options dialog's drop-down count.
#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

#include "WorkspaceTestSupport.h"
#include "workspace/Form4.h"
#include "workspace/ProgramSettings.h"

namespace tessivane::workspace::testing {
namespace {

// Runs the settings through full round trips: a test seeds the QSettings store or leaves it empty,
// starts a window, and compares the window's controls and the store with what it expects. The
// store is state shared by the helpers and the window, addressed by the same organization and
// application names, so seeding has to come before StartWindow. Start-up itself writes to the
// store, so Stored() can differ from what Write put there before any window closes. Tests that
// start a second window destroy the first one beforehand.
class SettingsTest : public WorkspaceTest {
 protected:
  // QSettings can be neither copied nor moved; returning it by value works because C++17 builds
  // the result directly in the caller's object.
  static QSettings Store() { return QSettings(kSettingsOrganization, kSettingsApplication); }
  // Merges into the store: keys that are not named keep their old values.
  static void Write(const std::map<QString, QVariant>& values) {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    for (const auto& [name, value] : values) settings.setValue(name, value);
    settings.sync();
  }
  // Flattens each value to text, so a number 0 and a string "0" compare equal. Indexing the
  // returned map with an absent key gives an empty string, which shows up as a plain mismatch.
  static std::map<QString, QString> Stored() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    std::map<QString, QString> values;
    for (const QString& key : settings.allKeys()) values[key] = settings.value(key).toString();
    return values;
  }
};

TEST_F(SettingsTest, FirstStartCreatesAllFiveValuesFromTheDefaults) {
  // Values left by an earlier run would be restored instead of created, and the test would prove
  // nothing.
  ASSERT_TRUE(Stored().empty());
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const std::map<QString, QString> expected = {{"Output Folder", ""},
                                               {"ComboOutputFormat", "0"},
                                               {"Overwrite", "0"},
                                               {"DropDownItems", "26"},
                                               {"LetterBox", "0"}};
  // Comparing whole maps also catches an extra key, not just a missing or wrong one.
  EXPECT_EQ(Stored(), expected);
}

TEST_F(SettingsTest, StoredValuesAreRestoredBeforeTheWindowIsShown) {
  Write({{"Output Folder", output_dir_},
         {"ComboOutputFormat", 30},
         {"Overwrite", 1},
         {"DropDownItems", 40},
         {"LetterBox", 1}});
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->EditOutputFolder->text(), output_dir_);
  EXPECT_EQ(w->ComboOutputFormat->currentText(), "MP3 - Mpeg Layer3 Audio (*.mp3)");
  EXPECT_EQ(w->Profiles().CurrentOutputType, "MP3") << "showing the window applies the restored format";
  EXPECT_TRUE(w->Form4()->CheckBoxOverWrite->isChecked());
  EXPECT_EQ(w->Form4()->SpinEdit1->value(), 40);
  // The spin box value has to reach the format list too, where it sets how many lines drop down.
  EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), 40);
  EXPECT_EQ(w->ComboLetterBox->currentText(), "LetterBox");
}

TEST_F(SettingsTest, AFailedReadKeepsWhatWasReadAndSavesTheRest) {
  // Only the first of the five keys exists, so the read of "ComboOutputFormat" is the one that
  // fails.
  Write({{"Output Folder", "/some/folder"}});
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->EditOutputFolder->text(), "/some/folder");
  const std::map<QString, QString> expected = {{"Output Folder", "/some/folder"},
                                               {"ComboOutputFormat", "0"},
                                               {"Overwrite", "0"},
                                               {"DropDownItems", "26"},
                                               {"LetterBox", "0"}};
  EXPECT_EQ(Stored(), expected);
}

TEST_F(SettingsTest, AValueOfAnotherTypeCountsAsAFailedRead) {
  // Values are read in the order listed here. "yes" is no number, so the third step fails: format
  // 4 is already applied and stays, while the valid 30 and 1 after it are never used.
  Write({{"Output Folder", "/f"},
         {"ComboOutputFormat", 4},
         {"Overwrite", "yes"},
         {"DropDownItems", 30},
         {"LetterBox", 1}});
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ComboOutputFormat->currentText(), "iPod Touch (*.mp4)");
  EXPECT_EQ(w->Form4()->SpinEdit1->value(), 26) << "steps after the failure are skipped";
  // The store is rewritten as well: "yes" becomes 0, and the unread 30 and 1 give way to the
  // defaults 26 and 0.
  EXPECT_EQ(Stored()["Overwrite"], "0");
  EXPECT_EQ(Stored()["DropDownItems"], "26");
  EXPECT_EQ(Stored()["LetterBox"], "0");
}

TEST_F(SettingsTest, OutOfRangeValuesAreBroughtIntoRangeOrIgnored) {
  struct Case {
    int combo_output_format, drop_down, letter_box;
    QString expected_format;
    int expected_drop_down;
    QString expected_letter_box;
  };
  // Drop-down counts are clamped to 26 to 47: 100 becomes 47, while 5 and -4 become 26. List
  // indexes are not clamped: format 99 does not pick the last line but leaves "iPhone (*.mp4)",
  // and letter box 7 leaves "None".
  const std::vector<Case> cases = {
      {-1, 100, -1, "iPhone (*.mp4)", 47, "None"},
      {99, 5, 7, "iPhone (*.mp4)", 26, "None"},
      {3, -4, 0, "iPhone (*.mp4)", 26, "None"},  // a separator line reverts to the last chosen line
      {1, 47, 1, "iPhone Extra (640 x 480) (*.mp4)", 47, "LetterBox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combo_output_format);
    // Write only merges, so clearing first keeps a case free of anything the previous window
    // stored.
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
    Write({{"Output Folder", ""},
           {"ComboOutputFormat", c.combo_output_format},
           {"Overwrite", 0},
           {"DropDownItems", c.drop_down},
           {"LetterBox", c.letter_box}});
    TForm1* w = StartWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ComboOutputFormat->currentText(), c.expected_format);
    EXPECT_EQ(w->Form4()->SpinEdit1->value(), c.expected_drop_down);
    EXPECT_EQ(w->ComboLetterBox->currentText(), c.expected_letter_box);
    DestroyWindow();
  }
}

TEST_F(SettingsTest, ATypedDropDownCountPassesThroughUntilTheFieldIsLeft) {
  struct Case {
    QString typed;
    int while_typing, after_leaving;
  };
  // "3" is reported as 3 while typing but is below the minimum, so leaving the field makes it 26.
  // An empty field already counts as 26 while typing.
  const std::vector<Case> cases = {{"3", 3, 26}, {"", 26, 26}, {"45", 45, 45}};
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  QSpinBox* spin = w->Form4()->SpinEdit1;
  // Typing is imitated on the spin box's inner line edit, because setValue() would clamp at once
  // and skip the half-typed state.
  auto* field = spin->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // Starting from 40 tells the two outcomes apart: a field that fell back to its previous value
    // would show 40, not 26.
    spin->setValue(40);
    field->setText(c.typed);
    EXPECT_EQ(w->Form4()->SpinEdit1Value(), c.while_typing);
    spin->interpretText();  // what leaving the field does
    EXPECT_EQ(spin->value(), c.after_leaving) << "brought into 26 to 47, not back to the value before";
    EXPECT_EQ(w->ComboOutputFormat->maxVisibleItems(), c.after_leaving);
  }
}

TEST_F(SettingsTest, ClosingStoresTheChoicesAndExitDoesNot) {
  {
    TForm1* w = StartWindow();
    ASSERT_NE(w, nullptr);
    PickFormat("AVI - DivX Video (*.avi)");
    w->Form4()->CheckBoxOverWrite->setChecked(true);
    w->Form4()->SpinEdit1->setValue(33);
    w->ComboLetterBox->setCurrentIndex(1);
    w->EditOutputFolder->setText(output_dir_);
    ASSERT_TRUE(CloseWindow());
    DestroyWindow();
  }
  // 22 is the line's position in the format list, where separator lines count as well.
  EXPECT_EQ(Stored()["ComboOutputFormat"], "22");
  EXPECT_EQ(Stored()["Overwrite"], "1");
  EXPECT_EQ(Stored()["DropDownItems"], "33");
  EXPECT_EQ(Stored()["LetterBox"], "1");
  EXPECT_EQ(Stored()["Output Folder"], output_dir_);

  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ComboOutputFormat->currentText(), "AVI - DivX Video (*.avi)");
  // A different format is picked before Exit, so a save on this path would replace the stored 22.
  PickFormat("WAV - Waveform Audio (*.wav)");
  w->Exit1->trigger();
  DestroyWindow();
  // Exit asked the application to end; run its loop once so later modal dialogs work again.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_EQ(Stored()["ComboOutputFormat"], "22") << "Exit leaves without saving";
}

}  // namespace
}  // namespace tessivane::workspace::testing
