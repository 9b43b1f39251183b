/*
 * Tries three icon sources in order and returns the first that yields an icon.
 */
#include "workspace/ProgramIcon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

#include "medialib/InstallLayout.h"
#include "workspace/ProgramSettings.h"

namespace tessivane::workspace {

QIcon ProgramIcon(const QString& program_folder) {
  QIcon icon = QIcon::fromTheme(kAppId);
  if (!icon.isNull()) return icon;
  const QDir theme(QString::fromStdString(medialib::IconThemeFolder(program_folder.toStdString())));
  // The sizes found are gathered in one icon, so Qt can pick a fitting one for each use; size 48
  // is looked up under "48x48/apps/". Missing sizes are skipped.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString file = theme.filePath(QString("%1x%1/apps/%2.png").arg(size).arg(kAppId));
    if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
  }
  if (icon.isNull() && QApplication::style()) icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
  return icon;
}

}  // namespace tessivane::workspace
