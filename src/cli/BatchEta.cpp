#include "cli/BatchEta.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace tessivane::cli {

namespace {

// A kind nothing has been measured of is estimated from the best-measured kind: the time per
// second of media grows with the picture, plus a share that every job has (audio, muxing).
constexpr double kFixedPixels = 50000.0;
// Where the picture a job encodes is known, decoding its source costs this share of the time per
// pixel that encoding does: the jobs of a batch encode one output size, so sources of different
// sizes differ far less than their pixels (a 1280x720 source into 320x240 or 480x320 took 1.5 to
// 1.7 times as long as a 320x240 one in bench/convert_estimate_bench; 7.6 times by the pixels).
constexpr double kDecodeShare = 0.12;

// Reports this far apart give a conversion speed.
constexpr double kMinSpanS = 0.5;

// Two concurrencies seen this long each tell how the jobs share the machine.
constexpr double kMinSampleS = 1.0;

struct KindSpeed {
  double media_ms = 0;  // converted between first and last reports
  double wall_s = 0;
  int64_t pixels = 0;
  int64_t output_pixels = -1;
  // The work per second of media, in pixels (see kDecodeShare).
  double Cost() const {
    const double source = static_cast<double>(pixels);
    if (output_pixels < 0) return source + kFixedPixels;
    return kDecodeShare * source + (1.0 - kDecodeShare) * static_cast<double>(output_pixels) + kFixedPixels;
  }
};

struct Mean {
  double sum = 0;
  int count = 0;
  void Add(double value) {
    sum += std::max(0.0, value);
    ++count;
  }
  double Value() const { return count ? sum / count : 0.0; }
};

bool HasSpan(const EtaJob& job) {
  return job.first_s >= 0 && job.last_s - job.first_s >= kMinSpanS && job.last_ms > job.first_ms;
}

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

namespace {

// The exponent from the samples and the wall time behind it (0 when none).
std::pair<double, double> Contention(const std::vector<SpeedSample>& samples) {
  std::map<std::string, std::map<int, std::pair<double, double>>> kinds;  // kind -> n -> (ms, s)
  for (const SpeedSample& sample : samples) {
    auto& cell = kinds[sample.kind][std::max(1, sample.concurrency)];
    cell.first += sample.media_ms;
    cell.second += sample.wall_s;
  }
  double sum = 0, weights = 0;
  for (const auto& [kind, levels] : kinds)
    for (auto a = levels.begin(); a != levels.end(); ++a)
      for (auto b = std::next(a); b != levels.end(); ++b) {
        const auto& [ms_a, s_a] = a->second;
        const auto& [ms_b, s_b] = b->second;
        if (s_a < kMinSampleS || s_b < kMinSampleS || ms_a <= 0 || ms_b <= 0) continue;
        const double exponent = std::log((ms_a / s_a) / (ms_b / s_b)) / std::log(double(b->first) / a->first);
        const double weight = std::min(s_a, s_b);
        sum += weight * std::clamp(exponent, 0.0, 1.0);
        weights += weight;
      }
  return {weights > 0 ? sum / weights : 0.0, weights};
}

// A job's relative speed on `cores` processors (see ContentionPrior).
double AmdahlSpeed(double cores) {
  constexpr double kParallel = 0.9;
  return cores < 1.0 ? cores : 1.0 / ((1.0 - kParallel) + kParallel / cores);
}

}  // namespace

double ContentionExponent(const std::vector<SpeedSample>& samples) { return Contention(samples).first; }

bool ContentionMeasured(const std::vector<SpeedSample>& samples) { return Contention(samples).second > 0; }

double ContentionPrior(int lanes, int cores) {
  if (lanes <= 1 || cores <= 0) return 0.0;
  const double speed_up = AmdahlSpeed(cores) / AmdahlSpeed(static_cast<double>(cores) / lanes);
  return std::clamp(std::log(speed_up) / std::log(static_cast<double>(lanes)), 0.0, 1.0);
}

BatchEtaResult EstimateBatch(const std::vector<EtaJob>& jobs, const std::vector<SpeedSample>& samples, int lanes,
                             double now_s, double contention_prior) {
  using State = EtaJob::State;
  BatchEtaResult result;
  result.job_s.assign(jobs.size(), -1.0);
  result.job_total_s.assign(jobs.size(), -1.0);
  lanes = std::max(1, lanes);
  const auto [learned, evidence_s] = Contention(samples);
  const double exponent = evidence_s > 0 ? learned : std::clamp(contention_prior, 0.0, 1.0);
  // Speeds below are "alone" speeds: what a job would convert with no other job beside it.
  const auto shared = [&](double alone, int concurrency) { return alone / std::pow(std::max(1, concurrency), exponent); };

  std::map<std::string, KindSpeed> kinds;
  for (const EtaJob& job : jobs) {
    kinds[job.kind].pixels = job.pixels;
    kinds[job.kind].output_pixels = job.output_pixels;
  }
  if (!samples.empty()) {
    for (const SpeedSample& sample : samples) {
      KindSpeed& kind = kinds[sample.kind];
      kind.media_ms += sample.media_ms;
      kind.wall_s += sample.wall_s / std::pow(std::max(1, sample.concurrency), exponent);
    }
  } else {
    // Between the jobs' first and last reports, all jobs of the lanes running.
    for (const EtaJob& job : jobs) {
      if ((job.state != State::kFinished && job.state != State::kRunning) || job.measuring || !HasSpan(job)) continue;
      KindSpeed& kind = kinds[job.kind];
      kind.media_ms += static_cast<double>(job.last_ms - job.first_ms);
      kind.wall_s += (job.last_s - job.first_s) / std::pow(lanes, exponent);
    }
  }
  // A kind with nothing measured yet, whose jobs have reported once: how far they got since they
  // started, the opening included (an early, rather long, estimate until the next reports).
  for (auto& [name, kind] : kinds) {
    if (kind.media_ms > 0 && kind.wall_s > 0) continue;
    for (const EtaJob& job : jobs) {
      if (job.kind != name || (job.state != State::kFinished && job.state != State::kRunning) || job.measuring ||
          job.first_s <= job.start_s || job.first_ms <= 0)
        continue;
      kind.media_ms += static_cast<double>(job.first_ms);
      kind.wall_s += (job.first_s - job.start_s) / std::pow(lanes, exponent);
    }
  }
  const KindSpeed* reference = nullptr;
  for (const auto& [name, kind] : kinds)
    if (kind.media_ms > 0 && kind.wall_s > 0 && (!reference || kind.wall_s > reference->wall_s)) reference = &kind;
  const auto alone_of = [&](const EtaJob& job) -> double {  // media ms per second alone, 0 unknown
    const KindSpeed& kind = kinds[job.kind];
    if (kind.media_ms > 0 && kind.wall_s > 0) return kind.media_ms / kind.wall_s;
    if (!reference) return 0;
    return reference->media_ms / reference->wall_s * reference->Cost() / kind.Cost();
  };

  // What every job spends besides converting: before its first report, after its last.
  int running = 0;
  for (const EtaJob& job : jobs) running += job.state == State::kRunning;
  Mean head, tail;
  for (const EtaJob& job : jobs) {
    if ((job.state != State::kFinished && job.state != State::kRunning) || job.first_s < 0 || job.measuring) continue;
    const double speed = shared(alone_of(job), lanes);
    if (speed <= 0) continue;
    head.Add(job.first_s - job.start_s - static_cast<double>(job.first_ms) / speed);
    if (job.state == State::kFinished && job.duration_ms > 0)
      tail.Add(job.end_s - job.last_s - static_cast<double>(std::max<int64_t>(0, job.duration_ms - job.last_ms)) / speed);
  }

  // Where each job stands: its start still to come, its media, its end; at what speed alone.
  struct Work {
    double head = 0, media_ms = 0, tail = 0, alone = 0;
  };
  bool known = true;
  std::vector<Work> work(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const EtaJob& job = jobs[i];
    if (job.state == State::kFinished || job.state == State::kDropped) {
      result.job_s[i] = 0;
      continue;
    }
    Work& w = work[i];
    w.alone = alone_of(job);
    // A running job that has not reported yet, of a kind nothing has been measured of and whose
    // output size is unknown: its speed is about to show, and a guess from the source pixels
    // alone would be the estimate's worst figure. (With the output size the guess holds.)
    const KindSpeed& kind = kinds[job.kind];
    const bool guessed_now = job.state == State::kRunning && job.first_s < 0 && kind.output_pixels < 0 &&
                             !(kind.media_ms > 0 && kind.wall_s > 0);
    const bool measurable = job.duration_ms > 0 && w.alone > 0 && !guessed_now;
    if (!measurable) {
      known = false;
      continue;
    }
    w.head = head.Value();
    w.media_ms = static_cast<double>(job.duration_ms);
    w.tail = tail.Value();
    result.job_total_s[i] = w.head + w.media_ms / shared(w.alone, lanes) + w.tail;
    if (job.state == State::kPending) continue;
    if (job.measuring) {
      w.head = std::max(0.0, w.head - (now_s - job.start_s));
      continue;
    }
    if (job.first_s < 0) {
      // Not reported yet: past its usual start it is converting (a short job may report only at
      // its end), at its kind's speed.
      const double converting = now_s - job.start_s - w.head;
      w.head = std::max(0.0, -converting);
      if (converting > 0) w.media_ms = std::max(0.0, w.media_ms - converting * shared(w.alone, std::max(1, running)));
      continue;
    }
    // Converting: its own speed, trusted the more the further it is, and the speed of its kind.
    w.head = 0;
    if (HasSpan(job)) {
      const double own = static_cast<double>(job.last_ms - job.first_ms) / (job.last_s - job.first_s);
      const double weight = std::min(1.0, static_cast<double>(job.last_ms) / static_cast<double>(job.duration_ms));
      const double own_alone = own * std::pow(std::max(1, running), exponent);
      w.alone = weight * own_alone + (1.0 - weight) * w.alone;
    }
    const double since_report = std::max(0.0, now_s - job.last_s) * shared(w.alone, running);
    w.media_ms = std::max(0.0, static_cast<double>(job.duration_ms - job.last_ms) - since_report);
  }

  // The lanes, round by round: a pending job starts when the first lane frees; the jobs running
  // at once share the machine.
  int first_round = -1, last_round = -1;
  for (const EtaJob& job : jobs) {
    if (job.state != State::kPending && job.state != State::kRunning) continue;
    if (first_round < 0 || job.round < first_round) first_round = job.round;
    last_round = std::max(last_round, job.round);
  }
  double clock = 0;
  constexpr double kDone = 1e-9;
  for (int round = first_round; round >= 0 && round <= last_round && known; ++round) {
    std::vector<std::size_t> active, queue;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].round != round) continue;
      if (jobs[i].state == State::kRunning) active.push_back(i);
      if (jobs[i].state == State::kPending) queue.push_back(i);
    }
    std::size_t next = 0;
    while (active.size() < static_cast<std::size_t>(lanes) && next < queue.size()) active.push_back(queue[next++]);
    while (!active.empty()) {
      const int n = static_cast<int>(active.size());
      double step = -1;
      for (std::size_t i : active) {
        const Work& w = work[i];
        const double left = w.head > kDone ? w.head : w.media_ms > kDone ? w.media_ms / shared(w.alone, n) : w.tail;
        if (step < 0 || left < step) step = left;
      }
      clock += std::max(0.0, step);
      std::vector<std::size_t> still;
      for (std::size_t i : active) {
        Work& w = work[i];
        if (w.head > kDone)
          w.head -= step;
        else if (w.media_ms > kDone)
          w.media_ms -= step * shared(w.alone, n);
        else
          w.tail -= step;
        if (w.head > kDone || w.media_ms > kDone || w.tail > kDone) {
          still.push_back(i);
          continue;
        }
        result.job_s[i] = clock;
        if (next < queue.size()) still.push_back(queue[next++]);
      }
      active = std::move(still);
    }
  }
  result.batch_s = known ? clock : -1;
  return result;
}

