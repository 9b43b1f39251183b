/*
 * Builds the lists of folders that may hold the program's data, modules and libraries, and picks
 * from such lists the first path that exists. The executable's folder is the starting point:
 * BesideThenInstalled pairs it with a second folder, reached by a relative path fixed at build
 * time. An empty program folder, which ExecutableFolder gives on failure, yields an empty list,
 * and searching that yields an empty string.
 */
#include "medialib/InstallLayout.h"

#include <filesystem>
#include <system_error>

// Paths from the installed executable's folder to the installed data and module folders, set by
// the build from its GNU install directories.
#ifndef TESSIVANE_DATA_FROM_BIN
#define TESSIVANE_DATA_FROM_BIN "../share/tessivane"
#endif
#ifndef TESSIVANE_ICONS_FROM_BIN
#define TESSIVANE_ICONS_FROM_BIN "../share/icons/hicolor"
#endif
#ifndef TESSIVANE_MODULES_FROM_BIN
#define TESSIVANE_MODULES_FROM_BIN "../lib/tessivane"
#endif

namespace tessivane::medialib {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryFolderName = "Common Files";

// Works on the text alone, so ".." is folded without touching the disk: "/usr/bin" with
// "../lib/tessivane" gives "/usr/lib/tessivane" whether or not that folder exists.
std::string Join(const std::string& folder, const std::string& relative) {
  return (fs::path(folder) / relative).lexically_normal().string();
}

// The folder beside the program and its installed counterpart; one entry when both are the same.
std::vector<std::string> BesideThenInstalled(const std::string& program_folder, const char* from_bin) {
  if (program_folder.empty()) return {};
  const std::string beside = fs::path(program_folder).lexically_normal().string();
  const std::string installed = Join(program_folder, from_bin);
  if (installed == beside) return {beside};
  return {beside, installed};
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::vector<std::string> DataFolders(const std::string& program_folder) {
  return BesideThenInstalled(program_folder, TESSIVANE_DATA_FROM_BIN);
}

std::vector<std::string> ModuleFolders(const std::string& program_folder) {
  return BesideThenInstalled(program_folder, TESSIVANE_MODULES_FROM_BIN);
}

std::vector<std::string> LibraryFolders(const std::string& program_folder) {
  std::vector<std::string> folders = ModuleFolders(program_folder);
  // With the default paths, "/usr/bin" gives "/usr/bin/Common Files", then
  // "/usr/lib/tessivane/Common Files".
  for (auto& folder : folders) folder = Join(folder, kLibraryFolderName);
  return folders;
}

std::string IconThemeFolder(const std::string& program_folder) {
  return program_folder.empty() ? std::string() : Join(program_folder, TESSIVANE_ICONS_FROM_BIN);
}

std::string FindInFolders(const std::vector<std::string>& folders, const std::string& name) {
  for (const auto& folder : folders) {
    const std::string path = Join(folder, name);
    // The error_code form keeps a file system error from throwing out of the search.
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  return {};
}

std::string FirstExistingFolder(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
  }
  return {};
}

}  // namespace tessivane::medialib
