#include "quality/QualitySearch.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tessivane::quality {
namespace {

using TKnown = std::map<int, TTrial>;

// One boundary of a measure that falls as the value rises: between the highest value whose
// measure is at least `goal` (Lo) and the lowest whose measure is below it (Hi).
struct TBoundary {
  std::function<double(const TTrial&)> Measure;
  double Goal = 0;
  double TypicalSlope = -0.5;  // measure per step, for a line through one trial

  std::optional<int> Hi(const TKnown& known) const {
    for (const auto& [value, trial] : known)
      if (Measure(trial) < Goal) return value;
    return std::nullopt;
  }
  std::optional<int> Lo(const TKnown& known) const {
    const std::optional<int> hi = Hi(known);
    std::optional<int> lo;
    for (const auto& [value, trial] : known)
      if ((!hi || value < *hi) && Measure(trial) >= Goal) lo = value;
    return lo;
  }
  bool Found(const TKnown& known, int min, int max) const {
    const std::optional<int> lo = Lo(known), hi = Hi(known);
    return (lo && hi && *hi == *lo + 1) || (hi && *hi == min) || (lo && *lo == max);
  }

  // The values to try next (one or two, none known yet); empty once the boundary is found.
  std::vector<int> Next(const TKnown& known, int min, int max, int start, int spread) const {
    if (Found(known, min, max)) return {};
    if (known.empty()) {
      const int first = std::clamp(start, min, max);
      const int second = std::clamp(start + spread, min, max);
      if (second == first) return {first};
      return {first, second};
    }
    const std::optional<int> lo = Lo(known), hi = Hi(known);
    // The two trials the line goes through: those on either side of the boundary, else the two
    // nearest it on the side that is known.
    std::vector<const TTrial*> points;
    if (lo && hi) {
      points = {&known.at(*lo), &known.at(*hi)};
    } else if (lo) {
      for (auto it = known.rbegin(); it != known.rend() && points.size() < 2; ++it) points.push_back(&it->second);
    } else {
      for (auto it = known.begin(); it != known.end() && points.size() < 2; ++it) points.push_back(&it->second);
    }
    const int low_bound = lo ? *lo : min, high_bound = hi ? *hi : max;
    double estimate = 0;
    bool bisect = false;
    if (points.size() == 1) {
      estimate = points[0]->Value + (Goal - Measure(*points[0])) / TypicalSlope;
    } else {
      double slope = (Measure(*points[1]) - Measure(*points[0])) / (points[1]->Value - points[0]->Value);
      if (!(lo && hi)) {
        // Beyond the trials the line is extrapolated. The scores bend (the fall per step grows
        // towards the better end of the scale): from trials that missed, the slope they measured
        // would overshoot, so the steeper of it and the typical one is taken; from trials that
        // met the target, the measured one falls short, which the next round mends.
        if (!lo) slope = std::min(slope, TypicalSlope);
        if (!(slope < 0)) slope = TypicalSlope;
      }
      if (!(slope < 0)) {
        bisect = true;
      } else {
        estimate = points[0]->Value + (Goal - Measure(*points[0])) / slope;
      }
    }
    std::vector<int> values;
    const auto add = [&](int value) {
      value = std::clamp(value, low_bound, high_bound);
      if (!known.count(value) && std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    };
    if (!bisect && std::isfinite(estimate)) {
      const int below = static_cast<int>(std::floor(std::clamp(estimate, static_cast<double>(min), static_cast<double>(max))));
      add(below);
      add(below + 1);
    }
    if (values.empty()) add(low_bound + (high_bound - low_bound) / 2);
    if (values.empty())
      for (int v = low_bound; v <= high_bound && values.empty(); ++v) add(v);
    return values;
  }
};

}  // namespace

double TypicalSlope(const std::string& encoder, const std::string& metric) {
  if (encoder == "libx264") return metric == "psnr" ? -1.0 : -0.9;
  if (encoder == "libx265") return metric == "psnr" ? -0.6 : -0.55;
  // SVT-AV1 measured 0.1 dB of SSIM a step between CRF 22 and 35 on a detailed 1080p picture;
  // libaom-av1 and libvpx-vp9 lie between (not measured yet).
  if (encoder == "libsvtav1") return metric == "psnr" ? -0.15 : -0.12;
  return metric == "psnr" ? -0.35 : -0.3;
}

int TypicalFirstSpread(const std::string& encoder, const std::string& metric) {
  return -std::max(2, static_cast<int>(std::lround(1.5 / std::abs(TypicalSlope(encoder, metric)))));
}

double LinearScore(const std::string& metric, double score) {
  if (metric == "psnr") return score;
  return -10.0 * std::log10(std::max(1e-10, 1.0 - score));
}

std::optional<TSearchOutcome> SearchQualityValue(const TSearchSpec& spec, const std::vector<TTrial>& known_trials,
                                                 const TRunTrials& run) {
  TKnown known;
  for (const TTrial& t : known_trials)
    if (t.Value >= spec.Min && t.Value <= spec.Max) known[t.Value] = t;
  TSearchOutcome outcome;
  int rounds = 0;
  // Runs the boundary's rounds until it is found; false when trials failed.
  const auto search = [&](const TBoundary& boundary, int start, int spread) {
    while (rounds < spec.MaxRounds) {
      const std::vector<int> values = boundary.Next(known, spec.Min, spec.Max, start, spread);
      if (values.empty()) return true;
      const std::optional<std::vector<TTrial>> results = run(values);
      if (!results || results->size() != values.size()) return false;
      for (size_t i = 0; i < values.size(); ++i) {
        TTrial trial = (*results)[i];
        trial.Value = values[i];
        known[trial.Value] = trial;
      }
      outcome.NewTrials += static_cast<int>(values.size());
      ++rounds;
    }
    return boundary.Found(known, spec.Min, spec.Max);
  };

  const double linear_goal = LinearScore(spec.Metric, spec.Wanted);
  const TBoundary quality{[&](const TTrial& t) { return LinearScore(spec.Metric, t.Score); },
                          // A hair below the wanted score still counts (the score's own rounding).
                          linear_goal - 1e-9, spec.Slope};
  std::optional<bool> quality_found;
  {
    const bool ok = search(quality, spec.Start, spec.FirstSpread);
    if (!ok && rounds < spec.MaxRounds) return std::nullopt;
    quality_found = ok;
  }
  const std::optional<int> quality_lo = quality.Lo(known);
  // The value meeting the target, else the best one tried (the nearest to it).
  int value = quality_lo ? *quality_lo : known.begin()->first;
  bool reached = quality_lo.has_value() && *quality_found;
  std::string shortfall = !quality_found.value() ? "rounds" : quality_lo ? "" : "quality";

  if (spec.MaxBytes && known.at(value).Bytes > *spec.MaxBytes) {
    // Too large: the lowest value within the limit. Bytes fall as the value rises; the boundary
    // is the one of "too large" (log bytes at least the limit's).
    const double goal = std::log(static_cast<double>(*spec.MaxBytes) + 0.5);
    const TBoundary size{[](const TTrial& t) { return std::log(std::max<double>(1, static_cast<double>(t.Bytes))); },
                         goal, -0.12};
    const bool ok = search(size, value + 1, 0);
    if (!ok && rounds < spec.MaxRounds) return std::nullopt;
    const std::optional<int> fits = size.Hi(known);
    value = fits ? *fits : known.rbegin()->first;
    reached = false;
    shortfall = ok ? "size" : "rounds";
  }
  outcome.Value = value;
  outcome.Predicted = known.at(value).Score;
  outcome.PredictedBytes = known.at(value).Bytes;
  outcome.Reached = reached;
  outcome.Shortfall = reached ? "" : shortfall;
  for (const auto& [v, trial] : known) outcome.Trials.push_back(trial);
  return outcome;
}

}  // namespace tessivane::quality
