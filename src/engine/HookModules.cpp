#include "engine/HookModules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>

#include "medialib/InstallLayout.h"

namespace tessivane {

namespace {

struct ModuleFile {
  void* Handle = nullptr;
  TFrameHookConfigure Configure = nullptr;
  TFrameHookProcess Process = nullptr;
  TFrameHookRelease Release = nullptr;
};

// Module files opened by this process, by the path they were opened with. Never closed: entries
// of engines still running (or being released) may point into them.
std::mutex& ModulesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, ModuleFile>& Modules() {
  static std::map<std::string, ModuleFile> modules;
  return modules;
}

void LogError(const char* format, const std::string& argument) {
  ff::av_log(nullptr, AV_LOG_ERROR, format, argument.c_str());
}

// The path to open: a name with a folder part as it stands (made absolute when the file exists, so
// that two spellings of one file share an entry); a bare name beside the program or in the
// installed module folder when it is there, otherwise unchanged for the system's library search.
std::string ModulePath(const std::string& file) {
  std::string candidate = file;
  if (file.find('/') == std::string::npos) {
    candidate = medialib::FindInFolders(medialib::ModuleFolders(medialib::ExecutableFolder()), file);
    if (candidate.empty()) return file;
  }
  char resolved[PATH_MAX];
  if (realpath(candidate.c_str(), resolved)) return resolved;
  return candidate;
}

// Opens (or finds) the module file; nullptr after logging the system's text.
const ModuleFile* OpenModule(const std::string& file) {
  const std::string path = ModulePath(file);
  std::lock_guard lock(ModulesMutex());
  auto found = Modules().find(path);
  if (found != Modules().end()) return &found->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    LogError("%s\n", text ? text : ("cannot open " + path).c_str());
    return nullptr;
  }
  ModuleFile module;
  module.Handle = handle;
  module.Configure = reinterpret_cast<TFrameHookConfigure>(dlsym(handle, "Configure"));
  module.Process = reinterpret_cast<TFrameHookProcess>(dlsym(handle, "Process"));
  module.Release = reinterpret_cast<TFrameHookRelease>(dlsym(handle, "Release"));
  return &Modules().emplace(path, module).first->second;
}

}  // namespace

bool AddFrameHookModule(std::vector<TFrameHook>& hooks, const std::vector<std::string>& words) {
  if (words.empty() || words.front().empty()) {
    ff::av_log(nullptr, AV_LOG_ERROR, "No frame hook module named\n");
    return false;
  }
  const std::string& file = words.front();
  const ModuleFile* module = OpenModule(file);
  if (!module) return false;
  if (!module->Process) {
    LogError("Failed to find Process entrypoint in %s\n", file);
    return false;
  }
  if (!module->Configure && words.size() > 1) {
    LogError("Failed to find Configure entrypoint in %s\n", file);
    return false;
  }
  void* context = nullptr;
  if (module->Configure) {
    if (words.size() > static_cast<size_t>(kMaxHookModuleWords))
      ff::av_log(nullptr, AV_LOG_WARNING, "Only the first %d words are passed to %s\n", kMaxHookModuleWords,
                 file.c_str());
    // Modules get writable copies that live for the call.
    std::vector<std::string> copies(words.begin(),
                                    words.begin() + std::min(words.size(), static_cast<size_t>(kMaxHookModuleWords)));
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (module->Configure(&context, static_cast<int>(copies.size()), argv.data()) != 0) {
      LogError("Failed to Configure %s\n", file);
      return false;
    }
  }
  TFrameHook hook;
  hook.FileName = file;
  hook.Context = context;
  hook.Process = module->Process;
  hook.Release = module->Release;
  hooks.push_back(std::move(hook));
  return true;
}

int LoadedHookModuleCount() {
  std::lock_guard lock(ModulesMutex());
  return static_cast<int>(Modules().size());
}

}  // namespace tessivane
