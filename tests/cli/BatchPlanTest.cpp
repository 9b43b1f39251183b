// The plan of a convert batch under -j auto: how many jobs run at once, their share of the cores
// and the order they start in; -j N keeps N and the files' order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/BatchPlan.h"

namespace {

using tessivane::cli::BatchPlan;
using tessivane::cli::PlanBatch;
using tessivane::cli::PlanFile;

constexpr int64_t k720p = 1280 * 720;
constexpr int64_t k1080p = 1920 * 1080;

std::vector<PlanFile> Alike(int count, int64_t duration_ms, int64_t pixels) {
  return std::vector<PlanFile>(static_cast<std::size_t>(count), PlanFile{duration_ms, pixels});
}

struct JobsCase {
  std::string name;
  std::vector<PlanFile> files;
  int cores;
  int min_jobs, max_jobs;  // the jobs at once the plan may choose
};

class PlanJobsTest : public ::testing::TestWithParam<JobsCase> {};

TEST_P(PlanJobsTest, ChoosesJobsAtOnceAndTheirShare) {
  const JobsCase& c = GetParam();
  const BatchPlan plan = PlanBatch(c.files, c.cores, 0);
  EXPECT_GE(plan.jobs, c.min_jobs);
  EXPECT_LE(plan.jobs, c.max_jobs);
  // The share is the component's: the cores divided among the jobs, at least one.
  EXPECT_EQ(plan.cores_per_job, std::max(1, c.cores / plan.jobs));
  // Every file starts exactly once.
  std::vector<std::size_t> order = plan.order;
  std::sort(order.begin(), order.end());
  ASSERT_EQ(order.size(), c.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, PlanJobsTest,
    ::testing::Values(
        // One file, large or small: the whole machine.
        JobsCase{"OneLargeFileGetsTheMachine", Alike(1, 600000, k1080p), 15, 1, 1},
        JobsCase{"OneSmallFileGetsTheMachine", Alike(1, 2000, 320 * 240), 6, 1, 1},
        // Many small files fill the machine: one round of all of them (16 on 15 cores share them)
        // beats a second round of one file left over.
        JobsCase{"SixteenSmallFilesOnFifteenCores", Alike(16, 8000, k720p), 15, 16, 16},
        JobsCase{"FifteenSmallFilesOnFifteenCores", Alike(15, 8000, k720p), 15, 15, 15},
        JobsCase{"ManyFilesOnTwoCores", Alike(40, 8000, k720p), 2, 2, 2},
        // 40 on 6: 8 at a time share the cores in 5 rounds, where 6 at a time leave 4 alone in a
        // seventh.
        JobsCase{"ManyFilesOnSixCores", Alike(40, 8000, k720p), 6, 8, 8},
        // 16 on 5: 8 at a time (two rounds), not 5, 5, 5 and one file alone on one core.
        JobsCase{"SixteenFilesOnFiveCores", Alike(16, 8000, k720p), 5, 8, 8},
        // A few files: each gets a share of the machine, all at once.
        JobsCase{"TwoFilesOnFifteenCores", Alike(2, 60000, k720p), 15, 2, 2},
        JobsCase{"FourFilesOnSixteenCores", Alike(4, 60000, k720p), 16, 4, 4},
        // Unknown lengths count as the known files' mean, all unknown as alike.
        JobsCase{"UnknownLengthsAlike", Alike(8, -1, k720p), 8, 8, 8},
        // Sound alone: small work, still one job per core.
        JobsCase{"SoundFiles", Alike(30, 180000, 0), 15, 15, 15},
        // A long file among short ones: few jobs, so that the long one has a share of several
        // cores and does not end the batch alone long after the others.
        JobsCase{"LongAmongShort",
                 [] {
                   std::vector<PlanFile> files = Alike(15, 8000, k720p);
                   files.insert(files.begin() + 7, PlanFile{60000, k720p});
                   return files;
                 }(),
                 15, 2, 5}),
    [](const ::testing::TestParamInfo<JobsCase>& info) { return info.param.name; });

TEST(BatchPlanTest, LongestStartsFirstAndEqualFilesKeepTheirOrder) {
  // Files 1 and 3 are long, 3 larger in pictures; the short ones keep their own order.
  const std::vector<PlanFile> files = {{8000, k720p}, {60000, k720p}, {8000, k720p}, {60000, k1080p}, {-1, 0}, {8000, k720p}};
  const BatchPlan plan = PlanBatch(files, 6, 0);
  ASSERT_EQ(plan.order.size(), files.size());
  EXPECT_EQ(plan.order[0], 3u);
  EXPECT_EQ(plan.order[1], 1u);
  EXPECT_EQ(plan.order[2], 0u);
  EXPECT_EQ(plan.order[3], 2u);
  EXPECT_EQ(plan.order[4], 5u);
  EXPECT_EQ(plan.order[5], 4u);  // sound alone of a mean length: the smallest work
}

TEST(BatchPlanTest, RequestedJobsKeepTheirMeaningAndTheFilesTheirOrder) {
  struct Case {
    int files, cores, requested, share;
  };
  for (const Case& c : {Case{16, 15, 1, 15}, Case{16, 15, 4, 3}, Case{3, 16, 8, 5}, Case{10, 2, 6, 1}}) {
    SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.cores) + " cores, -j " +
                 std::to_string(c.requested));
    std::vector<PlanFile> files = Alike(c.files, 8000, k720p);
    files.back().duration_ms = 600000;  // the longest last: -j N does not reorder
    const BatchPlan plan = PlanBatch(files, c.cores, c.requested);
    EXPECT_EQ(plan.jobs, c.requested);
    EXPECT_EQ(plan.cores_per_job, c.share);
    for (std::size_t i = 0; i < plan.order.size(); ++i) EXPECT_EQ(plan.order[i], i);
  }
}

TEST(BatchPlanTest, EmptyBatchAndOneCore) {
  EXPECT_EQ(PlanBatch({}, 8, 0).jobs, 1);
  EXPECT_TRUE(PlanBatch({}, 8, 0).order.empty());
  // One core: more jobs at once only share it; one at a time.
  const BatchPlan plan = PlanBatch(Alike(5, 8000, k720p), 1, 0);
  EXPECT_EQ(plan.jobs, 1);
  EXPECT_EQ(plan.cores_per_job, 1);
}

}  // namespace
