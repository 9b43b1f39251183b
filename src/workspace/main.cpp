// tessivane: the desktop program.
#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "workspace/ComponentJobEngine.h"
#include "workspace/ProgramSettings.h"
#include "workspace/Startup.h"
#include "workspace/UserDialogs.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(tessivane::workspace::kProductName);
  QApplication::setApplicationDisplayName(tessivane::workspace::kProductName);
  QApplication::setOrganizationName(tessivane::workspace::kSettingsOrganization);
  QApplication::setWindowIcon(app.style()->standardIcon(QStyle::SP_MediaPlay));

  tessivane::workspace::TQtUserDialogs dialogs;
  auto form1 = tessivane::workspace::CreateForms(tessivane::workspace::MakeComponentJobEngine(), dialogs,
                                                 QApplication::applicationDirPath());
  if (!form1) return 1;
  form1->show();
  return QApplication::exec();
}
