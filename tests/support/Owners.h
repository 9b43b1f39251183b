// Owners of FFmpeg objects for the fixture code: unique_ptr with the library's free function.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "medialib/MediaLib.h"
#include "probe/CodecLock.h"

namespace tessivane::testing::detail {

// Codecs are closed under the process-wide codec lock, like every codec open and close.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const {
    // The lock has to cover the free itself, since avcodec_free_context also closes the codec.
    std::lock_guard lock(tessivane::CodecLock());
    ff::avcodec_free_context(&c);
  }
};
struct FrameFree {
  void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
// Fits only contexts opened by avformat_open_input; contexts being written go to OutputFree.
struct InputClose {
  void operator()(AVFormatContext* c) const { ff::avformat_close_input(&c); }
};
struct OutputFree {
  void operator()(AVFormatContext* c) const {
    // avformat_free_context does not close `pb`, so the file is closed first, while `c` can still
    // be read. Formats flagged AVFMT_NOFILE do their own I/O and are left alone. No trailer is
    // written here; that must happen before the owner lets go.
    if (c->pb && c->oformat && !(c->oformat->flags & AVFMT_NOFILE)) ff::avio_closep(&c->pb);
    ff::avformat_free_context(c);
  }
};
struct SwsFree {
  // Takes the pointer by value, unlike the other free functions here.
  void operator()(SwsContext* c) const { ff::sws_freeContext(c); }
};
struct SwrFree {
  void operator()(SwrContext* c) const { ff::swr_free(&c); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

inline std::string ErrorString(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace tessivane::testing::detail
