/*
 * Opens the FFmpeg shared libraries with dlopen and fills the ff:: function pointers from one
 * entry list, expanded twice: once to define the pointers, once to build a table of names and
 * slots. A load runs under one mutex, holds the folder's files open for its duration, then takes
 * each binding through opening and symbol lookup. A required binding that fails undoes them all,
 * while a failed filter binding is undone alone. The single-library loaders take no lock
 * themselves, because the full load calls them with the mutex already held.
 */
#include "medialib/MediaLib.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ff {
#define FF_ENTRY(lib, name) decltype(&::name) name = nullptr;
#include "medialib/EntryPoints.inc"
#undef FF_ENTRY
}  // namespace ff

namespace tessivane::medialib {
namespace {

// The slot is the address of an ff:: pointer seen as void**, so one loop can fill pointers of many
// function types.
struct EntryPoint {
  const char* name;
  void** slot;
};

// The macro argument is expanded before it lands in Library::lib, so a CODEC tag in the list
// becomes Library::Codec. These names are undefined again right after the table.
#define CODEC Codec
#define FORMAT Format
#define UTIL Util
#define SCALE Scale
#define RESAMPLE Resample
#define FILTER Filter
struct TaggedEntry {
  Library lib;
  EntryPoint entry;
};
#define FF_ENTRY(lib, name) TaggedEntry{Library::lib, {#name, reinterpret_cast<void**>(&ff::name)}},
const TaggedEntry kEntries[] = {
#include "medialib/EntryPoints.inc"
};
#undef FF_ENTRY
#undef CODEC
#undef FORMAT
#undef UTIL
#undef SCALE
#undef RESAMPLE
#undef FILTER

// The module handle and the bound flag are separate because a library can open and still lack an
// entry point; bound is set only once every lookup has succeeded.
struct Binding {
  const char* plainName;
  const char* versionedPattern;
  int major;
  void* module = nullptr;
  bool bound = false;
  bool versioned = false;
  std::string errorText;
  std::string fileOverride;
};

// The order must match enum Library, since BindingOf uses the enum value as the index.
std::array<Binding, kLibraryCount> gBindings = {{
    {"libavcodec.so", "libavcodec.so.%d", LIBAVCODEC_VERSION_MAJOR, nullptr, false, false, {}, {}},
    {"libavformat.so", "libavformat.so.%d", LIBAVFORMAT_VERSION_MAJOR, nullptr, false, false, {}, {}},
    {"libavutil.so", "libavutil.so.%d", LIBAVUTIL_VERSION_MAJOR, nullptr, false, false, {}, {}},
    {"libswscale.so", "libswscale.so.%d", LIBSWSCALE_VERSION_MAJOR, nullptr, false, false, {}, {}},
    {"libswresample.so", "libswresample.so.%d", LIBSWRESAMPLE_VERSION_MAJOR, nullptr, false, false, {}, {}},
    {"libavfilter.so", "libavfilter.so.%d", LIBAVFILTER_VERSION_MAJOR, nullptr, false, false, {}, {}},
}};

std::mutex gLoadMutex;
bool gLibrariesLoaded = false;
std::string gLibraryLoadError;
std::string gFilterLibraryError;
int gLoadedLogLevel = -1;

Binding& BindingOf(Library lib) { return gBindings[static_cast<int>(lib)]; }

// An override wins over both naming schemes. Otherwise, with major 59, the pattern
// libavcodec.so.%d gives libavcodec.so.59.
std::string FileNameOf(const Binding& b) {
  if (!b.fileOverride.empty()) return b.fileOverride;
  if (!b.versioned) return b.plainName;
  char buf[64];
  std::snprintf(buf, sizeof buf, b.versionedPattern, b.major);
  return buf;
}

// dlerror clears its message as it returns it, so call this once per failure.
std::string LastDlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

// The first snprintf only measures and the second writes, with one extra byte for the terminator
// that std::string already reserves. A format with two %s simply ignores c.
std::string Format3(const char* fmt, const std::string& a, const std::string& b, const std::string& c = {}) {
  int n = std::snprintf(nullptr, 0, fmt, a.c_str(), b.c_str(), c.c_str());
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, a.c_str(), b.c_str(), c.c_str());
  return out;
}

// Entries are matched by the binding's address, so b must be the element of gBindings and not a
// copy. Slots are cleared even if the binding never became bound, as a failed lookup leaves the
// earlier ones filled.
void Release(Binding& b) {
  if (b.module) dlclose(b.module);
  b.module = nullptr;
  b.bound = false;
  for (const auto& e : kEntries)
    if (&BindingOf(e.lib) == &b) *e.entry.slot = nullptr;
}

// A failed lookup returns with the module open and some slots set; undoing that is left to the
// caller, through Release.
bool LoadBinding(Library lib, std::string& error, bool versioned, const std::string& folder) {
  Binding& b = BindingOf(lib);
  b.versioned = versioned;
  const std::string file = FileNameOf(b);
  if (!b.module) {
    // The folder first, by full path; then the system's search.
    if (!folder.empty()) {
      std::string full = folder;
      if (full.back() != '/') full += '/';
      full += file;
      // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_GLOBAL
      // offers this library's symbols to those opened after it.
      b.module = dlopen(full.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
    if (!b.module) b.module = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!b.module) {
      // When the folder and the system search both fail, the text describes the system search, the
      // later attempt.
      b.errorText = Format3("Load libraray %s error: %s", file, LastDlError());
      error = b.errorText;
      return false;
    }
  }
  if (!b.bound) {
    for (const auto& e : kEntries) {
      if (e.lib != lib) continue;
      // Drops any stale message, so that the text read after a failed dlsym belongs to this
      // lookup.
      dlerror();
      void* sym = dlsym(b.module, e.entry.name);
      if (!sym) {
        b.errorText = Format3("Load function %s@%s error: %s", e.entry.name, file, LastDlError());
        error = b.errorText;
        return false;
      }
      *e.entry.slot = sym;
    }
    // The libraries of this release register their components themselves.
    b.bound = true;
  }
  return true;
}

}  // namespace

// Works on a copy, so asking for a name leaves the live binding's naming unchanged. It must not
// lock gLoadMutex: FolderPreload calls it while LoadMediaLibraries holds that non-recursive mutex.
std::string LibraryFileName(Library lib, bool versioned) {
  Binding b = BindingOf(lib);
  b.versioned = versioned;
  return FileNameOf(b);
}

bool LoadAVCodec(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Codec, error, versioned, folder);
}
bool LoadAVFormat(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Format, error, versioned, folder);
}
bool LoadAVUtil(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Util, error, versioned, folder);
}
bool LoadSwScale(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Scale, error, versioned, folder);
}
bool LoadSwResample(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Resample, error, versioned, folder);
}
bool LoadAVFilter(std::string& error, bool versioned, const std::string& folder) {
  return LoadBinding(Library::Filter, error, versioned, folder);
}

