/*
 * Decides which quality target a batch has, refuses options that cannot work with it, and runs the
 * search and the final scoring for single jobs. CheckQualityTargetUse relies on
 * BatchQualityTarget, so both agree on whether a target exists. For each job SearchJobTarget has
 * to run first: it fills the summary, whose metric MeasureJobTarget later reads to choose the
 * score.
 */
#include "cli/ConvertTarget.h"

#include "engine/ThreadPolicy.h"
#include "metrics/Compare.h"
#include "quality/TargetQuality.h"

namespace tessivane::cli {

std::optional<presets::TQualityTarget> BatchQualityTarget(const ConvertRequest& request, const presets::TPreset& preset) {
  if (request.target_quality) return request.target_quality;
  if (request.target_size || request.quality || request.bitrate) return std::nullopt;
  return preset.Target;
}

// A target can vanish through another option: a preset with its own target plus --bitrate 2500k
// has none left, so adding --verify is an error here.
std::string CheckQualityTargetUse(const ConvertRequest& request, const presets::TPreset& preset) {
  const std::optional<presets::TQualityTarget> target = BatchQualityTarget(request, preset);
  if (!target) {
    if (request.max_size_percent || request.verify || request.strict)
      return "--max-size, --verify and --strict need a quality target (--target-quality, or a preset's \"target\")";
    return {};
  }
  if (!preset.Video || preset.Video->Encoder == "copy" || !presets::VideoQualityScale(preset.Video->Encoder))
    return "preset '" + preset.Name + "' has no video encoder with a constant-quality mode: --target-quality does not apply";
  return {};
}

std::string SearchJobTarget(jobs::TJobRecord& record, const presets::TQualityTarget& target,
                            const ConvertRequest& request, const std::function<bool()>& stopped,
                            std::optional<TargetSummary>& summary,
                            const std::function<void(const quality::TSearchRound&)>& on_round) {
  quality::TTargetRequest wanted;
  wanted.Target = target;
  wanted.MaxSizePercent = request.max_size_percent;
  quality::TTargetSettings settings;
  // The job's share of the cores, as its own encode gets them.
  settings.Cores = request.threads > 0 ? request.threads : CoresPerJob(UsableCores(), request.jobs);
  settings.Stopped = stopped;
  settings.OnRound = on_round;
  const quality::TTargetReport report = quality::FindTargetQuality(record, wanted, settings);
  if (!report.Error.empty()) return "the quality search failed: " + report.Error;
  TargetSummary s;
  s.metric = report.Metric;
  s.wanted = report.Wanted;
  s.value = report.Value;
  s.predicted = report.Predicted;
  s.predicted_bytes = report.PredictedBytes;
  s.trials = report.Trials;
  s.search_s = report.SearchSeconds;
  s.reached = report.Reached;
  s.shortfall = report.Shortfall;
  s.message = report.Message;
  // Stored before the --strict test, so a job that fails for missing its target still has figures
  // to show. After a search error the summary is left untouched.
  summary = s;
  if (!report.Reached && request.strict) return report.Message + " (--strict)";
  // Without --strict a missed target still applies the value the search reported. A strict failure
  // returns earlier and leaves this step undone.
  quality::ApplyTargetValue(record, report.Value);
  return {};
}

// The output must be completely written before this call.
std::string MeasureJobTarget(const jobs::TJobRecord& record, TargetSummary& summary) {
  const metrics::TCompareResult r = metrics::CompareFiles(record.Output, record.Source);
  if (!r.Error.empty()) return r.Error;
  summary.measured = summary.metric == "psnr" ? r.Psnr.Mean : r.Ssim.Mean;
  return {};
}

}  // namespace tessivane::cli
