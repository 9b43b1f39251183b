// The records of one transcode run: one per input file, one per input stream, one per output
// stream. They live in the run (TTranscodeRun, TranscodeRun.h) and so only while
// TCustomFFmpeg::Transcode runs: the run builds them after the files are open, and they go with
// the run's state on every way out.
//
// Ownership: a record owns the run-time helpers it holds through unique_ptr members (scalers,
// resamplers, fifos, work frames, statistics files). It does NOT own the library objects it points
// at: the format contexts, streams and codec contexts belong to the engine and outlive the run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/ColourDescription.h"
#include "engine/Loudness.h"
#include "engine/PictureFilter.h"
#include "engine/RunResult.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace tessivane {

// Timestamps in microseconds use this value where a time is not known.
inline constexpr int64_t kNoTimestamp = AV_NOPTS_VALUE;

struct TInputFileState {
  int32_t EofReached = 0;   // reading returned end of file (or an error): never chosen again
  int32_t FirstStream = 0;  // index in the input stream table of the file's first stream
  int32_t StreamCount = 0;  // streams at setup; packets of later streams are dropped
  // us added to the file's timestamps: the file's InputTsOffsets at setup, moved by the
  // discontinuity correction of the packet loop.
  int64_t TsOffset = 0;
};

struct TInputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  AVStream* Stream = nullptr;         // not owned
  AVCodecContext* Decoder = nullptr;  // the engine's decoder context of the stream; not owned
  int32_t Discard = 1;                // 0 once an output stream takes this stream as its source
  int32_t DecodingNeeded = 0;
  int32_t RateEmulation = 0;  // packets are paced to wall-clock time
  int64_t RateEmuStart = 0;   // us
  uint32_t RateEmuFrames = 0;
  int64_t RateEmuBase = 0;         // us, time of the first data passed on
  int64_t NextPts = kNoTimestamp;  // us, expected time of the next decoded data
  int64_t Pts = 0;                 // us, time of the data being processed
  int32_t IsStart = 1;             // until the audio sync dropped or padded for the first time
  float Quality = 0.0f;            // quality of the last decoded picture (for sameq)

  // Presentation time (us) of the decoded frame being handed to the outputs. The packet clock
  // above follows decoding order; the outputs follow this one so that reordered pictures keep
  // their own times.
  int64_t FramePts = 0;

  FramePtr Frame;        // the decoded frame being handed to the outputs
  SwrContextPtr ToWorkSamples;  // decoder sample format -> signed 16-bit interleaved, same rate/layout
  AVSampleFormat ToWorkFormat = AV_SAMPLE_FMT_NONE;
  int ToWorkRate = 0;
  int ToWorkChannels = 0;
};

struct TOutputStreamState {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;  // index inside its file; written packets carry it
  int32_t SourceIndex = -1;
  AVStream* Stream = nullptr;         // not owned
  AVCodecContext* Encoder = nullptr;  // the engine's context of this stream; not owned
  int32_t EncodingNeeded = 0;
  int32_t FrameNumber = 0;
  // libx265: encode calls left after which the process's threads are held to the run's cores
  // again (KeepThreadsWithin: x265's pool threads widen their affinity as they start).
  int32_t AffinityChecksLeft = 0;
  int32_t SyncIndex = -1;  // input stream whose clock this stream follows (SyncStream)
  int64_t SyncOpts = 0;    // output position in the encoder's time base (frames, samples)

  // Bounds of the video sync: the longest gap of the source's clock that duplicated pictures fill
  // (a longer jump is taken out of the clock), the output length up to which pictures are
  // duplicated (0: no bound), both in seconds, and the jumps taken out so far.
  double MaxGapSeconds = 0;
  double DuplicateEndSeconds = 0;
  double SyncJumpSeconds = 0;
  // A slide show (a source of fewer pictures a second than the encoder is given): the output
  // frames one source picture takes (1: none), and the last picture handed to the encoder, which
  // fills the frames up to the next picture's time and those after the last one.
  int32_t HoldFrames = 1;
  FramePtr HeldPicture;

