// The quality target of `convert` (--target-quality, or a preset's "target"): the search before a
// job is prepared and the whole output scored after it (--verify). The search itself is the
// quality layer's (quality/TargetQuality.h); this is what the command adds: its options and
// what the view shows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/BatchModel.h"
#include "cli/ConvertSupport.h"
#include "jobs/JobRecord.h"
#include "presets/Preset.h"
#include "quality/TargetQuality.h"

namespace tessivane::cli {

// The target the jobs of `request` with `preset` ask for: --target-quality, else the preset's own
// (unless --quality, --bitrate or --target-size replace it).
std::optional<presets::TQualityTarget> BatchQualityTarget(const ConvertRequest& request, const presets::TPreset& preset);

// Checks before any source is opened: "" or the usage error.
std::string CheckQualityTargetUse(const ConvertRequest& request, const presets::TPreset& preset);

// Searches the value of `record` and sets it in the record. Returns "" or why the job fails (the
// search could not run, or --strict and the target is out of reach); `summary` is what the view
// shows either way the search ran. `on_round` hears of each round before it runs (on this thread).
std::string SearchJobTarget(jobs::TJobRecord& record, const presets::TQualityTarget& target,
                            const ConvertRequest& request, const std::function<bool()>& stopped,
                            std::optional<TargetSummary>& summary,
                            const std::function<void(const quality::TSearchRound&)>& on_round = {});

// --verify: the whole output's score against its source, into `summary.measured`. "" or why it
// could not be measured.
std::string MeasureJobTarget(const jobs::TJobRecord& record, TargetSummary& summary);

}  // namespace tessivane::cli
