#include "cli/BatchPlan.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <queue>

namespace tessivane::cli {
namespace {

// The picture a file of sound alone counts as: its encoding costs a small part of a video's.
constexpr int64_t kSoundPixels = 64 * 64;

// The batch's end when `works` (longest first) run `jobs` at a time at `speed` each.
double Makespan(const std::vector<double>& works, int jobs, double speed) {
  std::priority_queue<double, std::vector<double>, std::greater<>> lanes;
  for (int i = 0; i < jobs; ++i) lanes.push(0.0);
  double end = 0;
  for (double work : works) {
    const double start = lanes.top();
    lanes.pop();
    const double finish = start + work / speed;
    end = std::max(end, finish);
    lanes.push(finish);
  }
  return end;
}

// The share each of `jobs` jobs gets on `cores` as the component gives it, and the cores it can
// keep busy: a fraction of one when there are more jobs than cores.
int ShareOf(int cores, int jobs) { return std::max(1, cores / std::max(1, jobs)); }
double EffectiveShare(int cores, int jobs) {
  return jobs > cores ? static_cast<double>(cores) / jobs : static_cast<double>(ShareOf(cores, jobs));
}

}  // namespace

double JobSpeedOnShare(double share) {
  if (share <= 1) return std::max(share, 1e-6);
  return 1 / ((1 - kParallelShare) + kParallelShare / share);
}

double FileWork(const PlanFile& file) {
  return static_cast<double>(std::max<int64_t>(file.duration_ms, 0)) *
         static_cast<double>(std::max(file.pixels, kSoundPixels));
}

BatchPlan PlanBatch(const std::vector<PlanFile>& files, int cores, int requested_jobs) {
  BatchPlan plan;
  cores = std::max(1, cores);
  const int count = static_cast<int>(files.size());
  plan.order.resize(files.size());
  std::iota(plan.order.begin(), plan.order.end(), std::size_t{0});
  if (requested_jobs > 0 || count == 0) {
    plan.jobs = std::max(1, requested_jobs);
    plan.cores_per_job = ShareOf(cores, std::min(plan.jobs, std::max(1, count)));
    return plan;
  }

  // Unknown durations count as the mean of the known ones (all alike when none is known).
  int64_t known_sum = 0;
  int known = 0;
  for (const PlanFile& f : files)
    if (f.duration_ms > 0) known_sum += f.duration_ms, ++known;
  const int64_t fallback = known > 0 ? known_sum / known : 1000;
  std::vector<double> work(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    PlanFile f = files[i];
    if (f.duration_ms <= 0) f.duration_ms = fallback;
    work[i] = FileWork(f);
  }
  std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
  std::vector<double> sorted;
  sorted.reserve(work.size());
  for (std::size_t i : plan.order) sorted.push_back(work[i]);
  const double unit = sorted.front() > 0 ? sorted.front() : 1;
  for (double& w : sorted) w /= unit;

  // Up to two jobs per core: more jobs than cores share them, which beats a last round that leaves
  // cores idle (16 files on 15 cores: all at once; 16 on 5: 8 at a time, not 5, 5, 5 and 1).
  std::vector<int> candidates;
  for (int jobs = 1; jobs <= std::min(count, 2 * cores); ++jobs) candidates.push_back(jobs);
  std::vector<double> makespans(static_cast<std::size_t>(count) + 1, 0.0);
  double best = -1;
  for (int jobs : candidates) {
    makespans[jobs] = Makespan(sorted, jobs, JobSpeedOnShare(EffectiveShare(cores, jobs)));
    if (best < 0 || makespans[jobs] < best) best = makespans[jobs];
  }
  for (int jobs : candidates) {
    if (makespans[jobs] <= best * (1 + kTieMargin)) {
      plan.jobs = jobs;
      plan.estimated_makespan = makespans[jobs] * unit;
      break;
    }
  }
  plan.cores_per_job = ShareOf(cores, plan.jobs);
  return plan;
}

}  // namespace tessivane::cli
