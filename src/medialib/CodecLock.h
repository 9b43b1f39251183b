// The process-wide lock around every codec open and close and every stream-information probe:
// the libraries do not allow those concurrently.
#pragma once

#include <mutex>

namespace tessivane {

inline std::mutex& CodecLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tessivane
