/*
 * Gives the fuzz targets their process-wide pieces. InitLibraries has to run before the first
 * input, ScratchDir makes its folder on the first call, and a MemoryFile keeps one descriptor, so
 * its /proc path stays the same while Hold swaps the content. A failed library load, mkdtemp,
 * memfd or write aborts the process.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "medialib/MediaLib.h"

namespace tessivane::fuzz {

void InitLibraries() {
  if (!medialib::LoadMediaLibraries("", true)) {
    std::fprintf(stderr, "fuzz: the FFmpeg libraries cannot be loaded: %s\n", medialib::LibraryLoadError().c_str());
    std::abort();
  }
  ff::av_log_set_level(AV_LOG_QUIET);
}

namespace {

struct Scratch {
  std::string path;
  pid_t owner = getpid();
  Scratch() {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tessivane-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Scratch() {
    // A forked child inherits this object, and without the check its exit would delete the folder
    // under its parent.
    if (getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.path;
}

MemoryFile::MemoryFile(const char* name) {
  fd_ = memfd_create(name, 0);
  if (fd_ < 0) std::abort();
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

void MemoryFile::Hold(const uint8_t* data, size_t size) {
  // Drops the tail of a longer previous input: 10 bytes held after 100 must leave a 10-byte file.
  if (ftruncate(fd_, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace tessivane::fuzz
