// TFormAbout: the about box. A fixed dialog that stays on top, centred on the main window, with
// the program icon, the product name, "Version 4.0", links to the maker's web site and to a new
// mail to the support address, and an "OK" button. Links go through TUserDialogs::OpenUrl.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tessivane::workspace {

class TUserDialogs;

class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  TFormAbout(TUserDialogs& dialogs, QWidget* parent);

  QLabel* LabelIcon = nullptr;
  QLabel* LabelProduct = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelWebSite = nullptr;
  QLabel* LabelSupport = nullptr;
  QPushButton* ButtonOK = nullptr;

  void VisitWebSite();
  void ContactSupport();

 private:
  TUserDialogs& dialogs_;
};

}  // namespace tessivane::workspace
