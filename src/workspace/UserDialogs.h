// The modal questions and dialogs the workspace asks the user, behind one interface so tests can
// answer them. TQtUserDialogs shows the real Qt dialogs; a test installs its own implementation.
// Every call is made on the window thread and returns only when the user has answered.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace tessivane::workspace {

class TUserDialogs {
 public:
  virtual ~TUserDialogs() = default;

  // Message box with an information icon and an OK button.
  virtual void Information(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Message box with a question icon and Yes and No; true for Yes.
  virtual bool Question(QWidget* parent, const QString& caption, const QString& text) = 0;
  // The open-file dialog with multiple selection. `name_filters` are Qt name filters, the first
  // one preselected. Returns the chosen files in the dialog's order; empty when cancelled.
  virtual QStringList OpenFiles(QWidget* parent, const QStringList& name_filters) = 0;
  // The folder dialog (folders only) with a headline; empty when cancelled.
  virtual QString BrowseForFolder(QWidget* parent, const QString& headline, const QString& start_folder) = 0;
  // Hands a web address, mail address or local file to the desktop. False when nothing opened it.
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Hands a page to the desktop as OpenUrl does and returns at once; `failed` runs later on the
  // window thread when nothing opened it: no launcher, or a launcher that failed to start or ended
  // with an error. This default asks OpenUrl and runs `failed` at once when it answers false.
  virtual void OpenPage(const QUrl& url, std::function<void()> failed);
  // A desktop notification with the program's name and icon; returns at once. False when the
  // desktop has no notification service (nothing is shown then). This default shows nothing.
  virtual bool Notify(const QString& summary, const QString& body);
};

class TQtUserDialogs final : public TUserDialogs {
 public:
  void Information(QWidget* parent, const QString& caption, const QString& text) override;
  bool Question(QWidget* parent, const QString& caption, const QString& text) override;
  QStringList OpenFiles(QWidget* parent, const QStringList& name_filters) override;
  QString BrowseForFolder(QWidget* parent, const QString& headline, const QString& start_folder) override;
  bool OpenUrl(const QUrl& url) override;
  // Through `xdg-open` when the system has it, whose exit status tells whether a program took the
  // page (with no browser it says "no method available" and ends with an error, where the
  // desktop's own services would only see that it started); else as OpenUrl.
  void OpenPage(const QUrl& url, std::function<void()> failed) override;
  // Through the session bus's freedesktop notification service.
  bool Notify(const QString& summary, const QString& body) override;
};

}  // namespace tessivane::workspace
