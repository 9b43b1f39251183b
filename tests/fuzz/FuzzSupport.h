// What the libFuzzer targets share: the libraries loaded once and silenced, a scratch folder for
// the outputs (removed at exit), and an input held in memory (a memfd) that the libraries open by
// name like any file, so no fuzzing run writes its inputs to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessivane::fuzz {

// Loads the FFmpeg libraries (the system's search) and sets their log level to quiet; aborts
// when they cannot be loaded, since no input could then be tried.
void InitLibraries();

// A scratch folder of this process, on a memory file system when there is one (/dev/shm).
const std::string& ScratchDir();

// An in-memory file whose content is replaced by each Hold; Path() names it for the libraries.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  void Hold(const uint8_t* data, size_t size);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace tessivane::fuzz
