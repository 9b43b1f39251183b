// The plan of a `convert` batch under `-j auto` (its default): how many jobs run at once, the cores
// each of them gets (the thread policy sizes its codecs to that share), and the order they start
// in. Plain calculation from the files' probed durations and picture sizes; `-j N` keeps N jobs
// at once in the files' order.
//
// The model: a job's work is its source's duration times its picture size (sound alone counts as
// a small picture); on a share of c cores it runs 1 / ((1 - p) + p / c) times as fast as on one
// (Amdahl, p = kParallelShare), and below one core (more jobs than cores) at c times the speed of
// one. Every job of the batch gets the same share, the component's CoresPerJob(cores, jobs). For
// every count of jobs up to twice the cores the plan lays the jobs, longest first, onto that many
// lanes (each job onto the lane that frees first) and takes the count whose batch ends soonest;
// a count within kTieMargin of that takes fewer jobs (less memory, fewer files open). So many small
// files fill the machine with jobs, one file gets the whole machine, and a long file among short
// ones starts first with a share large enough that it does not end the batch alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivane::cli {

// What the plan knows of one file of the batch.
struct PlanFile {
  int64_t duration_ms = -1;  // the source's duration; -1 unknown (taken as the known files' mean)
  int64_t pixels = 0;        // its pictures' width x height; 0: sound only
};

struct BatchPlan {
  int jobs = 1;                     // jobs running at once
  int cores_per_job = 1;            // the share each of them gets
  std::vector<std::size_t> order;   // the files' indexes in the order their jobs start
  double estimated_makespan = 0;    // the model's batch time (the files' work on one core = their work)
};

// The parallel share of a job's work in the model. Measured jobs on shares of 2 to 5 cores
// (docs/benchmarks.md, "Thread policy on shares"): the iPhone job took 0.76 of its one-thread wall
// on 2 cores and 0.39 on 4 (pipelined), libx265 and SVT-AV1 0.57 to 0.68 on 2 and 0.36 to 0.43 on
// 4: shares of 0.5 to 0.85, and less still on larger shares.
inline constexpr double kParallelShare = 0.75;
// Counts of jobs whose batch time is within this of the shortest count as as good.
inline constexpr double kTieMargin = 0.02;

// The model's speed of one job on `share` cores, against one core.
double JobSpeedOnShare(double share);

// The work of one file in the model (duration times pixels, at least a small picture's).
double FileWork(const PlanFile& file);

// The plan for `files` on `cores` cores. `requested_jobs` > 0 (-j N): N jobs at once, the files in
// their own order; 0: the model's choice, the longest first.
BatchPlan PlanBatch(const std::vector<PlanFile>& files, int cores, int requested_jobs);

}  // namespace tessivane::cli
