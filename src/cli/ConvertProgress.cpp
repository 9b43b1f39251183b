#include "cli/ConvertProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "cli/BatchEta.h"
#include "cli/CliSupport.h"
#include "cli/ConvertSupport.h"
#include "probe/ReasonWords.h"

namespace tessivane::cli {
namespace {

// Plain lines (stderr not a terminal) come at most this often per job.
constexpr auto kPlainInterval = std::chrono::seconds(5);

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

TerminalSize SizeOfTerminal(std::FILE* f) {
  TerminalSize size;
  winsize ws{};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col > 10) size.columns = ws.ws_col;
    if (ws.ws_row > 3) size.rows = ws.ws_row;
  }
  return size;
}

// What the summary line adds after a written output: " (video copied, audio encoded)", or "".
std::string JobDetails(const ConvertJob& job) {
  std::vector<std::string> parts;
  if (job.loudness) {
    const LoudnessSummary& l = *job.loudness;
    const auto figure = [](const char* format, double value) {
      if (!std::isfinite(value)) return std::string("-inf");
      char text[32];
      std::snprintf(text, sizeof text, format, value);
      return std::string(text);
    };
    const std::string applied = " -> gain " + figure("%+.1f", l.gain_db) + " dB, limiter " +
                                figure("%.1f", l.limiter_db) + " dB (target " + figure("%.1f", l.target_lufs) + " LUFS";
    const std::string ceiling = figure("%.1f", l.ceiling) + " dBTP)";
    if (l.shortfall == "too little sound") {
      // Less than one 400 ms block, or nothing the meter's absolute gate lets through.
      char heard[48];
      if (l.measured_s < 0.4)
        std::snprintf(heard, sizeof heard, "%.2f s of audio", l.measured_s);
      else
        std::snprintf(heard, sizeof heard, "no sound above -70 LUFS");
      parts.push_back(std::string("loudness: too little sound to measure (") + heard + ")" + applied +
                      " not reached, ceiling " + ceiling);
    } else {
      const std::string measured = "loudness " + figure("%.1f", l.measured_lufs) + " LUFS, true peak " +
                                   figure("%.1f", l.measured_true_peak) + " dBTP";
      if (l.reached)
        parts.push_back(measured + applied + ", ceiling " + ceiling);
      else if (l.shortfall == "gain limit")
        parts.push_back(measured + applied + " not reached: " + figure("%.1f", l.reached_lufs) +
                        " LUFS at the largest gain, ceiling " + ceiling);
      else
        parts.push_back(measured + applied + " not reached: " + figure("%.1f", l.reached_lufs) +
                        " LUFS under the ceiling " + ceiling);
    }
  }
  if (job.show_streams)
    for (const StreamReport& stream : job.streams) parts.push_back(stream.kind + " " + stream.action);
  if (parts.empty()) return {};
  std::string text = " (";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text + ")";
}

std::string PercentText(int percent) {
  return percent < 0 ? "  ?%" : (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%";
}

}  // namespace

const char* OutcomeText(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kDone:
      return "Done";
    case JobOutcome::kAbort:
      return "Abort";
    case JobOutcome::kFail:
      return "Fail";
    default:
      return "";
  }
}

ConvertBatch::ConvertBatch(std::vector<ConvertJob> jobs, DisplayMode mode, std::FILE* out, std::FILE* err)
    : jobs_(std::move(jobs)), mode_(mode), out_(out), err_(err) {}

void ConvertBatch::MarkQueued(std::size_t job) {
  std::lock_guard lock(mutex_);
  jobs_[job].outcome = JobOutcome::kRunning;
}

void ConvertBatch::SetRoundSize(std::size_t round_size) {
  std::lock_guard lock(mutex_);
  round_size_ = std::max<std::size_t>(1, round_size);
}

void ConvertBatch::BatchStarted(int lanes) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!batch_started_) {
    batch_started_ = true;
    batch_start_ = now;
    last_plain_ = now;
  }
  lanes_ = std::max(1, lanes);
  contention_prior_ = ContentionPrior(lanes_, static_cast<int>(std::thread::hardware_concurrency()));
  const int round = rounds_started_++;
  round_queue_.clear();
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    ConvertJob& job = jobs_[i];
    if (job.outcome != JobOutcome::kRunning || job.started) continue;
    job.round = round;
    round_queue_.push_back(i);
  }
}

void ConvertBatch::Started(std::size_t index) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.started || job.outcome != JobOutcome::kRunning) return;
  job.started = true;
  job.start = Clock::now();
}

