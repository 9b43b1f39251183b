/*
 * Tells whether the system is a recent enough Windows and moves a window to the larger font.
 */
#include "workspace/FontRule.h"

#include <QFont>
#include <QFontDatabase>
#include <QOperatingSystemVersion>
#include <QWidget>

namespace tessivane::workspace {

bool IsVistaOrLater() {
  const QOperatingSystemVersion os = QOperatingSystemVersion::current();
  return os.type() == QOperatingSystemVersion::Windows && os.majorVersion() > 5;
}

void ApplyVistaFont(QWidget& form) {
  QFont font = form.font();
  if (font.family().compare("Segoe UI", Qt::CaseInsensitive) == 0) return;
  if (!QFontDatabase::families().contains("Segoe UI", Qt::CaseInsensitive)) return;
  font.setFamily("Segoe UI");
  // A font sized in pixels has pointSize() -1 and changes family only; 9 points become 10.
  if (font.pointSize() > 0) font.setPointSize(font.pointSize() + 1);
  form.setFont(font);
}

}  // namespace tessivane::workspace