namespace {

// The folder's files, opened in the order they depend on each other (utility, resampling,
// scaling, codec, format, filter) before the bindings load them. A library that the dynamic loader has
// opened already satisfies the needs of the ones opened after it by its soname, so the codec
// library takes the folder's utility library instead of whatever the system's search would find.
// What cannot be opened here is left to its binding, which reports it in its own turn.
class FolderPreload {
 public:
  FolderPreload(const std::string& folder, bool versioned) {
    if (folder.empty()) return;
    const std::string prefix = folder.back() == '/' ? folder : folder + '/';
    for (const Library lib : {Library::Util, Library::Resample, Library::Scale, Library::Codec, Library::Format,
                              Library::Filter})
      if (void* module = dlopen((prefix + LibraryFileName(lib, versioned)).c_str(), RTLD_NOW | RTLD_GLOBAL))
        modules_.push_back(module);
  }
  // The bindings hold their own references to what they loaded.
  ~FolderPreload() {
    // Closes in reverse order of opening, dependents before what they depend on.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) dlclose(*it);
  }
  FolderPreload(const FolderPreload&) = delete;
  FolderPreload& operator=(const FolderPreload&) = delete;

 private:
  std::vector<void*> modules_;
};

}  // namespace

bool LoadMediaLibraries(const std::string& folder, bool versioned) {
  std::lock_guard lock(gLoadMutex);
  if (gLibrariesLoaded) return true;
  gLibraryLoadError.clear();
  gFilterLibraryError.clear();
  // Has to be a named local: it must outlive the bindings' own dlopen calls below, which then add
  // references to files that are already open.
  const FolderPreload preload(folder, versioned);
  // The && chain stops at the first failure, so the error text is that of the first library that
  // failed.
  bool ok = LoadAVCodec(gLibraryLoadError, versioned, folder) && LoadAVFormat(gLibraryLoadError, versioned, folder) &&
            LoadAVUtil(gLibraryLoadError, versioned, folder) && LoadSwScale(gLibraryLoadError, versioned, folder) &&
            LoadSwResample(gLibraryLoadError, versioned, folder);
  if (ok) {
    gLibrariesLoaded = true;
    // Needs the utility binding's pointer, hence only after the required five are bound.
    gLoadedLogLevel = ff::av_log_get_level();
    // Optional: a binding that fails here is released alone and the program goes on without it.
    if (!LoadAVFilter(gFilterLibraryError, versioned, folder)) Release(BindingOf(Library::Filter));
  } else {
    gLibrariesLoaded = false;
    for (auto& b : gBindings) Release(b);
  }
  return gLibrariesLoaded;
}

// Sets every ff:: pointer back to null, so no library call may be running or follow until another
// load succeeds.
void UnloadMediaLibraries() {
  std::lock_guard lock(gLoadMutex);
  gLibrariesLoaded = false;
  for (auto& b : gBindings) Release(b);
}

bool LibrariesLoaded() {
  std::lock_guard lock(gLoadMutex);
  return gLibrariesLoaded;
}

std::string LibraryLoadError() {
  std::lock_guard lock(gLoadMutex);
  return gLibraryLoadError;
}

std::string FilterLibraryError() {
  std::lock_guard lock(gLoadMutex);
  return gFilterLibraryError;
}

int LoadedLogLevel() { return gLoadedLogLevel; }

bool AVCodecLoaded() { return BindingOf(Library::Codec).bound; }
bool AVFormatLoaded() { return BindingOf(Library::Format).bound; }
bool AVUtilLoaded() { return BindingOf(Library::Util).bound; }
bool SwScaleLoaded() { return BindingOf(Library::Scale).bound; }
bool SwResampleLoaded() { return BindingOf(Library::Resample).bound; }
bool AVFilterLoaded() { return BindingOf(Library::Filter).bound; }

int EntryPointCount(Library lib) {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& e : kEntries) n += e.lib == lib;
  return n;
}

// Affects the next load only: a binding whose module is open does not open a file again.
void SetLibraryFileNameForTesting(Library lib, const std::string& file) {
  std::lock_guard lock(gLoadMutex);
  BindingOf(lib).fileOverride = file;
}

}  // namespace tessivane::medialib
