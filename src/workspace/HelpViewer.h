// THelpViewer: the help page shown inside the program, for desktops that have no browser to open
// it with. A plain window with the page, its links inside the page followed in place.
#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace tessivane::workspace {

class THelpViewer : public QDialog {
  Q_OBJECT
 public:
  explicit THelpViewer(QWidget* parent);

  // Shows `file` (an HTML page), or a line saying it cannot be found.
  void ShowPage(const QString& file);

  QTextBrowser* Browser = nullptr;
};

}  // namespace tessivane::workspace
