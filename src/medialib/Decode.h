// The send/receive exchange with an audio or video decoder, written once: DecodeFrames sends one
// packet (or the end of the stream) and hands every frame the decoder gives back to a callback.
#pragma once

#include <type_traits>
#include <utility>

#include "medialib/MediaLib.h"

namespace tessivane {

enum class DecodeStatus {
  Frames,      // the packet was taken and gave at least one frame; the decoder wants more input
  NeedsInput,  // the packet was taken and gave no frame yet
  End,         // the end of the stream was sent and every frame the decoder held was handed over
  Stopped,     // the callback asked to stop; frames may remain in the decoder
  Error,       // the library refused the packet or failed a frame (Code); other frames were handed over
};

struct DecodeResult {
  DecodeStatus Status = DecodeStatus::NeedsInput;
  int Code = 0;    // the library's first error of the call, 0 for none (also kept when Stopped)
  int Frames = 0;  // frames handed to the callback by this call
};

// The frame callback: returns false to stop. A non-owning view of any callable, valid for the call
// it is passed to.
class FrameSink {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FrameSink>>>
  FrameSink(F&& f)  // NOLINT(google-explicit-constructor): a lambda is passed as it stands
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* object, AVFrame* frame) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))(frame));
        }) {}
  bool operator()(AVFrame* frame) const { return call_(object_, frame); }

 private:
  void* object_;
  bool (*call_)(void*, AVFrame*);
};

// Sends `packet` to `decoder` (null: the end of the stream) and hands every frame it gives back to
// `on_frame` through `frame` (the caller's work frame; it is unreferenced after each call, so keep
// a reference of your own to hold on to one).
//
// A packet the decoder refuses is an Error; the frames it still held are handed over first. A
// failed frame while draining does not end the drain: the frames after it still come, and the
// result is the Error of the first failure. Sending the end of the stream again is harmless (End).
DecodeResult DecodeFrames(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, FrameSink on_frame);

}  // namespace tessivane
