// The program's icon: from the desktop's icon theme when the program is installed there, else
// from the hicolor files relative to the program's folder (the build tree has them too), else a
// stock icon of the style.
#pragma once

#include <QIcon>
#include <QString>

namespace tessivane::workspace {

QIcon ProgramIcon(const QString& program_folder);

}  // namespace tessivane::workspace
