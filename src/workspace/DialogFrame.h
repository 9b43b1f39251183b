// The frame the program's dialogs share: a title bar with only the close button, kept above the
// main window, of fixed size.
#pragma once

#include <QDialog>

namespace tessivane::workspace {

inline constexpr Qt::WindowFlags kDialogFrameFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                     Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint;

// Names the dialog (its object name), gives it its title and makes it modal or not.
inline void NameDialog(QDialog& dialog, const char* object_name, const char* title, bool modal) {
  dialog.setObjectName(object_name);
  dialog.setWindowTitle(title);
  dialog.setModal(modal);
}

}  // namespace tessivane::workspace
