// Collects the libraries' log lines (level and text) while alive; restores the default receiver.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane::testing {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    ff::av_log_set_callback(&LogCapture::Receive);
  }
  ~LogCapture() { ff::av_log_set_callback(ff::av_log_default_callback); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines logged with no context (the probe's own), as (level, text).
  std::vector<std::pair<int, std::string>> Own() const {
    std::lock_guard lock(Mutex());
    return Lines();
  }

 private:
  static std::vector<std::pair<int, std::string>>& Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static void Receive(void* avcl, int level, const char* fmt, va_list args) {
    if (avcl) return;
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    std::lock_guard lock(Mutex());
    Lines().emplace_back(level, buf);
  }
};

}  // namespace tessivane::testing
