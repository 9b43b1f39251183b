// Shared helpers of the hook tests: pictures laid out like decoded frames, a capture of the
// libraries' log, and the paths of the modules built with the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace tessivane::hooktest {

using tessivane::FramePtr;

// A reference-counted frame of its own buffers, as a decoder hands it out.
FramePtr MakeFrame(AVPixelFormat format, int width, int height);

// Calls row(plane, y, bytes) for every row of every plane of the frame (bytes: the row's bytes
// without padding).
template <typename F>
void ForEachRow(const AVFrame* frame, F row) {
  int bytes[4] = {0, 0, 0, 0};
  ff::av_image_fill_linesizes(bytes, static_cast<AVPixelFormat>(frame->format), frame->width);
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    for (int y = 0; y < rows; ++y) row(p, y, bytes[p]);
  }
}

// Fills every plane row by row with value(plane, x, y) (x counts bytes).
template <typename F>
void FillFrame(AVFrame* frame, F value) {
  ForEachRow(frame, [&](int p, int y, int bytes) {
    for (int x = 0; x < bytes; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(value(p, x, y));
  });
}

// The bytes of every plane without row padding, plane after plane (for comparing pictures).
std::vector<uint8_t> PictureBytes(const AVFrame* frame);

// Collects the lines the libraries log (av_log) while it exists.
class LibraryLogCapture {
 public:
  LibraryLogCapture();
  ~LibraryLogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
};

// Read-outs of the probe module built with the tests (opened by path, so the loader's handle and
// this one share the module's state). Resets the module's counters on creation.
struct ProbeModule {
  ProbeModule();
  ~ProbeModule();
  ProbeModule(const ProbeModule&) = delete;
  ProbeModule& operator=(const ProbeModule&) = delete;
  void* handle = nullptr;
  void (*reset)() = nullptr;
  int (*configure_calls)() = nullptr;
  int (*last_argc)() = nullptr;
  const char* (*last_words)() = nullptr;
  int (*process_calls)() = nullptr;
  int (*release_calls)() = nullptr;
  int64_t (*pts)(int) = nullptr;  // picture time of the i-th Process call
};

// A small lossless source made once per process: ffv1 yuv420p 160x120, 25 fps, 1 s, no audio.
const std::string& SmallSource();

}  // namespace tessivane::hooktest
