// Run-time binding of the FFmpeg libraries.
//
// The libraries are loaded once per process with dlopen and every entry point listed in
// EntryPoints.inc is resolved by its exact exported name into a process-wide pointer
// ff::<name>. Once LibrariesLoaded() is true every pointer is valid and stays valid until the
// process ends; the pointers are written only while loading and read without a lock afterwards.
//
// Library files: with versioned names the sonames of the headers we were built with
// (libavcodec.so.59, libavformat.so.59, libavutil.so.57, libswscale.so.6, libswresample.so.4,
// libavfilter.so.8), otherwise the plain development names (libavcodec.so ...).
//
// The first five are required. libavfilter is optional: only the comparison of an output with
// its source (src/metrics) uses it, so a system without it still converts. It is loaded after the
// required five; when it is missing (or lacks an entry point) the load still succeeds, its entry
// points stay null, AVFilterLoaded() is false and FilterLibraryError() says why. A non-empty folder is tried first by
// full path (folder/file), then the system's own library search; an empty folder means the
// system's search alone.
#pragma once

#include <string>

#include "medialib/FFmpegHeaders.h"

namespace ff {
#define FF_ENTRY(lib, name) extern decltype(&::name) name;
#include "medialib/EntryPoints.inc"
#undef FF_ENTRY
}  // namespace ff

namespace tessivane::medialib {

enum class Library { Codec, Format, Util, Scale, Resample, Filter };
inline constexpr int kLibraryCount = 6;

// File name of one library: versioned (soname) or plain.
std::string LibraryFileName(Library lib, bool versioned);

// Loads all bindings in the order codec, format, utility, scaling, resampling, each only after
// the previous one succeeded, then the optional filter binding. Returns LibrariesLoaded()
// afterwards (which does not depend on the filter binding). After a success later calls
// return true at once, whatever folder they name. On failure LibraryLoadError() holds the first
// failure's text and every binding is released again.
bool LoadMediaLibraries(const std::string& folder, bool versioned);
void UnloadMediaLibraries();

bool LibrariesLoaded();
std::string LibraryLoadError();

// Why the optional filter library is not bound after a successful LoadMediaLibraries ("" when it
// is, or before any load).
std::string FilterLibraryError();

// The libraries' log level read right after a successful load (-1 before).
int LoadedLogLevel();

// One binding each. On failure the binding's error text is copied into `error`; a binding that
// is already bound is not resolved again.
bool LoadAVCodec(std::string& error, bool versioned, const std::string& folder = {});
bool LoadAVFormat(std::string& error, bool versioned, const std::string& folder = {});
bool LoadAVUtil(std::string& error, bool versioned, const std::string& folder = {});
bool LoadSwScale(std::string& error, bool versioned, const std::string& folder = {});
bool LoadSwResample(std::string& error, bool versioned, const std::string& folder = {});
bool LoadAVFilter(std::string& error, bool versioned, const std::string& folder = {});

bool AVCodecLoaded();
bool AVFormatLoaded();
bool AVUtilLoaded();
bool SwScaleLoaded();
bool SwResampleLoaded();
bool AVFilterLoaded();

// Number of entry points of one library (for diagnostics and tests).
int EntryPointCount(Library lib);

// Makes one binding load `file` instead of its standard name, whichever naming is asked for; an
// empty name restores the standard names. For tests: a name that exists nowhere shows what a
// missing library does, which the real files on a developer's machine cannot. Call it only while
// nothing is loading.
void SetLibraryFileNameForTesting(Library lib, const std::string& file);

}  // namespace tessivane::medialib
