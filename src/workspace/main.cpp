// tessivane: the desktop program. Files and folders named on the command line (as the desktop's
// "Open With" names them) are added to the job list once the window is up.
#include <signal.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>
#include <QTimer>

#include "workspace/ComponentJobEngine.h"
#include "workspace/ProgramIcon.h"
#include "workspace/ProgramSettings.h"
#include "workspace/Startup.h"
#include "workspace/StopSignals.h"
#include "workspace/UserDialogs.h"

int main(int argc, char* argv[]) {
  using namespace tessivane::workspace;
  // A file-size limit reached while writing fails that job ("File too large"), not the program.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(kProductName);
  QApplication::setApplicationDisplayName(kProductName);
  QApplication::setApplicationVersion(QString(kVersionText).section(' ', 1));
  QApplication::setOrganizationName(kSettingsOrganization);
  // Wayland and the notification service match the window to its desktop entry by this name.
  QGuiApplication::setDesktopFileName(kAppId);
  QApplication::setWindowIcon(ProgramIcon(QApplication::applicationDirPath()));

  QCommandLineParser parser;
  parser.setApplicationDescription("Batch converter of video and audio files for handheld devices.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("files", "Files or folders to add to the job list.", "[FILE|FOLDER...]");
  parser.process(app);
  const QStringList files = parser.positionalArguments();

  TQtUserDialogs dialogs;
  auto form1 = CreateForms(MakeComponentJobEngine(), dialogs, QApplication::applicationDirPath());
  if (!form1) return 1;
  // A stop signal or the end of the desktop session stops the running task the normal way and
  // quits with the settings stored, instead of ending in the middle of a file.
  TStopSignals stop_signals;
  QObject::connect(&stop_signals, &TStopSignals::StopRequested, form1.get(), [&form1](int) { form1->StopAndQuit(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, form1.get(),
                   [&form1](QSessionManager&) { form1->StopAndQuit(); });
  form1->show();
  if (!files.isEmpty()) QTimer::singleShot(0, form1.get(), [&form1, files] { form1->AddFilesFromCommandLine(files); });
  return QApplication::exec();
}
