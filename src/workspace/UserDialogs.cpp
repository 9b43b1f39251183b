/*
 * Implements the user dialogs with Qt's own message boxes, file dialogs and desktop services. The
 * modal ones block in a nested event loop until answered, while Notify passes its text to the
 * session bus. It keeps no state between calls.
 */
#include "workspace/UserDialogs.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include "workspace/DesktopNotification.h"

namespace tessivane::workspace {

void TQtUserDialogs::Information(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

bool TQtUserDialogs::Question(QWidget* parent, const QString& caption, const QString& text) {
  // No is the default button, so pressing Enter without reading declines; only Yes gives true.
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

QStringList TQtUserDialogs::OpenFiles(QWidget* parent, const QStringList& name_filters) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(name_filters);
  // front() must not be called on an empty list, hence the check.
  if (!name_filters.isEmpty()) dialog.selectNameFilter(name_filters.front());
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString TQtUserDialogs::BrowseForFolder(QWidget* parent, const QString& headline, const QString& start_folder) {
  return QFileDialog::getExistingDirectory(parent, headline, start_folder, QFileDialog::ShowDirsOnly);
}

bool TQtUserDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Not pure virtual, so an implementation without notifications, such as one for tests, need not
// override it.
bool TUserDialogs::Notify(const QString&, const QString&) { return false; }

bool TQtUserDialogs::Notify(const QString& summary, const QString& body) {
  return SendDesktopNotification(QDBusConnection::sessionBus(), summary, body);
}

}  // namespace tessivane::workspace
