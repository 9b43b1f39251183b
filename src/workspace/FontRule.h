// The font rule of the program's windows. On Windows Vista and later the windows move to
// "Segoe UI" one point larger; everywhere else (Linux included) they keep the desktop's font.
#pragma once

class QWidget;

namespace tessivane::workspace {

// True only on Windows with a major version above 5; always false on this platform.
bool IsVistaOrLater();
// Switches `form` to "Segoe UI", one point larger, when its font is another one and the system
// has "Segoe UI". Widgets with a font of their own keep it.
void ApplyVistaFont(QWidget& form);

}  // namespace tessivane::workspace
