/*
 * Hands the engine over to a new main window and creates its dialogs only after FormCreate
 * succeeds; on failure the window is destroyed.
 */
#include "workspace/Startup.h"

namespace tessivane::workspace {

std::unique_ptr<TForm1> CreateForms(std::unique_ptr<TJobEngine> engine, TUserDialogs& dialogs,
                                    const QString& program_folder) {
  auto form1 = std::make_unique<TForm1>(std::move(engine), dialogs, program_folder);
  if (!form1->FormCreate()) return nullptr;
  form1->CreateDialogs();
  return form1;
}

}  // namespace tessivane::workspace
