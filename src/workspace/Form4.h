// TForm4: the Additional Options dialog (overwrite choice, drop-down line count of the output
// format list) and the settings store that keeps five choices of the user between runs in
// QSettings (organisation "Quorvell", application "Quorvell Tessivane").
//
// The controls hold the values while the program runs; the store is read once when the dialog is
// created and written when the main window closes. Failures of the store are never reported: a
// failed read writes the current state back, a failed write is dropped.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace tessivane::workspace {

class TForm1;

// Names of the five stored values.
inline constexpr const char* kValueOutputFolder = "Output Folder";
inline constexpr const char* kValueComboOutputFormat = "ComboOutputFormat";
// The chosen preset's name (ComboOutputFormat then keeps the catalogue's line the profile holds);
// absent while a catalogue line is chosen.
inline constexpr const char* kValueOutputPreset = "OutputPreset";
inline constexpr const char* kValueOverwrite = "Overwrite";
inline constexpr const char* kValueDropDownItems = "DropDownItems";
inline constexpr const char* kValueLetterBox = "LetterBox";

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  // Builds the dialog and restores the stored settings into its own and `form1`'s controls.
  TForm4(TForm1& form1, QWidget* parent);

  void LoadSettings();
  void SaveSettings();
  void SpinEdit1Change();
  void Button1Click();
  // The spin edit's text read as a whole number, 26 when it is none; values being typed pass
  // through unclamped.
  int SpinEdit1Value() const;

  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* CheckBoxOverWrite = nullptr;
  QSpinBox* SpinEdit1 = nullptr;
  QPushButton* Button1 = nullptr;

 private:
  TForm1& form1_;
};

}  // namespace tessivane::workspace
