/*
 * Implements the helpers behind the hook tests: frames with real buffers, a byte view of pictures,
 * a capture of the libraries' log and access to the probe module. Log lines pass from the av_log
 * callback into one list shared by the whole process, guarded by a mutex, so captures must not
 * overlap. The probe's functions are looked up by name when a ProbeModule is created and stay
 * usable until it is destroyed.
 */
#include "HookTestSupport.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "support/Fixtures.h"

namespace tessivane::hooktest {

FramePtr MakeFrame(AVPixelFormat format, int width, int height) {
  FramePtr frame(ff::av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Format and size must be set before this call, which derives the planes from them. Alignment 0
  // lets the library choose, so rows may carry padding. Failure gives a null frame.
  if (ff::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  return frame;
}

std::vector<uint8_t> PictureBytes(const AVFrame* frame) {
  std::vector<uint8_t> out;
  ForEachRow(frame, [&](int p, int y, int bytes) {
    const uint8_t* row = frame->data[p] + y * frame->linesize[p];
    out.insert(out.end(), row, row + bytes);
  });
  return out;
}

namespace {
std::mutex log_mutex;
std::vector<std::string> log_lines;

void Receive(void*, int level, const char* format, va_list args) {
  // In av_log a higher level is less severe, so this keeps warnings and everything worse.
  if (level > AV_LOG_WARNING) return;
  char text[1024];
  // Longer messages are cut to 1023 characters, as the buffer also holds the closing zero.
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(log_mutex);
  log_lines.push_back(std::string(text));
}
}  // namespace

LibraryLogCapture::LibraryLogCapture() {
  {
    // The list is emptied before the callback is installed, so no fresh line is lost.
    std::lock_guard lock(log_mutex);
    log_lines.clear();
  }
  ff::av_log_set_callback(Receive);
}

// This sets the library's default callback, not the one that was active before.
LibraryLogCapture::~LibraryLogCapture() { ff::av_log_set_callback(ff::av_log_default_callback); }

std::vector<std::string> LibraryLogCapture::Lines() const {
  std::lock_guard lock(log_mutex);
  return log_lines;
}

// Searches a copy taken under the lock, line by line; text spread over two av_log calls is not
// found.
bool LibraryLogCapture::Contains(const std::string& text) const {
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

namespace {
template <typename T>
T Symbol(void* handle, const char* name) {
  T symbol = reinterpret_cast<T>(dlsym(handle, name));
  EXPECT_NE(symbol, nullptr) << name;
  return symbol;
}
}  // namespace

ProbeModule::ProbeModule() {
  handle = dlopen(TESSIVANE_PROBE_MODULE, RTLD_NOW);
  if (!handle) {
    ADD_FAILURE() << "cannot open " << TESSIVANE_PROBE_MODULE;
    return;
  }
  reset = Symbol<void (*)()>(handle, "ProbeHookReset");
  configure_calls = Symbol<int (*)()>(handle, "ProbeHookConfigureCalls");
  last_argc = Symbol<int (*)()>(handle, "ProbeHookLastArgc");
  last_words = Symbol<const char* (*)()>(handle, "ProbeHookLastWords");
  process_calls = Symbol<int (*)()>(handle, "ProbeHookProcessCalls");
  release_calls = Symbol<int (*)()>(handle, "ProbeHookReleaseCalls");
  pts = Symbol<int64_t (*)(int)>(handle, "ProbeHookPts");
  reset();
}

ProbeModule::~ProbeModule() {
  if (handle) dlclose(handle);
}

const std::string& SmallSource() {
  // A static local is built on first use, once, even when threads call together.
  static const std::string path = [] {
    testing::MediaSpec spec;
    spec.path = testing::TempPath("hooks_source.mkv");
    spec.video_codec = "ffv1";
    spec.pix_fmt = "yuv420p";
    spec.width = 160;
    spec.height = 120;
    spec.duration_s = 1.0;
    const std::string error = testing::MakeMedia(spec);
    if (!error.empty()) ADD_FAILURE() << error;
    return spec.path;
  }();
  return path;
}

}  // namespace tessivane::hooktest
