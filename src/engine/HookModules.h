// Frame-hook modules: shared libraries named by the "vhook" option (interface in
// include/tessivane/framehook.h) that see every hooked picture of a run.
//
// A module file is opened once per process and stays open until the process ends; every
// successful AddFrameHookModule call adds one TFrameHook entry with a context of its own, which
// the engine releases in FreeResources (the module's "Release", then the entry).
#pragma once

#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"

namespace tessivane {

// At most this many words of a "vhook" value reach a module's "Configure".
inline constexpr int kMaxHookModuleWords = 64;

// Loads the module words[0] (once per process), checks its entry points, configures it with the
// words (at most kMaxHookModuleWords of them) and appends the new entry to `hooks`. A file name
// without a folder is looked for beside the program first, then in the installed module folder
// (medialib/InstallLayout.h), then through the system's library search. Returns false after logging the reason through the libraries' log ("Failed to find
// Process entrypoint in %s\n", "Failed to find Configure entrypoint in %s\n", "Failed to Configure
// %s\n" or the system's text); `hooks` is then unchanged. Safe to call from several threads.
bool AddFrameHookModule(std::vector<TFrameHook>& hooks, const std::vector<std::string>& words);

// Number of module files this process has opened so far.
int LoadedHookModuleCount();

}  // namespace tessivane
