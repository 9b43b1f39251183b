/*
 * Shows a local help page in a non-modal window whose single browser is reused by every ShowPage
 * call, so a new page or message replaces the previous one.
 */
#include "workspace/HelpViewer.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "workspace/ProgramSettings.h"

namespace tessivane::workspace {

THelpViewer::THelpViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("HelpViewer");
  setWindowTitle(QString(kProductName) + " Help");
  setModal(false);
  auto* column = new QVBoxLayout(this);
  Browser = new QTextBrowser(this);
  Browser->setObjectName("HelpBrowser");
  // Pages of other sites would only show as text here; they go to the desktop, if it can.
  Browser->setOpenExternalLinks(true);
  column->addWidget(Browser);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so the button box reports it through rejected().
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  column->addWidget(buttons);
  resize(720, 560);
}

void THelpViewer::ShowPage(const QString& file) {
  if (QFileInfo::exists(file)) {
    Browser->setSource(QUrl::fromLocalFile(file));
  } else {
    // Plain text keeps characters such as "<" or "&" in the file name from being read as markup.
    Browser->setPlainText("The help page " + file + " cannot be found. Please re-install this software.");
  }
  // show() changes nothing for a window that is already visible, so the next two calls bring it
  // forward.
  show();
  raise();
  activateWindow();
}

}  // namespace tessivane::workspace
