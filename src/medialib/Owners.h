// Owners of the libraries' objects: each type frees its object with the library's own free
// function when it goes out of scope. Every part of the program (and the tests and benchmarks)
// holds library objects through these; nothing else defines a deleter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "medialib/CodecLock.h"
#include "medialib/MediaLib.h"

namespace tessivane {

namespace owners {

// The library's free function of each object type that has only one.
struct Free {
  void operator()(AVCodecContext* context) const { ff::avcodec_free_context(&context); }
  void operator()(AVFrame* frame) const { ff::av_frame_free(&frame); }
  void operator()(SwsContext* context) const { ff::sws_freeContext(context); }
  void operator()(SwrContext* context) const { ff::swr_free(&context); }
  void operator()(AVFifo* fifo) const { ff::av_fifo_freep2(&fifo); }
  void operator()(AVAudioFifo* fifo) const { ff::av_audio_fifo_free(fifo); }
  void operator()(AVBSFContext* context) const { ff::av_bsf_free(&context); }
  void operator()(AVDictionary* dictionary) const { ff::av_dict_free(&dictionary); }
  // libavfilter is optional (MediaLib.h): only code that checked AVFilterLoaded() makes these.
  void operator()(AVFilterGraph* graph) const { ff::avfilter_graph_free(&graph); }
  void operator()(AVFilterInOut* inout) const { ff::avfilter_inout_free(&inout); }
  void operator()(void* memory) const { ff::av_free(memory); }
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// Format contexts end in one of three ways, codec contexts in one of two.
struct InputFormatContextClose {
  void operator()(AVFormatContext* context) const { ff::avformat_close_input(&context); }
};
struct FormatContextFree {
  void operator()(AVFormatContext* context) const { ff::avformat_free_context(context); }
};
// An output written by the caller itself: its file (when the format has one) is closed too.
struct OutputFormatContextFree {
  void operator()(AVFormatContext* context) const {
    if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) ff::avio_closep(&context->pb);
    ff::avformat_free_context(context);
  }
};
struct LockedCodecContextFree {
  void operator()(AVCodecContext* context) const {
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_free_context(&context);
  }
};

}  // namespace owners

// An object with the one free function of its type.
template <typename T>
using LibraryPtr = std::unique_ptr<T, owners::Free>;

// A demuxer context from avformat_open_input.
using InputFormatContextPtr = std::unique_ptr<AVFormatContext, owners::InputFormatContextClose>;
// A format context whose file, if any, its holder closes itself (the engine's outputs, option
// contexts).
using FormatContextPtr = std::unique_ptr<AVFormatContext, owners::FormatContextFree>;
// A muxer context that also closes the file it opened.
using OutputFormatContextPtr = std::unique_ptr<AVFormatContext, owners::OutputFormatContextFree>;
// A codec context freed as it is; its holder takes the codec lock where it has to.
using CodecContextPtr = LibraryPtr<AVCodecContext>;
// A codec context freed under the codec lock (for code that does not hold that lock itself).
using LockedCodecContextPtr = std::unique_ptr<AVCodecContext, owners::LockedCodecContextFree>;
using FramePtr = LibraryPtr<AVFrame>;
// Scalers and resamplers.
using SwsContextPtr = LibraryPtr<SwsContext>;
using SwrContextPtr = LibraryPtr<SwrContext>;
// Queues of packets or frames, and of samples.
using FifoPtr = LibraryPtr<AVFifo>;
using AudioFifoPtr = LibraryPtr<AVAudioFifo>;
// Bitstream filters.
using BsfContextPtr = LibraryPtr<AVBSFContext>;
// Option dictionaries handed to the libraries.
using DictionaryPtr = LibraryPtr<AVDictionary>;
// Filter graphs (their filters go with them) and the open ends handed to the graph parser.
using FilterGraphPtr = LibraryPtr<AVFilterGraph>;
using FilterInOutPtr = LibraryPtr<AVFilterInOut>;
// Memory from av_malloc and friends.
using AvBufferPtr = LibraryPtr<uint8_t>;
using CFilePtr = LibraryPtr<std::FILE>;

// A packet, made only by allocation (PacketPtr::Alloc); it cannot adopt a pointer from elsewhere,
// so every packet it holds is one it may free. Empty when the allocation failed (test it before
// use) and after a move or Reset.
class PacketPtr {
 public:
  PacketPtr() = default;
  static PacketPtr Alloc() {
    PacketPtr owner;
    owner.packet_ = ff::av_packet_alloc();
    return owner;
  }
  PacketPtr(PacketPtr&& other) noexcept : packet_(std::exchange(other.packet_, nullptr)) {}
  PacketPtr& operator=(PacketPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      packet_ = std::exchange(other.packet_, nullptr);
    }
    return *this;
  }
  PacketPtr(const PacketPtr&) = delete;
  PacketPtr& operator=(const PacketPtr&) = delete;
  ~PacketPtr() { Reset(); }

  void Reset() {
    if (packet_) ff::av_packet_free(&packet_);
  }
  AVPacket* get() const { return packet_; }
  AVPacket* operator->() const { return packet_; }
  AVPacket& operator*() const { return *packet_; }
  explicit operator bool() const { return packet_ != nullptr; }

 private:
  AVPacket* packet_ = nullptr;
};

}  // namespace tessivane
