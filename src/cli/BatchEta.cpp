#include "cli/BatchEta.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace tessivane::cli {

namespace {

// A kind nothing has been measured of is estimated from the best-measured kind: the time per
// second of media grows with the picture, plus a share that every job has (audio, muxing).
constexpr double kFixedPixels = 50000.0;

// A running job's own rate counts once it has run this long.
constexpr double kOwnRateAfterS = 1.0;

struct KindSpeed {
  double media_ms = 0;
  double wall_s = 0;
  int64_t pixels = 0;
};

}  // namespace

int64_t PixelsOf(const std::string& size) {
  const auto x = size.find('x');
  if (x == std::string::npos) return 0;
  int64_t w = 0, h = 0;
  const char* begin = size.data();
  if (std::from_chars(begin, begin + x, w).ec != std::errc() ||
      std::from_chars(begin + x + 1, begin + size.size(), h).ec != std::errc())
    return 0;
  return w > 0 && h > 0 ? w * h : 0;
}

BatchEtaResult EstimateBatch(const std::vector<EtaJob>& jobs, int lanes, double now_s) {
  using State = EtaJob::State;
  BatchEtaResult result;
  result.job_s.assign(jobs.size(), -1.0);
  result.job_total_s.assign(jobs.size(), -1.0);
  lanes = std::max(1, lanes);

  // Speed per kind: media converted per second a job ran, over the ended jobs and the running
  // ones past their measuring pass.
  std::map<std::string, KindSpeed> kinds;
  for (const EtaJob& job : jobs) {
    KindSpeed& kind = kinds[job.kind];
    kind.pixels = job.pixels;
    if (job.duration_ms <= 0) continue;
    if (job.state == State::kFinished && job.end_s > job.start_s) {
      kind.media_ms += static_cast<double>(job.duration_ms);
      kind.wall_s += job.end_s - job.start_s;
    } else if (job.state == State::kRunning && !job.measuring && now_s - job.start_s >= kOwnRateAfterS) {
      kind.media_ms += static_cast<double>(std::min(job.position_ms, job.duration_ms));
      kind.wall_s += now_s - job.start_s;
    }
  }
  const KindSpeed* reference = nullptr;
  for (const auto& [name, kind] : kinds)
    if (kind.media_ms > 0 && (!reference || kind.wall_s > reference->wall_s)) reference = &kind;
  const auto speed_of = [&](const EtaJob& job) -> double {  // media ms per second, 0 unknown
    const KindSpeed& kind = kinds[job.kind];
    if (kind.media_ms > 0 && kind.wall_s >= 0.5) return kind.media_ms / kind.wall_s;
    if (!reference || reference->wall_s < 0.5) return 0;
    return reference->media_ms / reference->wall_s * (static_cast<double>(reference->pixels) + kFixedPixels) /
           (static_cast<double>(job.pixels) + kFixedPixels);
  };

  // Each job's expected run time, and what the running ones still need.
  bool known = true;
  std::vector<double> remaining(jobs.size(), 0.0);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const EtaJob& job = jobs[i];
    if (job.state == State::kFinished || job.state == State::kDropped) {
      result.job_s[i] = 0;
      continue;
    }
    const double speed = speed_of(job);
    if (job.duration_ms > 0 && speed > 0) result.job_total_s[i] = static_cast<double>(job.duration_ms) / speed;
    if (job.state == State::kPending) {
      known = known && result.job_total_s[i] >= 0;
      continue;
    }
    // Running: its own rate, trusted the more the further it is, and the rate of its kind.
    const double elapsed = now_s - job.start_s;
    double own = -1, by_kind = -1;
    if (job.duration_ms > 0 && !job.measuring && job.position_ms > 0 && elapsed >= kOwnRateAfterS) {
      const double done = std::min(1.0, static_cast<double>(job.position_ms) / static_cast<double>(job.duration_ms));
      own = elapsed * (1.0 - done) / done;
    }
    if (speed > 0 && job.duration_ms > 0) {
      by_kind = job.measuring ? std::max(0.0, result.job_total_s[i] - elapsed)
                              : static_cast<double>(std::max<int64_t>(0, job.duration_ms - job.position_ms)) / speed;
    }
    double left = -1;
    if (own >= 0 && by_kind >= 0) {
      const double weight = static_cast<double>(job.position_ms) / static_cast<double>(job.duration_ms);
      left = weight * own + (1.0 - weight) * by_kind;
    } else {
      left = own >= 0 ? own : by_kind;
    }
    if (left < 0) {
      known = false;
      continue;
    }
    remaining[i] = left;
    result.job_s[i] = left;
  }

  // The lanes, round by round: a pending job starts when the first lane frees.
  int first_round = -1, last_round = -1;
  for (const EtaJob& job : jobs) {
    if (job.state != State::kPending && job.state != State::kRunning) continue;
    if (first_round < 0 || job.round < first_round) first_round = job.round;
    last_round = std::max(last_round, job.round);
  }
  double round_start = 0;
  for (int round = first_round; round >= 0 && round <= last_round; ++round) {
    std::vector<double> lane(static_cast<std::size_t>(lanes), round_start);
    std::size_t busy = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (jobs[i].round == round && jobs[i].state == State::kRunning && busy < lane.size())
        lane[busy++] = round_start + remaining[i];
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].round != round || jobs[i].state != State::kPending) continue;
      auto first_free = std::min_element(lane.begin(), lane.end());
      const double total = std::max(0.0, result.job_total_s[i]);
      *first_free += total;
      if (result.job_total_s[i] >= 0) result.job_s[i] = *first_free;
    }
    round_start = *std::max_element(lane.begin(), lane.end());
  }
  result.batch_s = known ? round_start : -1;
  return result;
}

}  // namespace tessivane::cli
