#include "cli/ConvertProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "cli/CliSupport.h"
#include "cli/ConvertSupport.h"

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

// Seconds of wall time a job still needs at its own measured speed; -1 when unknown.
double JobEtaSeconds(const ConvertJob& job, ConvertBatch::Clock::time_point now) {
  if (!job.reported || job.total_ms <= 0) return -1;
  const double wall_s = std::chrono::duration<double>(now - job.first_report).count();
  const double media_ms = static_cast<double>(job.current_ms - job.first_report_ms);
  if (wall_s < 0.5 || media_ms <= 0) return -1;
  const double remaining_ms = static_cast<double>(std::max<int64_t>(0, job.total_ms - job.current_ms));
  return remaining_ms / (media_ms / wall_s);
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
    parts.push_back("loudness " + figure("%.1f", l.measured_lufs) + " LUFS, true peak " +
                    figure("%.1f", l.measured_true_peak) + " dBTP -> gain " + figure("%+.1f", l.gain_db) +
                    " dB, limiter " + figure("%.1f", l.limiter_db) + " dB (target " + figure("%.1f", l.target_lufs) +
                    " LUFS, ceiling " + figure("%.1f", l.ceiling) + " dBTP)");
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
  jobs_[job].output_opened = true;
}

void ConvertBatch::BatchStarted() {
  std::lock_guard lock(mutex_);
  if (batch_started_) return;
  batch_started_ = true;
  batch_start_ = Clock::now();
  last_plain_ = batch_start_;
}

void ConvertBatch::Progress(std::size_t index, int frame, int fps, int64_t current_ms, int64_t total_ms,
                            bool measuring) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.outcome != JobOutcome::kRunning) return;
  const auto now = Clock::now();
  // Each phase has its own speed: the job's rate is measured again when the conversion begins.
  if (job.measuring != measuring) job.reported = false;
  job.measuring = measuring;
  if (!job.reported) {
    job.reported = true;
    job.first_report = now;
    job.first_report_ms = current_ms;
  }
  job.frame = frame;
  job.fps = fps;
  job.current_ms = current_ms;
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

void ConvertBatch::Terminated(std::size_t index, JobOutcome outcome, const std::string& message, bool output_opened) {
  std::lock_guard lock(mutex_);
  ConvertJob& job = jobs_[index];
  if (job.outcome != JobOutcome::kPending && job.outcome != JobOutcome::kRunning) return;
  std::string reason = message;
  job.output_opened = job.output_opened || output_opened;
  if (job.output_opened) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(job.output, ec);
    job.output_written = !ec && size > 0;
  }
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
                           {"limiter_db", figure(l.limiter_db)}};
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

std::string ConvertBatch::JobLine(const ConvertJob& job, Clock::time_point now) const {
  char frames[48] = "";
  // Audio-only jobs report no frames.
  if (job.measuring)
    std::snprintf(frames, sizeof frames, "measuring loudness");
  else if (job.frame >= 0)
    std::snprintf(frames, sizeof frames, "frame %6d  %4d fps", job.frame, std::max(0, job.fps));
  char text[128];
  std::snprintf(text, sizeof text, "%s  %-22s  ETA %7s  ",
                PercentText(ProgressPercent(job.current_ms, job.total_ms)).c_str(), frames,
                FormatEta(JobEtaSeconds(job, now)).c_str());
  return text + BaseName(job.source);
}

double ConvertBatch::OverallEtaSeconds(Clock::time_point now) const {
  if (!batch_started_) return -1;
  double processed_ms = 0;
  double remaining_ms = 0;
  for (const auto& job : jobs_) {
    const int64_t total = job.total_ms > 0 ? job.total_ms : job.source_duration_ms;
    const bool open = job.outcome == JobOutcome::kPending || job.outcome == JobOutcome::kRunning;
    if (job.reported) processed_ms += static_cast<double>(std::min(job.current_ms, total > 0 ? total : job.current_ms));
    if (open) {
      if (total <= 0) return -1;  // a source of unknown length: no honest estimate
      remaining_ms += static_cast<double>(std::max<int64_t>(0, total - (job.reported ? job.current_ms : 0)));
    }
  }
  const double wall_s = std::chrono::duration<double>(now - batch_start_).count();
  if (wall_s < 1.0 || processed_ms <= 0) return -1;
  return remaining_ms / (processed_ms / wall_s);
}

std::string ConvertBatch::TotalLine(Clock::time_point now) const {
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
  line += ", " + std::to_string(running) + " running  ETA " + FormatEta(OverallEtaSeconds(now));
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
      for (const auto& job : jobs_) {
        if (job.outcome != JobOutcome::kRunning || !job.reported) continue;
        std::fprintf(err_, "%s\n", JobLine(job, now).c_str());
        any = true;
      }
      if (any) std::fprintf(err_, "%s\n", TotalLine(now).c_str());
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
      // Jobs waiting for their turn have not reported yet and get no line of their own.
      for (const auto& job : jobs_) {
        if (job.outcome != JobOutcome::kRunning || !job.reported) continue;
        if (lines.size() < max_job_lines)
          lines.push_back(JobLine(job, now));
        else
          ++hidden;
      }
      if (hidden > 0) {
        lines.back() = "... and " + std::to_string(hidden + 1) + " more running";
      }
      lines.push_back(TotalLine(now));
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
    else
      std::fprintf(out_, "%-5s %s: %s\n", word, job.source.c_str(), job.message.c_str());
  }
  std::fflush(out_);
  std::fprintf(err_, "%d done, %d failed, %d aborted of %zu files\n", done, failed, aborted, jobs_.size());
  std::fflush(err_);
}

}  // namespace tessivane::cli
