// Loudness normalisation: the EBU R128 meter (libebur128) of the measuring pass and the
// look-ahead true-peak limiter that brings the converted audio to its target loudness without
// clipping.
//
// Ownership: each object owns its state; none is shared. Threads: one object is used by one
// thread at a time (the task's worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/EngineStatus.h"

namespace tessivane {

// What the measuring pass found and what the conversion applied. Loudness in LUFS, peaks and
// gains in dB; -infinity where nothing was heard.
struct TLoudnessReport {
  // Why the written audio missed its target.
  enum class TShortfall {
    None,            // reached (within kReachedTolerance)
    Ceiling,         // the limiter, keeping the peaks under the ceiling, took the loudness away
    GainLimit,       // the gain the target needs is more than the largest one given
    TooLittleSound,  // the source has no loudness to measure (under one 400 ms block, or silence)
  };
  // Written audio this close to the target has reached it (LU).
  static constexpr double kReachedTolerance = 0.5;

  bool Measured = false;               // a measuring pass ran over the source's audio
  double InputLoudness = 0.0;          // integrated loudness of the source (LUFS)
  double InputTruePeak = 0.0;          // true peak of the source (dBTP)
  double TargetLoudness = 0.0;         // what was asked for (LUFS)
  double TruePeakCeiling = 0.0;        // what the limiter keeps the true peak under (dBTP)
  double GainDb = 0.0;                 // the gain applied before the limiter (dB)
  double MaxLimiterReductionDb = 0.0;  // the limiter's deepest reduction (dB, 0 or negative)
  double MeasuredSeconds = 0.0;        // how much of the source's audio the measuring pass heard
  // Integrated loudness of the samples the run gave the encoder (after the channel mapping, the
  // gain and the limiter; a lossy encoder moves it a little more).
  double OutputLoudness = 0.0;
  // OutputLoudness is within kReachedTolerance of the target (moved by the volume where one is
  // asked for besides).
  bool Reached = false;
  TShortfall Shortfall = TShortfall::None;
};

// Integrated loudness and true peak of interleaved float samples (the channel order of an
// FFmpeg native layout, given as its mask; 0 for the default order of `channels`). Channels are
// weighted as BS.1770 weights them: a mono programme is its one channel, a stereo one the sum of
// both.
class TLoudnessMeter {
 public:
  // Status() tells whether the meter could be made for this rate and channel count; one that could
  // not measures nothing. Without `truePeak` it measures the loudness only (TruePeak() is
  // -infinity).
  TLoudnessMeter(int channels, int sampleRate, uint64_t channelMask, bool truePeak = true);
  ~TLoudnessMeter();
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  const TStatus& Status() const { return status_; }
  void Add(const float* interleaved, size_t frames);
  void Add(const int16_t* interleaved, size_t frames);
  // LUFS; -infinity for silence or less than one 400 ms block.
  double IntegratedLoudness() const;
  // dBTP over every channel; -infinity for silence.
  double TruePeak() const;

 private:
  struct State;  // the libebur128 meter
  std::unique_ptr<State> state_;
  int channels_ = 0;
  TStatus status_;
};

// Gain followed by a look-ahead limiter on interleaved 16-bit samples. The gain-reduction
// envelope is linked across channels; it is the sliding minimum of the reductions each sample
// needs (its inter-sample peak found by 4x oversampling), smoothed by a moving average as long as
// the look-ahead, so a reduction is complete when its peak goes out, and released slowly.
// It aims 0.1 dB under the ceiling. The output is delayed by Latency() frames: the first ones are held back, Flush()
// gives them out, so the output has exactly as many frames as the input and in the same place.
class TTruePeakLimiter {
 public:
  TTruePeakLimiter(int channels, int sampleRate, double gain, double ceilingDb);

  // Appends the processed frames that are ready to `out`.
  void Process(const int16_t* in, size_t frames, std::vector<int16_t>& out);
  // The same for float samples (full scale 1.0).
  void Process(const float* in, size_t frames, std::vector<int16_t>& out);
  // Appends every frame still held (the end of the stream).
  void Flush(std::vector<int16_t>& out);
  // Frames taken in and not given out yet.
  size_t HeldFrames() const { return held_; }
  size_t Latency() const { return delay_; }
  // The deepest reduction so far, in dB (0 when the limiter never acted).
  double MaxReductionDb() const;

 private:
  void Step(const double* frame, std::vector<int16_t>& out);

  int channels_;
  double gain_;
  double ceiling_;               // linear
  size_t window_;                // look-ahead in frames
  size_t delay_;                 // frames from input to output
  double release_;               // release coefficient per frame
  std::vector<double> history_;  // last kTaps gained frames for the interpolator (ring)
  size_t historyPos_ = 0;
  std::vector<double> delayLine_;  // gained frames on their way out (ring of delay_ + 1)
  size_t delayPos_ = 0;
  double lastSegment_ = 0.0;
  std::deque<std::pair<uint64_t, double>> minimum_;  // sliding minimum of the needed gains
  std::deque<double> averaged_;                      // the last window_ minima
  double averageSum_;
  double envelope_ = 1.0;
  double lowest_ = 1.0;
  uint64_t count_ = 0;
  size_t held_ = 0;
};

}  // namespace tessivane
