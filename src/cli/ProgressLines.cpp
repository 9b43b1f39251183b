/*
 * Turns the state of a convert batch into progress text, either a block redrawn in place or plain
 * lines at intervals. Each Render locks the model, estimates the remaining times, and formats the
 * jobs that have something to show, followed by the totals. The lock is held through the output,
 * because the job list is used by reference and the estimates are matched to it by index.
 * TerminalBlock remembers how many lines it drew, which is how the next Render or Finish finds the
 * top of the block.
 */
#include "cli/ProgressLines.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "cli/BatchEta.h"
#include "cli/BatchSummary.h"
#include "cli/ConvertSupport.h"

namespace tessivane::cli {
namespace {

// Plain lines come at most this often.
constexpr auto kPlainInterval = std::chrono::seconds(5);

// The defaults stand when the size cannot be read, for example when the stream is not a terminal.
struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

TerminalSize SizeOfTerminal(std::FILE* f) {
  TerminalSize size;
  winsize ws{};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0) {
    // Each dimension is judged alone, and a zero or tiny one keeps its default. This also keeps
    // the subtractions in Render positive: at least 4 rows leave room for 2 job lines.
    if (ws.ws_col > 10) size.columns = ws.ws_col;
    if (ws.ws_row > 3) size.rows = ws.ws_row;
  }
  return size;
}

std::string PercentText(int percent) {
  // Pads to four characters so the columns line up: 5 gives "  5%", 42 gives " 42%", 100 gives
  // "100%".
  return percent < 0 ? "  ?%" : (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%";
}

// Jobs waiting for their turn have not reported yet and get no line of their own; one whose
// quality search runs has.
bool HasLine(const ConvertJob& job) {
  return (job.outcome == JobOutcome::kRunning && job.reported) || (job.outcome == JobOutcome::kPending && job.searching);
}

}  // namespace

std::string JobLine(const ConvertJob& job, double eta_s) {
  char frames[48] = "";
  // Audio-only jobs report no frames.
  if (job.outcome == JobOutcome::kPending && job.searching) {
    // With a one-digit round this is 22 characters, the same as "frame %6d  %4d fps", so the ETA
    // column stays in place. Percentage and ETA are shown as unknown during a search, whatever
    // `eta_s` says.
    std::snprintf(frames, sizeof frames, "quality search round %d", job.search_round);
    char text[128];
    std::snprintf(text, sizeof text, "  ?%%  %-22s  ETA %7s  ", frames, FormatEta(-1).c_str());
    return text + BaseName(job.source);
  }
  // Measuring wins over a frame number left from encoding. With neither, `frames` stays empty and
  // the column is filled with blanks.
  if (job.measuring)
    std::snprintf(frames, sizeof frames, "measuring loudness");
  else if (job.frame >= 0)
    std::snprintf(frames, sizeof frames, "frame %6d  %4d fps", job.frame, std::max(0, job.fps));
  char text[128];
  std::snprintf(text, sizeof text, "%s  %-22s  ETA %7s  ",
                PercentText(ProgressPercent(job.current_ms, job.total_ms)).c_str(), frames, FormatEta(eta_s).c_str());
  // The name is appended outside the fixed buffer, so a long one is not cut here.
  return text + BaseName(job.source);
}

std::string TotalLine(const std::vector<ConvertJob>& jobs, double batch_eta_s) {
  const OutcomeCounts counts = CountOutcomes(jobs);
  std::string line = "Files: " + std::to_string(counts.done) + " of " + std::to_string(jobs.size()) + " done, " +
                     std::to_string(counts.failed) + " failed";
  if (counts.aborted) line += ", " + std::to_string(counts.aborted) + " aborted";
  line += ", " + std::to_string(counts.reporting) + " running  ETA " + FormatEta(batch_eta_s);
  return line;
}

void TerminalBlock::Render(Clock::time_point now) {
  std::lock_guard lock(model_.Mutex());
  const std::vector<ConvertJob>& jobs = model_.Jobs();
  // The block must fit the screen: lines that wrap or scroll away could not be redrawn.
  const TerminalSize size = SizeOfTerminal(err_);
  const auto width = static_cast<std::size_t>(size.columns - 1);
  // One row is for the totals, one for the cursor, which rests below the last line: 24 rows give
  // 22 job lines, 1 total and the cursor's row.
  const auto max_job_lines = static_cast<std::size_t>(size.rows - 2);
  std::vector<std::string> lines;
  std::size_t hidden = 0;
  const BatchEtaResult estimate = EstimateBatchAt(jobs, model_.Schedule(), now);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!HasLine(jobs[i])) continue;
    if (lines.size() < max_job_lines)
      lines.push_back(JobLine(jobs[i], estimate.job_s[i]));
    else
      ++hidden;
  }
  // The notice takes the place of the last job line, so that job is counted too: with 30 jobs and
  // 22 lines, 8 are hidden and the notice says 9.
  if (hidden > 0) lines.back() = "... and " + std::to_string(hidden + 1) + " more running";
  lines.push_back(TotalLine(jobs, estimate.batch_s));
  std::string block;
  // Moves up to the first line of the previous block; on the first draw there is nothing to go
  // back over.
  if (lines_drawn_ > 0) block += "\x1b[" + std::to_string(lines_drawn_) + "F";
  for (auto& line : lines) {
    if (line.size() > width) line.resize(width);
    block += "\x1b[2K" + line + "\n";
  }
  // Clears what is left of a taller previous block, such as the last two lines when five shrink to
  // three.
  block += "\x1b[J";
  std::fputs(block.c_str(), err_);
  std::fflush(err_);
  lines_drawn_ = static_cast<int>(lines.size());
}

void TerminalBlock::Finish() {
  std::lock_guard lock(model_.Mutex());
  if (lines_drawn_ > 0) {
    std::fprintf(err_, "\x1b[%dF\x1b[J", lines_drawn_);
    std::fflush(err_);
    // A second Finish then does nothing, and a later Render would start afresh at the cursor.
    lines_drawn_ = 0;
  }
}

void TerminalBlock::PrintSummary(int) {
  // The block is not erased here; that is left to Finish, which has to come first.
  std::lock_guard lock(model_.Mutex());
  PrintTextSummary(model_.Jobs(), out_, err_);
}

void PlainLines::Render(Clock::time_point now) {
  std::lock_guard lock(model_.Mutex());
  // The first lines come five seconds after the batch's start, so a batch that ends sooner prints
  // none.
  if (now - last_printed_.value_or(model_.Schedule().start) < kPlainInterval) return;
  // Set even if no job has a line yet, so the next attempt also waits a full interval.
  last_printed_ = now;
  const std::vector<ConvertJob>& jobs = model_.Jobs();
  const BatchEtaResult estimate = EstimateBatchAt(jobs, model_.Schedule(), now);
  bool any = false;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!HasLine(jobs[i])) continue;
    std::fprintf(err_, "%s\n", JobLine(jobs[i], estimate.job_s[i]).c_str());
    any = true;
  }
  // Totals are printed only beneath at least one job line, so an idle moment adds nothing to a
  // log.
  if (any) std::fprintf(err_, "%s\n", TotalLine(jobs, estimate.batch_s).c_str());
  std::fflush(err_);
}

void PlainLines::PrintSummary(int) {
  std::lock_guard lock(model_.Mutex());
  PrintTextSummary(model_.Jobs(), out_, err_);
}

}  // namespace tessivane::cli
