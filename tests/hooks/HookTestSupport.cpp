#include "HookTestSupport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tessivane::hooktest {

FramePtr MakeFrame(AVPixelFormat format, int width, int height) {
  FramePtr frame(ff::av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (ff::av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  return frame;
}

std::vector<uint8_t> PictureBytes(const AVFrame* frame) {
  std::vector<uint8_t> out;
  int bytes[4] = {0, 0, 0, 0};
  ff::av_image_fill_linesizes(bytes, static_cast<AVPixelFormat>(frame->format), frame->width);
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    for (int y = 0; y < rows; ++y)
      out.insert(out.end(), frame->data[p] + y * frame->linesize[p], frame->data[p] + y * frame->linesize[p] + bytes[p]);
  }
  return out;
}

namespace {
std::mutex log_mutex;
std::vector<std::string> log_lines;

void Receive(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(log_mutex);
  log_lines.emplace_back(text);
}
}  // namespace

LibraryLogCapture::LibraryLogCapture() {
  {
    std::lock_guard lock(log_mutex);
    log_lines.clear();
  }
  ff::av_log_set_callback(Receive);
}

LibraryLogCapture::~LibraryLogCapture() { ff::av_log_set_callback(ff::av_log_default_callback); }

std::vector<std::string> LibraryLogCapture::Lines() const {
  std::lock_guard lock(log_mutex);
  return log_lines;
}

bool LibraryLogCapture::Contains(const std::string& text) const {
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace tessivane::hooktest
