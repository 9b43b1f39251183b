// The state of one run of an engine (TCustomFFmpeg::Transcode): built when the run starts,
// destroyed when it ends, whatever the way out. Nothing of it outlives the run; what the task's
// owner reads afterwards (StreamOutcomes, LoudnessReport, RunTotals) is copied to the engine.
//
// Ownership: the run state owns its tables and every helper their records hold (scalers,
// resamplers, fifos, work frames, statistics files, bitstream filters), the work buffers of the
// picture and sound steps and the frame hooks' buffers, scalers and bitmap. It does not own the
// library objects the records point at: the format contexts, streams and codec contexts belong to
// the engine (made when the files were opened) and outlive the run; the run opens and closes the
// codecs (the engine's OpenEncoders/OpenDecoders registry, which a failed run leaves for
// CloseOpenCodecs).
//
// Threads: the run state is used by the thread that runs the task. Each step of the run keeps its
// own state in its own part below (reading and decoding, the picture step, the sound step,
// encoding and writing, progress), so that the steps can later work on threads of their own; the
// run tables are read by every step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/RunPipeline.h"
#include "engine/RunTables.h"

namespace tessivane {

// The picture step's state (deinterlacing and the frame hooks, HookPicture.cpp). The buffers and
// scaler contexts are made on first need and reused for every later picture, so a steady stream
// allocates nothing per picture.
struct THookState {
  AvBufferPtr HookBuffer;  // the processed copy of the picture
  int HookBufferSize = 0;
  AvBufferPtr HookRgbBuffer;  // the picture as 24-bit BGR, when the hook needs a conversion
  int HookRgbBufferSize = 0;
  std::unique_ptr<THookBitmap> HookBitmap;  // handed to the custom hook
  SwsContextPtr ToRgbContext;
  SwsContextPtr FromRgbContext;
  int HookFrameNumber = 0;  // pictures seen so far
  THookAction HookAction = haContinue;
  int HookRangeIndex = 0;  // the hook range the last picture fell into
};

// A cover picture stream CarryMetaData added: output file, stream index in it, source stream.
struct TCoverStream {
  int FileIndex = 0;
  int StreamIndex = 0;
  const AVStream* Source = nullptr;  // not owned (a stream of input #0)
};

struct TRunState {
  // ---- the run tables (every step reads them; each record is written by the step it serves)
  std::vector<TInputFileState> InputFileTable;
  std::vector<std::unique_ptr<TInputStreamState>> InputStreamTable;
  std::vector<std::unique_ptr<TOutputStreamState>> OutputStreamTable;

  // ---- reading and decoding
  struct TDecodePart {
    std::vector<uint8_t> SampleBuffer;  // decoded samples, 16-bit interleaved
  } Decode;

  // ---- the picture step: frame-rate sync, hooks, crop, scale, pad
  struct TPicturePart {
    THookState Hooks;
    int DupFrames = 0;
    int DropFrames = 0;
  } Picture;

  // ---- the sound step: resampling, sync, loudness limiter, encoder frames
  struct TSoundPart {
    std::vector<uint8_t> AudioBuffer;     // resampler output / one encoder frame
    std::vector<uint8_t> SilenceBuffer;   // silence followed by the samples, when padding
    std::vector<int16_t> LimitedSamples;  // the limiter's output, on its way to the encoder
    const TOutputStreamState* LoudnessReportStream = nullptr;  // the stream LoudnessReport describes
    // The loudness of what that stream gives its encoder, and why it would miss the target as
    // the measuring pass foresaw (None: it should reach it).
    std::unique_ptr<TLoudnessMeter> WrittenMeter;
    TLoudnessReport::TShortfall ForeseenShortfall = TLoudnessReport::TShortfall::None;
    double WrittenAim = 0.0;  // the loudness it should have: the target, moved by the volume (LUFS)
  } Sound;

  // ---- encoding and writing
  struct TWritePart {
    std::vector<uint8_t> SubtitleBuffer;
    std::vector<TCoverStream> CoverStreams;
    int64_t VideoSize = 0;  // bytes of video packets written
    int64_t AudioSize = 0;  // bytes of audio packets written
    int64_t ExtraSize = 0;  // bytes of encoder extra data
  } Write;

  // ---- progress reports
  struct TProgressPart {
    int64_t TimerStart = 0;  // us, when the packet loop started
    std::array<int, 52> QpHistogram{};
  } Progress;

  // ---- the stages of a pipelined run (none for a serial one). Declared last: its threads are
  // stopped and joined before anything above, which they use, goes.
  std::unique_ptr<TRunPipeline> Pipeline;
};

}  // namespace tessivane
