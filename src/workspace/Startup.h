// The program's start-up: the main window is created (libraries loaded, lists filled), then the
// about box and the Additional Options dialog, which restores the stored settings. Tests start
// the window through the same function.
#pragma once

#include <QString>
#include <memory>

#include "workspace/Form1.h"

namespace tessivane::workspace {

// The main window ready to be shown, or null when the libraries could not be loaded (the
// message has been shown then and the program is to end).
std::unique_ptr<TForm1> CreateForms(std::unique_ptr<TJobEngine> engine, TUserDialogs& dialogs,
                                    const QString& program_folder);

}  // namespace tessivane::workspace
