/*
 * Keeps each job's record current from queueing to its end and gathers the speeds the estimate
 * uses. A job is marked queued, given its round, started, reported on and terminated, in that
 * order; starts, reports and endings that do not fit its state are ignored. The changes run under
 * one mutex, and the listener is called while it is held, so a listener must read the model
 * directly and not call a member that locks. Speeds pass through a waiting span in the job before
 * they reach the schedule's samples.
 */
#include "cli/BatchModel.h"

#include <algorithm>

namespace tessivane::cli {

// Takes no lock, so a listener can use it during a call, where CountOutcome would lock the same
// mutex again.
OutcomeCounts CountOutcomes(const std::vector<ConvertJob>& jobs) {
  OutcomeCounts counts;
  for (const ConvertJob& job : jobs) {
    counts.done += job.outcome == JobOutcome::kDone;
    counts.failed += job.outcome == JobOutcome::kFail;
    counts.aborted += job.outcome == JobOutcome::kAbort;
    // A job in its measuring pass counts too, since `reported` is set in either phase.
    counts.reporting += job.outcome == JobOutcome::kRunning && job.reported;
  }
  return counts;
}

BatchModel::BatchModel(std::vector<ConvertJob> jobs) : jobs_(std::move(jobs)) {}

void BatchModel::MarkQueued(std::size_t job) {
  std::lock_guard lock(mutex_);
  // kRunning covers queued jobs as well; `started` tells them apart. Without this mark Started and
  // Progress ignore the job.
  jobs_[job].outcome = JobOutcome::kRunning;
}

void BatchModel::SetRoundSize(std::size_t round_size) {
  std::lock_guard lock(mutex_);
  schedule_.round_size = std::max<std::size_t>(1, round_size);
}

void BatchModel::ShowStarts() {
  std::lock_guard lock(mutex_);
  show_starts_ = true;
}

void BatchModel::SetStartOrder(std::vector<std::size_t> order) {
  std::lock_guard lock(mutex_);
  std::vector<bool> seen(jobs_.size(), false);
  bool permutation = order.size() == jobs_.size();
  for (std::size_t i = 0; permutation && i < order.size(); ++i) {
    // The range test comes first because it guards the index into `seen`. With three jobs, {2, 0,
    // 1} passes, {2, 2, 1} stops at the repeated 2, and {0, 1} has already failed on its length.
    permutation = order[i] < seen.size() && !seen[order[i]];
    if (permutation) seen[order[i]] = true;
  }
  // A rejected order leaves the empty one, meaning the jobs' own order; an order set earlier is
  // lost.
  schedule_.start_order = permutation ? std::move(order) : std::vector<std::size_t>();
}

void BatchModel::BatchStarted(int lanes, int cores, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Later rounds keep the first start time, while lanes and cores follow the latest call.
  if (!schedule_.started) {
    schedule_.started = true;
    schedule_.start = now;
  }
  schedule_.lanes = std::max(1, lanes);
  schedule_.cores = cores;
  // Rounds count from 0: with jobs 0 to 63 queued before the first call and 64 to 99 before the
  // second, they get rounds 0 and 1. A job not yet marked queued keeps its -1.
  const int round = schedule_.rounds_started++;
  for (ConvertJob& job : jobs_)
    if (job.outcome == JobOutcome::kRunning && !job.started) job.round = round;
}

void BatchModel::Started(std::size_t index, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  // A repeated call keeps the first start time.
  if (job.started || job.outcome != JobOutcome::kRunning) return;
  job.started = true;
  job.start = now;
  if (listener_ && show_starts_) listener_->JobStarted(*this, index);
}

void BatchModel::Progress(std::size_t index, int frame, int fps, int64_t current_ms, int64_t total_ms, bool measuring,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.outcome != JobOutcome::kRunning) return;
  // How fast the job's kind converts with this many jobs running at once: the span before the
  // previous report, now that this one shows it was not the job's last.
  if (job.reported && !job.measuring && !measuring && current_ms >= job.last_report_ms && now > job.last_report) {
    // Say reports come at 10, 12 and 13 s, with the media at 5000, 9000 and 9500 ms. The second
    // stores a span of 4000 ms in 2 s; the third adds that to the samples and stores 500 ms in 1
    // s, which is dropped if the job then ends.
    if (job.span_concurrency > 0) {
      auto& sample = schedule_.speed_samples[{job.kind, job.span_concurrency}];
      sample.first += job.span_media_ms;
      sample.second += job.span_s;
    }
    int concurrency = 0;
    // The job counts itself once Started has run; the floor of 1 below covers a report that comes
    // earlier. The number at this moment is taken for the whole span.
    for (const ConvertJob& other : jobs_) concurrency += other.started && !other.ended;
    job.span_concurrency = std::max(1, concurrency);
    job.span_media_ms = static_cast<double>(current_ms - job.last_report_ms);
    job.span_s = std::chrono::duration<double>(now - job.last_report).count();
  }
  // Each phase has its own speed: the job's rate is measured again when the conversion begins.
  if (job.measuring != measuring) {
    // Clearing `reported` makes this report the first of its phase below. A span still waiting is
    // discarded uncounted.
    job.reported = false;
    job.span_concurrency = 0;
    job.conversion_reports = 0;
  }
  job.measuring = measuring;
  if (!job.reported) {
    job.reported = true;
    job.first_report = now;
    job.first_report_ms = current_ms;
  }
  job.frame = frame;
  job.fps = fps;
  job.current_ms = current_ms;
  // Must come before last_report is overwritten, since Terminated may step back to these values.
  job.previous_report = job.last_report;
  job.previous_report_ms = job.last_report_ms;
  if (!measuring) ++job.conversion_reports;
  job.last_report = now;
  job.last_report_ms = current_ms;
  // Without a positive total the probed duration serves, which may itself be -1.
  job.total_ms = total_ms > 0 ? total_ms : job.source_duration_ms;
  if (listener_) listener_->JobReported(*this, index, now);
}