ConvertBatch::Estimate ConvertBatch::EstimateNow(Clock::time_point now) const {
  Estimate estimate;
  if (!batch_started_) return estimate;
  const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - batch_start_).count(); };
  std::vector<EtaJob> eta(jobs_.size());
  std::size_t unqueued = 0;
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    const ConvertJob& job = jobs_[i];
    EtaJob& e = eta[i];
    e.duration_ms = job.total_ms > 0 ? job.total_ms : job.source_duration_ms;
    e.kind = job.kind;
    e.pixels = job.pixels;
    e.output_pixels = job.output_pixels;
    switch (job.outcome) {
      case JobOutcome::kPending:
        // Not set up yet: it runs in one of the rounds to come.
        e.state = EtaJob::State::kPending;
        e.round = rounds_started_ + static_cast<int>(unqueued++ / round_size_);
        break;
      case JobOutcome::kRunning:
        e.state = job.started ? EtaJob::State::kRunning : EtaJob::State::kPending;
        e.round = std::max(0, job.round);
        break;
      case JobOutcome::kDone:
        e.state = job.ended ? EtaJob::State::kFinished : EtaJob::State::kDropped;
        break;
      default:
        e.state = EtaJob::State::kDropped;
        break;
    }
    e.start_s = seconds(job.start);
    e.end_s = seconds(job.end);
    if (job.reported) {
      e.first_s = seconds(job.first_report);
      e.first_ms = job.first_report_ms;
      e.last_s = seconds(job.last_report);
      e.last_ms = job.last_report_ms;
    }
    e.measuring = job.measuring;
  }
  std::vector<SpeedSample> samples;
  for (const auto& [key, sample] : speed_samples_)
    samples.push_back({key.first, key.second, sample.first, sample.second});
  const BatchEtaResult result = EstimateBatch(eta, samples, lanes_, seconds(now), contention_prior_);
  estimate.batch_s = result.batch_s;
  estimate.job_s = result.job_s;
  return estimate;
}

void ConvertBatch::Progress(std::size_t index, int frame, int fps, int64_t current_ms, int64_t total_ms,
                            bool measuring) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.outcome != JobOutcome::kRunning) return;
  const auto now = Clock::now();
  // How fast the job's kind converts with this many jobs running at once: the span before the
  // previous report, now that this one shows it was not the job's last.
  if (job.reported && !job.measuring && !measuring && current_ms >= job.last_report_ms && now > job.last_report) {
    if (job.span_concurrency > 0) {
      auto& sample = speed_samples_[{job.kind, job.span_concurrency}];
      sample.first += job.span_media_ms;
      sample.second += job.span_s;
    }
    int concurrency = 0;
    for (const ConvertJob& other : jobs_) concurrency += other.started && !other.ended;
    job.span_concurrency = std::max(1, concurrency);
    job.span_media_ms = static_cast<double>(current_ms - job.last_report_ms);
    job.span_s = std::chrono::duration<double>(now - job.last_report).count();
  }
  // Each phase has its own speed: the job's rate is measured again when the conversion begins.
  if (job.measuring != measuring) {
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
  job.previous_report = job.last_report;
  job.previous_report_ms = job.last_report_ms;
  if (!measuring) ++job.conversion_reports;
  job.last_report = now;
  job.last_report_ms = current_ms;
  job.total_ms = total_ms > 0 ? total_ms : job.source_duration_ms;
  if (mode_ == DisplayMode::kJson) {
    const int percent = ProgressPercent(job.current_ms, job.total_ms);
    const Json event = {{"event", "progress"},
                        {"file", job.source},
                        {"percent", percent < 0 ? Json() : Json(percent)},
                        {"frame", frame},
                        {"fps", fps}};
    Json shown = event;
    if (job.show_phase) shown["phase"] = measuring ? "measure" : "convert";
    const Estimate estimate = EstimateNow(now);
    const auto eta = [](double s) { return s >= 0 ? Json(std::round(s * 10) / 10) : Json(); };
    shown["eta_s"] = eta(index < estimate.job_s.size() ? estimate.job_s[index] : -1);
    shown["batch_eta_s"] = eta(estimate.batch_s);
    events_.push_back(JsonText(shown));
  }
}

void ConvertBatch::ReportStreams(std::size_t index, std::vector<StreamReport> streams) {
  std::lock_guard lock(mutex_);
  jobs_[index].show_streams = true;
  jobs_[index].streams = std::move(streams);
}

