#include "cli/CliSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "medialib/MediaLib.h"

namespace tessivane::cli {

bool HasHelp(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

std::string CliLibraryFolder() {
  if (const char* env = std::getenv("TESSIVANE_LIBRARY_DIR")) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto folder = exe.parent_path() / "Common Files";
    if (std::filesystem::is_directory(folder, ec)) return folder.string();
  }
  return {};
}

bool LoadLibrariesForCli() {
  if (tessivane::medialib::LoadMediaLibraries(CliLibraryFolder(), true)) return true;
  std::fprintf(stderr, "%s\n", tessivane::medialib::LibraryLoadError().c_str());
  return false;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace tessivane::cli
