// tessivane: the desktop program.
#include <signal.h>

#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <QStyle>

#include "workspace/ComponentJobEngine.h"
#include "workspace/ProgramSettings.h"
#include "workspace/Startup.h"
#include "workspace/StopSignals.h"
#include "workspace/UserDialogs.h"

int main(int argc, char* argv[]) {
  // A file-size limit reached while writing fails that job ("File too large"), not the program.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(tessivane::workspace::kProductName);
  QApplication::setApplicationDisplayName(tessivane::workspace::kProductName);
  QApplication::setOrganizationName(tessivane::workspace::kSettingsOrganization);
  QApplication::setWindowIcon(app.style()->standardIcon(QStyle::SP_MediaPlay));

  tessivane::workspace::TQtUserDialogs dialogs;
  auto form1 = tessivane::workspace::CreateForms(tessivane::workspace::MakeComponentJobEngine(), dialogs,
                                                 QApplication::applicationDirPath());
  if (!form1) return 1;
  // A stop signal or the end of the desktop session stops the running task the normal way and
  // quits with the settings stored, instead of ending in the middle of a file.
  tessivane::workspace::TStopSignals stop_signals;
  QObject::connect(&stop_signals, &tessivane::workspace::TStopSignals::StopRequested, form1.get(),
                   [&form1](int) { form1->StopAndQuit(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, form1.get(), [&form1](QSessionManager&) {
    form1->StopAndQuit();
  });
  form1->show();
  return QApplication::exec();
}
