/*
 * Builds a small options dialog and moves a handful of user choices between the controls and
 * QSettings. The constructor ends by loading the store, which writes into the main window's
 * folder, format and letter box controls as well as its own, so those must already exist and be
 * filled. Saving reads the same controls back, and an incomplete load also ends in a save. A
 * change of the spin box goes straight on to the main window's format list.
 */
#include "workspace/Form4.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <optional>

#include "workspace/DialogFrame.h"
#include "workspace/FontRule.h"
#include "workspace/Form1.h"
#include "workspace/ProgramSettings.h"

namespace tessivane::workspace {

namespace {

constexpr int kDropDownMin = 26;
constexpr int kDropDownMax = 47;

// A stored 32-bit integer; nullopt when it is missing or holds something else.
std::optional<int> ReadInteger(const QSettings& settings, const char* name) {
  if (!settings.contains(name)) return std::nullopt;
  bool ok = false;
  // INI-style stores return numbers as strings: "30" parses to 30, while "abc" clears ok, which
  // tells a failure from a genuine 0.
  const int value = settings.value(name).toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

TForm4::TForm4(TForm1& form1, QWidget* parent) : QDialog(parent, kDialogFrameFlags), form1_(form1) {
  NameDialog(*this, "Form4", "Additional Options", false);

  GroupBox1 = new QGroupBox(" Additional Options ", this);
  CheckBoxOverWrite = new QCheckBox("Overwrite Existing File With The Same Name", GroupBox1);
  CheckBoxOverWrite->setObjectName("CheckBoxOverWrite");
  CheckBoxOverWrite->setChecked(false);
  SpinEdit1 = new QSpinBox(GroupBox1);
  SpinEdit1->setObjectName("SpinEdit1");
  SpinEdit1->setRange(kDropDownMin, kDropDownMax);
  SpinEdit1->setValue(kDropDownMin);
  // A number typed outside the range is brought into it when the field is left, not replaced by
  // the value before.
  SpinEdit1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  auto* spin_label = new QLabel("Drop Down Items in Output Format List", GroupBox1);
  spin_label->setWordWrap(true);
  Button1 = new QPushButton("Done", this);
  Button1->setObjectName("Button1");

  auto* grid = new QGridLayout(GroupBox1);
  grid->addWidget(CheckBoxOverWrite, 0, 0, 1, 2);
  grid->addWidget(SpinEdit1, 1, 0);
  grid->addWidget(spin_label, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* column = new QVBoxLayout(this);
  column->addWidget(GroupBox1);
  column->addStretch(1);
  column->addWidget(Button1, 0, Qt::AlignRight);
  setFixedSize(370, 234);

  // Connected after the starting value is set but before LoadSettings, so a restored count other
  // than 26 reaches the format list.
  connect(SpinEdit1, &QSpinBox::textChanged, this, &TForm4::SpinEdit1Change);
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);

  if (IsVistaOrLater()) ApplyVistaFont(*this);
  LoadSettings();
}

int TForm4::SpinEdit1Value() const {
  bool ok = false;
  // Reads the text because value() keeps the last accepted number during typing: with "3" typed
  // over 30 this gives 3, and an empty field gives 26.
  const int value = SpinEdit1->cleanText().toInt(&ok);
  return ok ? value : kDropDownMin;
}

void TForm4::SpinEdit1Change() { form1_.ComboOutputFormat->setMaxVisibleItems(SpinEdit1Value()); }

// Hiding keeps the controls and their values alive for a later SaveSettings; nothing is stored
// here.
void TForm4::Button1Click() { hide(); }

void TForm4::LoadSettings() {
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  // Reading stops at the first missing or non-numeric integer: values already applied stay, and
  // later ones keep what their controls show. A number that is merely out of range does not count
  // as a failure.
  const bool read_all = [&] {
    if (settings.status() != QSettings::NoError) return false;
    // A missing folder reads as an empty string, so it empties the field without failing the load.
    form1_.EditOutputFolder->setText(settings.value(kValueOutputFolder).toString());
    const auto format_index = ReadInteger(settings, kValueComboOutputFormat);
    if (!format_index) return false;
    // An index past the list leaves the current line; a separator line reverts when the list's
    // change handler runs at the first showing.
    if (*format_index >= 0 && *format_index < form1_.CatalogueItemCount()) {
      form1_.ComboOutputFormat->setCurrentIndex(*format_index);
    }
    // A stored preset that is no longer there leaves the catalogue's line.
    const QString preset = settings.value(kValueOutputPreset).toString();
    // Runs after the index is restored, so a preset found by name replaces the catalogue line.
    if (!preset.isEmpty()) form1_.ChoosePreset(preset.toStdString());
    const auto overwrite = ReadInteger(settings, kValueOverwrite);
    if (!overwrite) return false;
    CheckBoxOverWrite->setChecked(*overwrite != 0);
    const auto drop_down = ReadInteger(settings, kValueDropDownItems);
    if (!drop_down) return false;
    // The spin box clamps to its range: 10 becomes 26 and 60 becomes 47.
    if (*drop_down >= 0) SpinEdit1->setValue(*drop_down);
    const auto letter_box = ReadInteger(settings, kValueLetterBox);
    if (!letter_box) return false;
    if (*letter_box >= 0 && *letter_box < form1_.ComboLetterBox->count()) {
      form1_.ComboLetterBox->setCurrentIndex(*letter_box);
    }
    return true;
  }();
  if (!read_all) SaveSettings();
}

void TForm4::SaveSettings() {
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  settings.setValue(kValueOutputFolder, form1_.EditOutputFolder->text());
  if (const presets::TStoredPreset* preset = form1_.ChosenPreset()) {
    // The combo box's own index would be the preset's line, past the catalogue, which LoadSettings
    // does not accept.
    settings.setValue(kValueComboOutputFormat, form1_.Profiles().ComboOutputFormat.ItemIndex());
    settings.setValue(kValueOutputPreset, QString::fromStdString(preset->Preset.Name));
  } else {
    settings.setValue(kValueComboOutputFormat, form1_.ComboOutputFormat->currentIndex());
    // A name left behind would override the catalogue line at the next load.
    settings.remove(kValueOutputPreset);
  }
  settings.setValue(kValueOverwrite, CheckBoxOverWrite->isChecked() ? 1 : 0);
  settings.setValue(kValueDropDownItems, SpinEdit1Value());
  settings.setValue(kValueLetterBox, form1_.ComboLetterBox->currentIndex());
  settings.sync();
}

}  // namespace tessivane::workspace
