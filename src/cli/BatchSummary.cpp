/*
 * Turns finished jobs into the text of the batch's end summary. PrintTextSummary writes one
 * SummaryLine per job in the vector's order, then the totals. SummaryLine picks between the output
 * with its details and the reason; JobDetails gathers the details from the job's optional target,
 * loudness and picture records and its streams, each worded by a helper that returns plain
 * strings. Nothing is kept between calls, and only PrintTextSummary does any output.
 */
#include "cli/BatchSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "probe/ReasonWords.h"

namespace tessivane::cli {
namespace {

// What the loudness normalisation measured and applied, as the line words it.
std::string LoudnessDetails(const LoudnessSummary& l) {
  // Every value that is not finite comes out as "-inf", so the wording does not depend on how
  // printf spells infinities.
  const auto figure = [](const char* format, double value) {
    if (!std::isfinite(value)) return std::string("-inf");
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  // The bracket opened before "target" is closed at the end of `ceiling`, so each return below has
  // to use both, with `ceiling` last.
  const std::string applied = " -> gain " + figure("%+.1f", l.gain_db) + " dB, limiter " +
                              figure("%.1f", l.limiter_db) + " dB (target " + figure("%.1f", l.target_lufs) + " LUFS";
  const std::string ceiling = figure("%.1f", l.ceiling) + " dBTP)";
  if (l.shortfall == "too little sound") {
    // Less than one 400 ms block, or nothing the meter's absolute gate lets through.
    char heard[48];
    // 0.25 s measured gives "0.25 s of audio"; from 0.4 s on the length is no longer the cause,
    // and the gate is named instead.
    if (l.measured_s < 0.4)
      std::snprintf(heard, sizeof heard, "%.2f s of audio", l.measured_s);
    else
      std::snprintf(heard, sizeof heard, "no sound above -70 LUFS");
    return std::string("loudness: too little sound to measure (") + heard + ")" + applied + " not reached, ceiling " +
           ceiling;
  }
  const std::string measured = "loudness " + figure("%.1f", l.measured_lufs) + " LUFS, true peak " +
                               figure("%.1f", l.measured_true_peak) + " dBTP";
  if (l.reached) return measured + applied + ", ceiling " + ceiling;
  // Any shortfall other than this exact word falls through to the wording that blames the ceiling.
  if (l.shortfall == "gain limit")
    return measured + applied + " not reached: " + figure("%.1f", l.reached_lufs) +
           " LUFS at the largest gain, ceiling " + ceiling;
  return measured + applied + " not reached: " + figure("%.1f", l.reached_lufs) + " LUFS under the ceiling " + ceiling;
}

// What became of the picture, as the line words it.
std::vector<std::string> PictureDetails(const PictureSummary& p) {
  std::vector<std::string> parts;
  if (p.hdr == "tone-mapped") parts.push_back("HDR " + p.transfer + " tone-mapped to SDR BT.709");
  if (p.hdr == "kept") {
    std::string kept = "HDR " + p.transfer + " kept";
    // Both flags are tested first, as either single test would also match and drop the other half.
    if (p.mastering && p.light_level)
      kept += " with its mastering display and light levels";
    else if (p.mastering)
      kept += " with its mastering display";
    else if (p.light_level)
      kept += " with its light levels";
    parts.push_back(kept);
  }
  // An empty `burn_skipped` means the subtitles went in; otherwise it holds the reason they did
  // not.
  if (p.burn_asked)
    parts.push_back(p.burn_skipped.empty() ? "subtitles burnt in" : "no subtitles burnt in: " + p.burn_skipped);
  return parts;
}

// What the quality search chose: "ssim 0.985 wanted: value 24, predicted 0.9861, 3.2 MB, 4 trials
// in 6.1 s, measured 0.9858", with the shortfall when it missed.
std::string TargetDetails(const TargetSummary& t) {
  // Every other metric is printed in dB with two decimals.
  const bool ssim = t.metric == "ssim";
  char text[256];
  const auto score = [&](double value) {
    char s[32];
    std::snprintf(s, sizeof s, ssim ? "%.4f" : "%.2f dB", value);
    return std::string(s);
  };
  // Megabytes are decimal: 3,200,000 bytes print as "3.2 MB". The strings from score() live until
  // the call ends, so their c_str() pointers stay valid. A text too long for the buffer is cut,
  // which is why the free-length message is appended to `line` afterwards.
  std::snprintf(text, sizeof text, "%s %s wanted: value %d, predicted %s, %.1f MB, %d trial%s in %.1f s", t.metric.c_str(),
                score(t.wanted).c_str(), t.value, score(t.predicted).c_str(),
                static_cast<double>(t.predicted_bytes) / 1e6, t.trials, t.trials == 1 ? "" : "s", t.search_s);
  std::string line = text;
  if (t.measured) line += ", measured " + score(*t.measured);
  if (!t.reached) line += "; " + t.message;
  return line;
}

// What the line adds after a written output: " (video copied, audio encoded)", or "".
std::string JobDetails(const ConvertJob& job) {
  std::vector<std::string> parts;
  if (job.target) parts.push_back(TargetDetails(*job.target));
  if (job.loudness) parts.push_back(LoudnessDetails(*job.loudness));
  if (job.picture)
    for (std::string& part : PictureDetails(*job.picture)) parts.push_back(std::move(part));
  if (job.show_streams)
    for (const StreamReport& stream : job.streams) parts.push_back(stream.kind + " " + stream.action);
  // Without this a job with no details would end in an empty pair of brackets.
  if (parts.empty()) return {};
  std::string text = " (";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text + ")";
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

std::string SummaryLine(const ConvertJob& job) {
  std::string word = OutcomeText(job.outcome);
  // "Done" and "Fail" get one blank to match the five letters of "Abort"; the max keeps a longer
  // word from being cut.
  word.resize(std::max<std::size_t>(word.size(), 5), ' ');  // the words line up
  // A failed job shows its reason even when an output was written, while an aborted one with an
  // output shows that output.
  if (job.output_written && job.outcome != JobOutcome::kFail)
    return word + " " + job.source + " -> " + job.output + JobDetails(job);
  // The engine's reason names the file itself: the line names it once.
  return word + " " + job.source + ": " + ReasonAfterFileName(job.source, job.message);
}

void PrintTextSummary(const std::vector<ConvertJob>& jobs, std::FILE* out, std::FILE* err) {
  for (const ConvertJob& job : jobs) std::fprintf(out, "%s\n", SummaryLine(job).c_str());
  // Flushed before the totals, so that the job lines come first when both streams end up in the
  // same terminal or file.
  std::fflush(out);
  const OutcomeCounts counts = CountOutcomes(jobs);
  std::fprintf(err, "%d done, %d failed, %d aborted of %zu files\n", counts.done, counts.failed, counts.aborted,
               jobs.size());
  std::fflush(err);
}

}  // namespace tessivane::cli
