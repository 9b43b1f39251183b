#include "cli/ChunkedConvert.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cli/ConvertSupport.h"
#include "component/EngineComponent.h"
#include "engine/ThreadPolicy.h"
#include "jobs/BatchWait.h"
#include "jobs/Chunks.h"
#include "jobs/JobRunner.h"
#include "probe/VideoTimeline.h"

namespace tessivane::cli {
namespace {

bool WritesSound(const jobs::TJobRecord& job) {
  if (job.Preset) return job.Preset->Audio.has_value();
  try {
    return !jobs::TaskOutputOptions(job).DisableAudio;
  } catch (const std::exception&) {
    return false;
  }
}

std::string SpeedOf(const jobs::TJobRecord& job) {
  return job.Preset && job.Preset->Video ? job.Preset->Video->Speed : std::string();
}

}  // namespace

std::optional<jobs::TChunkPlan> PlanChunkedJob(const jobs::TJobRecord& job, int chunks, std::string& note) {
  note.clear();
  if (const std::string refusal = jobs::ChunkRefusal(job); !refusal.empty()) {
    if (chunks > 0) note = refusal;
    return std::nullopt;
  }
  int count = chunks;
  if (count < 0) {
    count = jobs::AutoChunkCount(jobs::JobVideoEncoder(job), SpeedOf(job), job.Facts.Pixels(), job.Facts.DurationUs,
                                 UsableCores());
    if (count < 2) return std::nullopt;
  }
  const TVideoTimeline timeline = ReadVideoTimeline(job.Source);
  if (!timeline.Problem.empty()) {
    note = timeline.Problem;
    return std::nullopt;
  }
  const std::vector<jobs::TChunkRange> ranges = jobs::ChunkRanges(timeline, count);
  if (ranges.size() < 2) {
    note = "the video has no key picture to cut at";
    return std::nullopt;
  }
  const std::string folder = std::filesystem::path(job.Output).parent_path().string();
  return jobs::PlanChunks(job, timeline, ranges, folder.empty() ? "." : folder,
                          timeline.HasSound && WritesSound(job));
}

jobs::TBatchSettings PartBatchSettings(const jobs::TBatchSettings& batch, int cores, std::size_t parts) {
  jobs::TBatchSettings settings = batch;
  // Left to the policy, each part would get its share of the cores (cores / parts), and the
  // encoders the chunks are for keep fewer cores busy than they have threads (libx265 about
  // 0.7 of them at 1080p): a third more threads than the share fills the machine. Measured on
  // a 60 s 1080p HEVC job on 13 cores in 4 parts: 12.8 s at the share (3 threads), 10.5 s at 4
  // and at 6 (docs/benchmarks.md).
  if (settings.Threads == 0 && parts > 0) {
    const std::size_t wanted = (4 * static_cast<std::size_t>(std::max(cores, 1)) + 3 * parts - 1) / (3 * parts);
    settings.Threads = static_cast<int>(std::clamp<std::size_t>(wanted, 1, 16));
  }
  return settings;
}

TChunkedOutcome RunChunkedJob(TEngineComponent& component, const jobs::TJobRecord& job, int chunks,
                              ConvertBatch& batch, std::size_t index, const std::function<bool()>& stop_requested,
                              const std::function<void()>& render) {
  TChunkedOutcome outcome;
  std::optional<jobs::TChunkPlan> planned = PlanChunkedJob(job, chunks, outcome.Note);
  if (!planned) return outcome;
  jobs::TChunkPlan& plan = *planned;
  outcome.Chunked = true;

  // The parts are the jobs of this component, numbered in the plan's order (the sound last). The
  // sound runs first, beside all parts but the last, which takes its place when it ends (it is
  // short): so every part starts with an equal share of the cores.
  std::vector<jobs::TJobRecord> records;
  if (plan.Other) {
    records.push_back(*plan.Other);
    records.back().Id = plan.Parts.size();
  }
  for (std::size_t r = 0; r < plan.Parts.size(); ++r) {
    records.push_back(plan.Parts[r]);
    records.back().Id = r;
  }

  std::mutex mutex;
  jobs::TBatchWait wait;
  std::string failure;
  bool aborted = false;
  bool started = false;
  std::vector<jobs::TJobProgress> progress(records.size());
  const int64_t total_ms = job.Facts.DurationUs > 0 ? job.Facts.DurationUs / 1000 : -1;
  jobs::TJobEvents events;
  events.Started = [&](jobs::TJobId) {
    std::lock_guard lock(mutex);
    if (!started) batch.Started(index);
    started = true;
  };
  events.Progress = [&](jobs::TJobId part, const jobs::TJobProgress& p) {
    std::lock_guard lock(mutex);
    progress[part] = p;
    // The video parts together make the job's picture; the sound part runs beside them.
    int frames = 0, fps = 0;
    int64_t done_ms = 0;
    for (std::size_t r = 0; r < plan.Parts.size(); ++r) {
      frames += progress[r].FrameNumber;
      fps += progress[r].Fps;
      done_ms += progress[r].CurrentDurationMs;
    }
    batch.Progress(index, frames, fps, done_ms, total_ms);
  };
  events.Ended = [&](jobs::TJobId part, const jobs::TJobEnd& end) {
    std::lock_guard lock(mutex);
    if (end.Exception && failure.empty())
      failure = (part < plan.Parts.size() ? "part " + std::to_string(part + 1) : std::string("the sound")) + ": " +
                end.Message;
    if (!end.Finished) aborted = true;
  };
  events.BatchEnded = wait.EndedEvent();

  {
    jobs::TComponentJobRunner runner(component, std::move(events));
    jobs::ApplyBatchSettings(component, PartBatchSettings(job.Batch, UsableCores(), plan.Parts.size()));
    for (const jobs::TJobRecord& record : records) {
      const jobs::TJobSetup setup = runner.Prepare(record);
      if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
      if (!setup.Ready()) {
        failure = setup.Message;
        break;
      }
    }
    if (failure.empty()) {
      // The parts at once: the thread policy shares the cores among them.
      if (wait.StartAndWait(component, static_cast<int>(plan.Parts.size()), stop_requested, render)) aborted = true;
    }
    runner.RemoveAllTasks();
  }
  if (!started) batch.Started(index);

  if (failure.empty() && !aborted) {
    const jobs::TJoinResult joined = jobs::JoinChunks(plan.Join);
    failure = joined.Problem;
  }
  jobs::RemoveChunkParts(plan);
  if (!failure.empty()) {
    batch.Terminated(index, JobOutcome::kFail, failure, false);
  } else if (aborted) {
    batch.Terminated(index, JobOutcome::kAbort, std::string(), false);
  } else {
    if (job.KeepFileTime) CopyFileTime(job.Source, job.Output);
    batch.Terminated(index, JobOutcome::kDone, std::string(), true);
  }
  return outcome;
}

}  // namespace tessivane::cli
