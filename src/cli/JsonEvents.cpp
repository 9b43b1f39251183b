/*
 * Turns what happens to the jobs of a batch into lines of JSON. The Job... methods word an event
 * from the job's state at that moment and append its text to a queue; Render, Finish and
 * PrintSummary take the model's lock and write the queue out in the order the events came. Because
 * the text is fixed when an event is queued, later changes to the job do not alter it. The queue
 * has no lock of its own, so whoever calls the Job... methods must hold the model's.
 */
#include "cli/JsonEvents.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "cli/BatchEta.h"
#include "cli/BatchSummary.h"
#include "cli/CliSupport.h"
#include "cli/ConvertSupport.h"

namespace tessivane::cli {

void JsonEvents::JobReported(const BatchModel& model, std::size_t index, Clock::time_point now) {
  const ConvertJob& job = model.Job(index);
  // A negative percentage means there is none to give, and the event then says null instead of a
  // number.
  const int percent = ProgressPercent(job.current_ms, job.total_ms);
  Json event = {{"event", "progress"},
                {"file", job.source},
                {"percent", percent < 0 ? Json() : Json(percent)},
                {"frame", job.frame},
                {"fps", job.fps}};
  if (job.show_phase) event["phase"] = job.measuring ? "measure" : "convert";
  // The estimates are worked out for the whole batch at the time of the report; job_s is indexed
  // like the model's jobs.
  const BatchEtaResult estimate = EstimateBatchAt(model.Jobs(), model.Schedule(), now);
  // A negative estimate becomes null; others are rounded to a tenth of a second, 12.34 to 12.3.
  const auto eta = [](double s) { return s >= 0 ? Json(std::round(s * 10) / 10) : Json(); };
  event["eta_s"] = eta(estimate.job_s[index]);
  event["batch_eta_s"] = eta(estimate.batch_s);
  events_.push_back(JsonText(event));
}

void JsonEvents::JobStarted(const BatchModel& model, std::size_t index) {
  const Json event = {{"event", "start"}, {"file", model.Job(index).source}};
  events_.push_back(JsonText(event));
}

void JsonEvents::JobSearching(const BatchModel& model, std::size_t index) {
  const ConvertJob& job = model.Job(index);
  const Json event = {{"event", "search"},
                      {"file", job.source},
                      {"round", job.search_round},
                      {"values", job.search_values},
                      {"trials", job.search_trials}};
  events_.push_back(JsonText(event));
}

void JsonEvents::JobEnded(const BatchModel& model, std::size_t index) {
  const ConvertJob& job = model.Job(index);
  std::string word = OutcomeText(job.outcome);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Json event = {{"event", word},
                {"file", job.source},
                {"output", job.output_written ? job.output : std::string()},
                {"message", job.message}};
  if (job.loudness) {
    const LoudnessSummary& l = *job.loudness;
    // JSON has no infinity or NaN, so such figures become null. Others keep two decimals: -23.456
    // becomes -23.46.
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
  if (job.picture) {
    const PictureSummary& p = *job.picture;
    if (!p.hdr.empty())
      event["hdr"] = {{"handling", p.hdr},
                      {"transfer", p.transfer},
                      {"mastering_display", p.mastering},
                      {"content_light_level", p.light_level}};
    // An empty burn_skipped means the subtitles were burnt; otherwise it holds the reason they
    // were not.
    if (p.burn_asked) {
      event["burnt_subtitles"] = {{"burnt", p.burn_skipped.empty()}};
      if (!p.burn_skipped.empty()) event["burnt_subtitles"]["reason"] = p.burn_skipped;
    }
  }
  if (job.target) {
    const TargetSummary& t = *job.target;
    // SSIM values keep six decimals, other metrics three: 0.9876543 becomes 0.987654, and 95.12345
    // becomes 95.123.
    const double scale = t.metric == "ssim" ? 1e6 : 1e3;
    const auto figure = [scale](double value) { return std::round(value * scale) / scale; };
    event["target"] = {{"metric", t.metric},
                       {"wanted", t.wanted},
                       {"value", t.value},
                       {"predicted", figure(t.predicted)},
                       {"predicted_bytes", t.predicted_bytes},
                       {"trials", t.trials},
                       {"search_s", std::round(t.search_s * 100) / 100},
                       {"reached", t.reached}};
    if (!t.reached) event["target"]["reason"] = t.shortfall;
    if (t.measured) event["target"]["measured"] = figure(*t.measured);
  }
  if (job.show_streams) {
    Json streams = Json::array();
    for (const StreamReport& stream : job.streams)
      streams.push_back({{"kind", stream.kind}, {"action", stream.action}});
    event["streams"] = streams;
  }
  events_.push_back(JsonText(event));
}

void JsonEvents::Flush() {
  // The caller must already hold the model's lock. The fflush at the end hands the lines on at
  // once when stdout is a pipe, where they would otherwise wait in the buffer.
  if (events_.empty()) return;
  for (const auto& e : events_) std::fprintf(out_, "%s\n", e.c_str());
  events_.clear();
  std::fflush(out_);
}

// The time is not used, as the estimates were taken when each report came in.
void JsonEvents::Render(Clock::time_point) {
  std::lock_guard lock(model_.Mutex());
  Flush();
}

void JsonEvents::Finish() {
  std::lock_guard lock(model_.Mutex());
  Flush();
}

void JsonEvents::PrintSummary(int exit_status) {
  std::lock_guard lock(model_.Mutex());
  // Waiting events go out first, so that the summary is the last line of the output.
  Flush();
  const std::vector<ConvertJob>& jobs = model_.Jobs();
  const OutcomeCounts counts = CountOutcomes(jobs);
  const Json summary = {{"event", "summary"},      {"files", jobs.size()},  {"done", counts.done},
                        {"abort", counts.aborted}, {"fail", counts.failed}, {"exit", exit_status}};
  std::fprintf(out_, "%s\n", JsonText(summary).c_str());
  std::fflush(out_);
}

}  // namespace tessivane::cli