// The listener is not called here, so the streams must be stored before Terminated for JobEnded to
// find them.
void BatchModel::ReportStreams(std::size_t index, std::vector<StreamReport> streams) {
  std::lock_guard lock(mutex_);
  jobs_[index].show_streams = true;
  jobs_[index].streams = std::move(streams);
}

void BatchModel::ReportLoudness(std::size_t index, const LoudnessSummary& loudness) {
  std::lock_guard lock(mutex_);
  jobs_[index].loudness = loudness;
}

void BatchModel::ReportPicture(std::size_t index, const PictureSummary& picture) {
  std::lock_guard lock(mutex_);
  jobs_[index].picture = picture;
}

void BatchModel::Searching(std::size_t index, int round, std::vector<int> values, int trials) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  // Stays set between rounds until ReportTarget, or SearchEnded when there is no summary, clears
  // it.
  job.searching = true;
  job.search_round = round;
  job.search_values = std::move(values);
  job.search_trials = trials;
  if (listener_) listener_->JobSearching(*this, index);
}

void BatchModel::ReportTarget(std::size_t index, const TargetSummary& target) {
  std::lock_guard lock(mutex_);
  jobs_[index].target = target;
  jobs_[index].searching = false;
}

void BatchModel::SearchEnded(std::size_t index) {
  std::lock_guard lock(mutex_);
  jobs_[index].searching = false;
}

void BatchModel::ShowPhases(std::size_t index) {
  std::lock_guard lock(mutex_);
  jobs_[index].show_phase = true;
}

void BatchModel::Terminated(std::size_t index, JobOutcome outcome, const std::string& message, bool output_written,
                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  // The first ending stands. A pending job may end too, so one that fails before it is queued
  // still gets its outcome.
  if (job.outcome != JobOutcome::kPending && job.outcome != JobOutcome::kRunning) return;
  std::string reason = message;
  job.output_written = output_written;
  if (!job.output_written) {
    // A stopped job whose file did not read back leaves none; one that never reported never ran.
    if (outcome == JobOutcome::kAbort && reason.empty())
      reason = job.reported ? "stopped before anything playable was written" : "not started";
    // Changed before it is stored, so the counts and the listener see a failure.
    if (outcome == JobOutcome::kDone) {
      outcome = JobOutcome::kFail;
      reason = "no output was written";
    }
  }
  job.outcome = outcome;
  job.message = reason;
  // A job that never started held no lane and gets no end time.
  if (job.started && !job.ended) {
    // Its lane frees (the next queued job reports its own start).
    job.ended = true;
    job.end = now;
    // Its last report came after the drain: its end is counted from the report before (the
    // span between the two was not taken as speed).
    job.span_concurrency = 0;
    // With fewer than two conversion reports, the previous one is unset or belongs to the
    // measuring pass, so the last is kept. If the final two came at 12 and 13 s, last_report goes
    // back to 12 s.
    if (job.conversion_reports >= 2) {
      job.last_report = job.previous_report;
      job.last_report_ms = job.previous_report_ms;
    }
  }
  // The last report may fall short of the end, so a finished job is raised to its total; a
  // position already beyond it stays.
  if (outcome == JobOutcome::kDone && job.total_ms > 0) job.current_ms = std::max(job.current_ms, job.total_ms);
  // Comes last so that the listener finds the record complete.
  if (listener_) listener_->JobEnded(*this, index);
}

int BatchModel::CountOutcome(JobOutcome outcome) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(jobs_.begin(), jobs_.end(), [&](const ConvertJob& j) { return j.outcome == outcome; }));
}

}  // namespace tessivane::cli