  // Video geometry.
  int32_t VideoResample = 0;
  FramePtr TempPicture;  // picture in the encoder's size and pixel format
  std::vector<FramePtr> SparePictures;  // earlier TempPictures, still held by the encoder when last seen
  SwsContextPtr ScaleContext;
  int Rotation = 0;            // clockwise degrees (0, 90, 180, 270) the source is shown turned by
  FramePtr UprightSource;   // the decoded picture in a format that can be turned
  SwsContextPtr UprightScaler;     // decoded format -> UprightSource's format
  FramePtr UprightPicture;  // the picture as the source is shown
  int32_t ResampleHeight = 0;
  int32_t VideoCrop = 0;
  int32_t TopBand = 0, LeftBand = 0;
  int32_t VideoPad = 0;
  int32_t PadTopBand = 0, PadBottomBand = 0, PadLeftBand = 0, PadRightBand = 0;

  // Video colour: what the source's pictures are taken to be (its stream's tags, the usual ones
  // of its size where they are missing) and what the encoder is given and tags its stream with.
  TColourDescription SourceColour;
  TColourDescription OutputColour;
  // Where the matrix changes, ScaleContext writes RGB (MatrixPicture) and this scaler makes it
  // into the encoder's pictures.
  SwsContextPtr MatrixScaler;
  FramePtr MatrixPicture;
  std::array<int, 3> PadColour{16, 128, 128};  // Y, U, V of the pad bands in the output's description

  // The picture step before crop and scale (PictureFilter.h): the tone mapping of an HDR source
  // and the text subtitles burnt in (Filter, its steps kept for a picture of another geometry),
  // then the picture subtitles burnt in (BurntBitmaps, shared by the outputs of one source).
  std::unique_ptr<TPictureFilter> Filter;
  std::vector<TFilterStep> FilterSteps;
  AVRational FilterTimeBase{1, 1000000};
  FramePtr FilterInput;     // the picture handed to the filters, with its time in FilterTimeBase
  FramePtr FilteredPicture;  // what they gave back
  std::shared_ptr<const TPictureSubtitles> BurntBitmaps;
  FramePtr BurntPicture;  // a writable copy of the picture the bitmaps are drawn on
  bool DrawWarned = false;
  // What became of an HDR source's pictures, and the metadata the output carries.
  THdrHandling Hdr = THdrHandling::None;
  THdrMetadata HdrMetadata;
  AVColorTransferCharacteristic HdrSourceTransfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries HdrSourcePrimaries = AVCOL_PRI_UNSPECIFIED;

  // Audio path.
  int32_t AudioResample = 0;
  SwrContextPtr Resampler;    // 16-bit working samples, input layout/rate -> output layout/rate
  int ResamplerRate = 0;  // the input rate and channels the resampler was made for
  int ResamplerChannels = 0;
  FifoPtr Fifo;            // bytes of 16-bit interleaved samples waiting for a whole frame
  SwrContextPtr ToEncoderFormat;  // 16-bit interleaved -> the encoder's own sample format
  FramePtr EncoderFrame;   // one frame handed to the encoder
  int64_t NextAudioPts = 0;   // lowest timestamp the next audio frame may carry (encoder time base)

  CFilePtr LogFile;  // pass-1 statistics file

  // Loudness normalisation: gain and true-peak limiter on the samples going to the encoder.
  std::unique_ptr<TTruePeakLimiter> Limiter;

  // Last timestamp written to the stream (end of the last packet, in the stream's time base):
  // the stream's output position for the packet loop.
  int64_t MuxEnd = kNoTimestamp;

  // Bitstream filters every packet of the stream passes, in order (none: written as it comes).
  std::vector<BsfContextPtr> Filters;
  std::vector<std::string> FilterNames;
  bool FiltersReady = false;  // initialised with the stream's final parameters

  // What the encoder reported about its last video packet (quality stats side data).
  int LastQuality = -1;  // lambda units (quantiser * 118); -1: none yet
  int LastPictType = 0;
  int64_t LastError[3] = {0, 0, 0};
  bool HasLastError = false;

  AVFormatContext* File = nullptr;  // the output file; not owned
  bool SmallLastFrame = false;      // the encoder accepts a short last audio frame
  bool WholeBlocks = false;         // audio encoder without a fixed frame size (PCM family)
};

}  // namespace tessivane