void ConvertBatch::ReportLoudness(std::size_t index, const LoudnessSummary& loudness) {
  std::lock_guard lock(mutex_);
  jobs_[index].loudness = loudness;
}

void ConvertBatch::ShowPhases(std::size_t index) {
  std::lock_guard lock(mutex_);
  jobs_[index].show_phase = true;
}

void ConvertBatch::Terminated(std::size_t index, JobOutcome outcome, const std::string& message, bool output_written) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.outcome != JobOutcome::kPending && job.outcome != JobOutcome::kRunning) return;
  std::string reason = message;
  job.output_written = output_written;
  if (!job.output_written) {
    // A stopped job whose file did not read back leaves none; one that never reported never ran.
    if (outcome == JobOutcome::kAbort && reason.empty())
      reason = job.reported ? "stopped before anything playable was written" : "not started";
    if (outcome == JobOutcome::kDone) {
      outcome = JobOutcome::kFail;
      reason = "no output was written";
    }
  }
  job.outcome = outcome;
  job.message = reason;
  if (job.started && !job.ended) {
    // Its lane frees (the next queued job reports its own start).
    job.ended = true;
    job.end = Clock::now();
    // Its last report came after the drain: its end is counted from the report before (the
    // span between the two was not taken as speed).
    job.span_concurrency = 0;
    if (job.conversion_reports >= 2) {
      job.last_report = job.previous_report;
      job.last_report_ms = job.previous_report_ms;
    }
  }
  if (outcome == JobOutcome::kDone && job.total_ms > 0) job.current_ms = std::max(job.current_ms, job.total_ms);
  if (mode_ == DisplayMode::kJson) {
    std::string word = OutcomeText(outcome);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json event = {{"event", word},
                  {"file", job.source},
                  {"output", job.output_written ? job.output : std::string()},
                  {"message", reason}};
    if (job.loudness) {
      const LoudnessSummary& l = *job.loudness;
      const auto figure = [](double value) {
        return std::isfinite(value) ? Json(std::round(value * 100) / 100) : Json();
      };
      event["loudness"] = {{"measured_lufs", figure(l.measured_lufs)},
                           {"measured_true_peak_dbtp", figure(l.measured_true_peak)},
                           {"target_lufs", figure(l.target_lufs)},
                           {"true_peak_ceiling_dbtp", figure(l.ceiling)},
                           {"gain_db", figure(l.gain_db)},
                           {"limiter_db", figure(l.limiter_db)},
                           {"measured_s", figure(l.measured_s)},
                           {"reached", l.reached},
                           {"reached_lufs", figure(l.reached_lufs)}};
      if (!l.reached) event["loudness"]["reason"] = l.shortfall;
    }
    if (job.show_streams) {
      Json streams = Json::array();
      for (const StreamReport& stream : job.streams)
        streams.push_back({{"kind", stream.kind}, {"action", stream.action}});
      event["streams"] = streams;
    }
    events_.push_back(JsonText(event));
  }
}

int ConvertBatch::CountOutcome(JobOutcome outcome) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(jobs_.begin(), jobs_.end(), [&](const ConvertJob& j) { return j.outcome == outcome; }));
}

std::string ConvertBatch::JobLine(const ConvertJob& job, double eta_s) const {
  char frames[48] = "";
  // Audio-only jobs report no frames.
  if (job.measuring)
    std::snprintf(frames, sizeof frames, "measuring loudness");
  else if (job.frame >= 0)
    std::snprintf(frames, sizeof frames, "frame %6d  %4d fps", job.frame, std::max(0, job.fps));
  char text[128];
  std::snprintf(text, sizeof text, "%s  %-22s  ETA %7s  ",
                PercentText(ProgressPercent(job.current_ms, job.total_ms)).c_str(), frames,
                FormatEta(eta_s).c_str());
  return text + BaseName(job.source);
}

std::string ConvertBatch::TotalLine(double batch_eta_s) const {
  int done = 0, failed = 0, aborted = 0, running = 0;
  for (const auto& job : jobs_) {
    done += job.outcome == JobOutcome::kDone;
    failed += job.outcome == JobOutcome::kFail;
    aborted += job.outcome == JobOutcome::kAbort;
    running += job.outcome == JobOutcome::kRunning && job.reported;
  }
  std::string line = "Files: " + std::to_string(done) + " of " + std::to_string(jobs_.size()) + " done, " +
                     std::to_string(failed) + " failed";
  if (aborted) line += ", " + std::to_string(aborted) + " aborted";
  line += ", " + std::to_string(running) + " running  ETA " + FormatEta(batch_eta_s);
  return line;
}

