// The search for a constant-quality value that meets a quality target: plain calculation over the
// results of trial encodes, so that it runs the same on real sample encodes (TargetQuality.h) and
// on a fake scorer in the tests.
//
// The scale. Values are whole steps in [Min, Max]; a higher value is a lower quality and a smaller
// file (CRF). The target is met at a value when its score is at least the wanted one; the size
// limit when its bytes are at most the limit. Both change monotonically with the value (noise
// aside), so the search looks for two boundaries: the highest value meeting the target, and, with
// a size limit, the lowest value meeting the limit.
//
// The interpolation. Scores are compared on a scale close to linear in the value: PSNR as it is,
// SSIM as decibels of its distance from 1 (-10 log10(1 - SSIM)); bytes as their logarithm. The
// first round tries two values at once; the next values are read off the line through the two
// trials nearest the boundary (one trial: a typical slope), and the two whole values around the
// estimate are tried together, so that a boundary confirmed on both sides usually takes two
// rounds. A line that does not fall (noise)
// gives way to bisection of the bracket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::quality {

// One trial: a value, the score its samples reached and the bytes the whole output would take
// at that value (the samples' bytes scaled to the source's length).
struct TTrial {
  int Value = 0;
  double Score = 0;
  int64_t Bytes = 0;
  bool operator==(const TTrial&) const = default;
};

struct TSearchSpec {
  std::string Metric = "ssim";  // "ssim" or "psnr"
  double Wanted = 0;
  int Min = 0, Max = 51;
  int Start = 23;               // the first value tried when nothing is known
  // The first round tries Start and Start + FirstSpread at once (0: Start alone; below the start,
  // where targets usually lie, by default): two measured
  // points give the line its own slope, so that the second round usually ends the search; the
  // round's encodes run at once, so the second value costs little time.
  int FirstSpread = -3;
  std::optional<int64_t> MaxBytes;  // the size limit; none: no limit
  int MaxRounds = 6;            // rounds of trials at most (each round one or two values)
  // How the score falls per step on the near-linear scale, for the line through a single trial:
  // the encoder's typical figure (TypicalSlope); the trials' own slope replaces it once there
  // are two.
  double Slope = -0.9;
};

// What the search found.
struct TSearchOutcome {
  int Value = 0;             // the value to encode with
  double Predicted = 0;      // the score its samples reached
  int64_t PredictedBytes = 0;
  bool Reached = true;       // the value meets the target and the size limit
  // When not reached: "quality" (the best value of the range misses the target), "size" (the
  // values meeting the target exceed the size limit), "rounds" (the search ran out of rounds).
  std::string Shortfall;
  int NewTrials = 0;             // values encoded by this search (not known before)
  std::vector<TTrial> Trials;    // every trial known at the end, by value
};

// Runs the trials of one round (one or two values) and returns their results in the same order;
// none when the trials failed or were stopped.
using TRunTrials = std::function<std::optional<std::vector<TTrial>>(const std::vector<int>& values)>;

// Finds the value. `known` are trials of an earlier search on the same samples (a cache); they
// are used as they are and not run again. None when a round of trials failed.
std::optional<TSearchOutcome> SearchQualityValue(const TSearchSpec& spec, const std::vector<TTrial>& known,
                                                 const TRunTrials& run);

// The typical fall of the near-linear score per step of `encoder`'s scale: libx264 loses about
// 0.9 dB of SSIM (1 dB of PSNR) a CRF step, libx265 about 0.55, libsvtav1 about 0.12 (libaom-av1
// and libvpx-vp9 are taken as 0.3).
double TypicalSlope(const std::string& encoder, const std::string& metric);

// The first round's spread for `encoder` (TSearchSpec::FirstSpread): values about 1.5 dB of the
// near-linear score apart at its typical slope, at least two steps below the start. The
// encoders' default values lie 1 ... 2 dB of SSIM short of the usual targets (0.98 ... 0.99 is
// 17 ... 20 dB), so that the two trials bracket the target or end just short of it: two steps
// of libx264, three of libx265, thirteen of SVT-AV1's finer scale.
int TypicalFirstSpread(const std::string& encoder, const std::string& metric);

// The score on the search's near-linear scale.
double LinearScore(const std::string& metric, double score);

}  // namespace tessivane::quality