BatchEtaResult EstimateBatchAt(const std::vector<ConvertJob>& jobs, const BatchSchedule& schedule,
                               std::chrono::steady_clock::time_point now) {
  if (!schedule.started) {
    BatchEtaResult unknown;
    unknown.job_s.assign(jobs.size(), -1.0);
    unknown.job_total_s.assign(jobs.size(), -1.0);
    return unknown;
  }
  const auto seconds = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - schedule.start).count();
  };
  // The estimate takes the jobs in their start order; its results go back to the jobs' indexes.
  std::vector<std::size_t> order = schedule.start_order;
  if (order.size() != jobs.size()) {
    order.resize(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  }
  std::vector<EtaJob> eta(jobs.size());
  std::size_t unqueued = 0;
  for (std::size_t place = 0; place < jobs.size(); ++place) {
    const ConvertJob& job = jobs[order[place]];
    EtaJob& e = eta[place];
    e.duration_ms = job.total_ms > 0 ? job.total_ms : job.source_duration_ms;
    e.kind = job.kind;
    e.pixels = job.pixels;
    e.output_pixels = job.output_pixels;
    switch (job.outcome) {
      case JobOutcome::kPending:
        // Not set up yet: it runs in one of the rounds to come.
        e.state = EtaJob::State::kPending;
        e.round = schedule.rounds_started + static_cast<int>(unqueued++ / schedule.round_size);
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
  for (const auto& [key, sample] : schedule.speed_samples)
    samples.push_back({key.first, key.second, sample.first, sample.second});
  const BatchEtaResult in_order =
      EstimateBatch(eta, samples, schedule.lanes, seconds(now), ContentionPrior(schedule.lanes, schedule.cores));
  BatchEtaResult result;
  result.batch_s = in_order.batch_s;
  result.job_s.assign(jobs.size(), -1.0);
  result.job_total_s.assign(jobs.size(), -1.0);
  for (std::size_t place = 0; place < jobs.size(); ++place) {
    if (place < in_order.job_s.size()) result.job_s[order[place]] = in_order.job_s[place];
    if (place < in_order.job_total_s.size()) result.job_total_s[order[place]] = in_order.job_total_s[place];
  }
  return result;
}

}  // namespace tessivane::cli
