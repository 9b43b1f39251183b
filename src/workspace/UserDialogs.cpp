/*
 * Puts the workspace's questions to the user through Qt's modal dialogs and hands pages and
 * notifications to the desktop. Opening a page prefers a launcher process whose end is followed by
 * signals; without a launcher it falls back to the base class, which goes through the virtual
 * OpenUrl. The base versions also serve implementations that override neither OpenPage nor Notify.
 */
#include "workspace/UserDialogs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "workspace/DesktopNotification.h"

namespace tessivane::workspace {

void TQtUserDialogs::Information(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

bool TQtUserDialogs::Question(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

QStringList TQtUserDialogs::OpenFiles(QWidget* parent, const QStringList& name_filters) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(name_filters);
  // front() on an empty list is undefined, hence the check.
  if (!name_filters.isEmpty()) dialog.selectNameFilter(name_filters.front());
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString TQtUserDialogs::BrowseForFolder(QWidget* parent, const QString& headline, const QString& start_folder) {
  return QFileDialog::getExistingDirectory(parent, headline, start_folder, QFileDialog::ShowDirsOnly);
}

bool TQtUserDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void TUserDialogs::OpenPage(const QUrl& url, std::function<void()> failed) {
  // An empty `failed` is allowed; calling it unchecked would throw.
  if (!OpenUrl(url) && failed) failed();
}

void TQtUserDialogs::OpenPage(const QUrl& url, std::function<void()> failed) {
  const QString launcher = QStandardPaths::findExecutable("xdg-open");
  if (launcher.isEmpty()) {
    // The qualified name bypasses virtual dispatch, which would otherwise recurse into this
    // method.
    TUserDialogs::OpenPage(url, std::move(failed));
    return;
  }
  // The launcher may run as long as the browser it starts: it is followed without waiting. When
  // the program ends first, the process object goes with the application (the browser stays).
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(launcher);
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Shared because each connection holds its own copy of `settle`; a bool captured by value would
  // be separate in each.
  auto settled = std::make_shared<bool>(false);
  const auto settle = [process, settled, failed](bool ok) {
    if (*settled) return;
    *settled = true;
    // Deferred, since this runs inside a signal of the process itself.
    process->deleteLater();
    if (!ok && failed && !QCoreApplication::closingDown()) failed();
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [settle](QProcess::ProcessError error) {
    // Only a failed start is settled here, as finished never follows it; a crash also raises
    // finished, which settles it below.
    if (error == QProcess::FailedToStart) settle(false);
  });
  QObject::connect(process, &QProcess::finished, process, [settle](int code, QProcess::ExitStatus status) {
    settle(status == QProcess::NormalExit && code == 0);
  });
  // Started after connecting, so that an early failure is not missed.
  process->start();
}

bool TUserDialogs::Notify(const QString&, const QString&) { return false; }

bool TQtUserDialogs::Notify(const QString& summary, const QString& body) {
  return SendDesktopNotification(QDBusConnection::sessionBus(), summary, body);
}

}  // namespace tessivane::workspace
