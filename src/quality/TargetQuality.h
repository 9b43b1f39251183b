// The constant-quality value of a job found by measured sample encodes: the value at which the
// job's output reaches a quality target (SSIM or PSNR against its source), within a size limit.
//
// The samples. A few short ranges spread over the source (its start, its middle and the range
// whose video packets are the largest, where the pictures move most), each 1 % of the source's
// length within 2 ... 6 seconds; a source shorter than two minutes is sampled at its middle and
// its motion only, one of up to 10 seconds as one sample of up to 8 seconds from its start. Each sample is
// encoded with the job's own record (its preset, its picture size) at the trial values, cut out
// by the engine's input `ss` and output `t`, and scored against the same range of the source
// (metrics::CompareFiles with the source sought the way `ss` seeks; the source fitted onto the
// output's picture the way a whole-output comparison fits it). The values tried come from the
// interpolated search of QualitySearch.h; the trials of a round run at once, as tasks of one
// engine component within the job's share of the cores, and are scored at once.
//
// The cache. Per source (its path, size and modification time) and per record (the preset and
// everything else that changes the encode, minus the value itself): the samples' positions and
// every trial's value, SSIM, PSNR and bytes, in $XDG_CACHE_HOME/tessivane/quality (else
// ~/.cache/tessivane/quality). A second search of the same job runs no trial it knows; a search
// of another source with the same record starts from the value found last (episodes of one
// series).
//
// Used by `tessivane-cli convert` before it prepares a job, and by whatever else runs job records
// (a cluster plan's run): both hand over the record and set the value it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobRecord.h"
#include "presets/Preset.h"
#include "quality/QualitySearch.h"

namespace tessivane::quality {

struct TTargetRequest {
  presets::TQualityTarget Target;
  std::optional<double> MaxSizePercent;  // the output at most this share of the source's bytes
};

// A round of the search about to run: its number (from 1), the values it encodes and the trials
// run before it.
struct TSearchRound {
  int Round = 0;
  std::vector<int> Values;
  int TrialsDone = 0;
};

struct TTargetSettings {
  int Cores = 0;             // the job's share of the cores; 0 every usable one
  std::string CacheFolder;   // "" the default; see above
  bool UseCache = true;
  std::string ScratchFolder;  // where the sample encodes go; "" the system's temporary folder
  std::function<bool()> Stopped;  // polled while trials run; true stops the search
  std::function<void(const TSearchRound&)> OnRound;  // before each round's encodes, on the caller's thread
};

// One range of the source, in microseconds from its start.
struct TSample {
  int64_t StartUs = 0;
  int64_t LengthUs = 0;
  bool operator==(const TSample&) const = default;
};

struct TTargetReport {
  std::string Error;  // "" when the search ran (it may still have missed: Reached)
  std::string Metric;
  double Wanted = 0;
  int Value = 0;            // the chosen value on the encoder's scale
  double Predicted = 0;     // the samples' score at that value
  int64_t PredictedBytes = 0;
  int Trials = 0;           // values encoded by this search
  int CachedTrials = 0;     // values the cache knew
  bool CacheHit = false;    // the cache held trials of these samples
  double SearchSeconds = 0;
  bool Reached = true;
  std::string Shortfall;    // "quality", "size" or "rounds" when not reached
  std::string Message;      // the shortfall in words; "" when reached
  std::vector<TSample> Samples;
  std::vector<TTrial> AllTrials;  // by value
};

// The quality target a job asks for: `given` (a command line's), else its preset's "target".
std::optional<presets::TQualityTarget> JobQualityTarget(const jobs::TJobRecord& job,
                                                        const std::optional<presets::TQualityTarget>& given);

// Finds the value for `job` (a record with a preset whose video encoder has a constant-quality
// mode). Needs the media libraries loaded, libavfilter among them.
TTargetReport FindTargetQuality(const jobs::TJobRecord& job, const TTargetRequest& request,
                                const TTargetSettings& settings = {});

// The record encoding at `value`: its preset's video quality set, its target dropped.
void ApplyTargetValue(jobs::TJobRecord& job, int value);

// One video packet of a source: its time from the start, its size, whether it starts a picture
// that decodes alone (a keyframe).
struct TPacketInfo {
  int64_t TimeUs = 0;
  int64_t Bytes = 0;
  bool Key = false;
};

// The ranges sampled of a source of `duration_us`, given its video packets (in any order): the
// start (from two minutes on), the middle and the largest packets' range that overlaps neither. A range starts on a
// keyframe where one lies near its place (within a sample's length), so that neither its encode
// nor its score decodes pictures before it only to leave them out.
std::vector<TSample> ChooseSamples(int64_t duration_us, const std::vector<TPacketInfo>& packets);

// The bytes of the video packets of `packets` that are not keyframes, within each of `samples`
// (times from the source's start).
std::vector<int64_t> BytesWithin(const std::vector<TSample>& samples, const std::vector<TPacketInfo>& packets);

// What one sample's encode took: its length, the bytes of the source's video packets other than
// keyframes within it, the encode's file size, and of that its video packets' bytes, and of
// those its keyframes' bytes and count.
struct TSampleBytes {
  int64_t LengthUs = 0;
  int64_t SourceBytes = 0;
  int64_t OutputBytes = 0;
  int64_t OutputVideoBytes = 0;
  int64_t OutputKeyBytes = 0;
  int OutputKeyframes = 0;
};

// The bytes the whole output of a source of `duration_us` would take at the samples' value, in
// three parts:
// - the pictures between keyframes scale with the source's own such bytes (`source_bytes` in
//   all, against the samples' share of them), taken halfway: the geometric mean of that scale
//   and the length's. A sample of fast motion takes more than its share of the length, in the
//   source as in the output, but the source's encoder weighs motion otherwise than the output's
//   (on the textured scenes the source's weighting alone predicted 9 % short, the length's 11 %
//   over, at 1080p with libx264 and libx265). Without the source's bytes (0), with the length;
// - keyframes: each sample's encode starts with one, the whole output has `keyframes` at its
//   keyframe interval (the ones inside a sample, at its cuts, scale with the length); 0: the
//   samples' keyframes scale with the length as they are;
// - the rest (sound, the container) scales with the length.
int64_t PredictOutputBytes(const std::vector<TSampleBytes>& samples, int64_t source_bytes, int64_t duration_us,
                           int64_t keyframes);

// The keyframes an encode of `frames` pictures has at the interval of `job`'s preset, else at the
// encoder's own: 250 pictures (libx264, libx265 and the others). Cuts add their own, which the
// samples measure. 0 for SVT-AV1 without an interval of the preset's (see PredictOutputBytes).
int64_t IntervalKeyframes(const jobs::TJobRecord& job, int64_t frames);

// The default cache folder ($XDG_CACHE_HOME/tessivane/quality, else ~/.cache/tessivane/quality).
std::string DefaultCacheFolder();

}  // namespace tessivane::quality
