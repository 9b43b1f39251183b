// Where the program's own files are: the help page and other data, the example frame-hook
// modules, and the library folder "Common Files". They are looked for beside the executable
// first (the build folder, and any copy of the program that keeps its files beside it), then in
// the places `cmake --install` puts them relative to the executable's folder:
//
//   PREFIX/bin/tessivane, PREFIX/bin/tessivane-cli   the programs
//   PREFIX/share/tessivane/                            help page and data      (DataFolders)
//   PREFIX/lib/tessivane/                              frame-hook modules      (ModuleFolders)
//   PREFIX/lib/tessivane/Common Files/                 a private FFmpeg build  (LibraryFolders)
//   PREFIX/share/icons/hicolor/                        the program's icon      (IconThemeFolder)
//
// (share and lib stand for the GNU install directories the build was configured with.) Since the
// installed places are found relative to the executable, an installed tree may be moved as a whole.
// Nothing here caches or changes process state; every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace tessivane::medialib {

// The folder of the running executable, "" when /proc/self/exe cannot be read.
std::string ExecutableFolder();

// The folders to look in, in order, for a program whose executable lies in `program_folder`.
std::vector<std::string> DataFolders(const std::string& program_folder);
std::vector<std::string> ModuleFolders(const std::string& program_folder);
std::vector<std::string> LibraryFolders(const std::string& program_folder);

// The hicolor icon theme folder relative to `program_folder` (the build tree has one there too).
std::string IconThemeFolder(const std::string& program_folder);

// The first `folder/name` that exists among `folders`, "" when none does.
std::string FindInFolders(const std::vector<std::string>& folders, const std::string& name);

// The first of `folders` that is an existing folder, "" when none is.
std::string FirstExistingFolder(const std::vector<std::string>& folders);

}  // namespace tessivane::medialib