void ConvertBatch::FlushEvents() {
  if (events_.empty()) return;
  for (const auto& e : events_) std::fprintf(out_, "%s\n", e.c_str());
  events_.clear();
  std::fflush(out_);
}

void ConvertBatch::Render(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case DisplayMode::kJson:
      FlushEvents();
      return;
    case DisplayMode::kPlain: {
      if (now - last_plain_ < kPlainInterval) return;
      last_plain_ = now;
      bool any = false;
      const Estimate estimate = EstimateNow(now);
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const ConvertJob& job = jobs_[i];
        if (job.outcome != JobOutcome::kRunning || !job.reported) continue;
        std::fprintf(err_, "%s\n", JobLine(job, estimate.job_s[i]).c_str());
        any = true;
      }
      if (any) std::fprintf(err_, "%s\n", TotalLine(estimate.batch_s).c_str());
      std::fflush(err_);
      return;
    }
    case DisplayMode::kTerminal: {
      // The block must fit the screen: lines that wrap or scroll away could not be redrawn.
      const TerminalSize size = SizeOfTerminal(err_);
      const auto width = static_cast<std::size_t>(size.columns - 1);
      const auto max_job_lines = static_cast<std::size_t>(size.rows - 2);
      std::vector<std::string> lines;
      std::size_t hidden = 0;
      const Estimate estimate = EstimateNow(now);
      // Jobs waiting for their turn have not reported yet and get no line of their own.
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const ConvertJob& job = jobs_[i];
        if (job.outcome != JobOutcome::kRunning || !job.reported) continue;
        if (lines.size() < max_job_lines)
          lines.push_back(JobLine(job, estimate.job_s[i]));
        else
          ++hidden;
      }
      if (hidden > 0) {
        lines.back() = "... and " + std::to_string(hidden + 1) + " more running";
      }
      lines.push_back(TotalLine(estimate.batch_s));
      std::string block;
      if (lines_drawn_ > 0) block += "\x1b[" + std::to_string(lines_drawn_) + "F";
      for (auto& line : lines) {
        if (line.size() > width) line.resize(width);
        block += "\x1b[2K" + line + "\n";
      }
      block += "\x1b[J";
      std::fputs(block.c_str(), err_);
      std::fflush(err_);
      lines_drawn_ = static_cast<int>(lines.size());
      return;
    }
  }
}

void ConvertBatch::Finish() {
  std::lock_guard lock(mutex_);
  if (mode_ == DisplayMode::kTerminal && lines_drawn_ > 0) {
    std::fprintf(err_, "\x1b[%dF\x1b[J", lines_drawn_);
    std::fflush(err_);
    lines_drawn_ = 0;
  }
  FlushEvents();
}

void ConvertBatch::PrintSummary(int exit_status) {
  std::lock_guard lock(mutex_);
  int done = 0, failed = 0, aborted = 0;
  for (const auto& job : jobs_) {
    done += job.outcome == JobOutcome::kDone;
    failed += job.outcome == JobOutcome::kFail;
    aborted += job.outcome == JobOutcome::kAbort;
  }
  if (mode_ == DisplayMode::kJson) {
    FlushEvents();
    const Json summary = {{"event", "summary"}, {"files", jobs_.size()}, {"done", done},
                          {"abort", aborted},   {"fail", failed},        {"exit", exit_status}};
    std::fprintf(out_, "%s\n", JsonText(summary).c_str());
    std::fflush(out_);
    return;
  }
  for (const auto& job : jobs_) {
    const char* word = OutcomeText(job.outcome);
    if (job.output_written && job.outcome != JobOutcome::kFail)
      std::fprintf(out_, "%-5s %s -> %s%s\n", word, job.source.c_str(), job.output.c_str(), JobDetails(job).c_str());
    else  // the engine's reason names the file itself: the line names it once
      std::fprintf(out_, "%-5s %s: %s\n", word, job.source.c_str(),
                   ReasonAfterFileName(job.source, job.message).c_str());
  }
  std::fflush(out_);
  std::fprintf(err_, "%d done, %d failed, %d aborted of %zu files\n", done, failed, aborted, jobs_.size());
  std::fflush(err_);
}

}  // namespace tessivane::cli
