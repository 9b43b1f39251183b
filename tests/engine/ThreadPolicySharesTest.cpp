// The thread policy's choices per share of the machine (the cores a job may use: its affinity
// divided among the jobs running at once): the layout and the codec counts that the measurements
// of bench/policy_shares.sh found within a few per cent of the best fixed counts.
#include <gtest/gtest.h>

#include <string>

#include "engine/ThreadPolicy.h"

namespace tessivane {
namespace {

struct ShareCase {
  const char* job;
  TJobShape shape;
  int share;
  bool pipelined;
  int decoder, encoder;
};

constexpr int64_t k720p = 1280 * 720;
constexpr int64_t k1080p = 1920 * 1080;
const TJobShape kIphone720{"mpeg4", 480 * 320, k720p, true, true};
const TJobShape kIphone1080{"mpeg4", 480 * 320, k1080p, true, true};
const TJobShape kAppleTv720{"libx264", k720p, k720p, true, true};
const TJobShape kXvid720{"libxvid", k720p, k720p, true, true};
const TJobShape kHevc720{"libx265", k720p, k720p, true, true};
const TJobShape kAv1_1080{"libsvtav1", k1080p, k1080p, true, true};
const TJobShape kVp9_720{"libvpx-vp9", k720p, k720p, true, true};

const ShareCase kCases[] = {
    // The light preset from 720p: its decoder is the longest stage of the serial run, so the
    // small shares give it the cores; from 4 cores the pipelined run's stages carry it.
    {"iPhone 720p", kIphone720, 1, false, 1, 1},
    {"iPhone 720p", kIphone720, 2, false, 2, 1},
    {"iPhone 720p", kIphone720, 3, false, 3, 1},
    {"iPhone 720p", kIphone720, 4, true, 1, 1},
    {"iPhone 720p", kIphone720, 6, true, 1, 1},
    {"iPhone 720p", kIphone720, 15, true, 1, 1},
    // From 1080p the pipelined run's reading stage is the longest: pipelined from 4 cores, two
    // decoder threads beside the encoding stage and the reader.
    {"iPhone 1080p", kIphone1080, 2, false, 2, 1},
    {"iPhone 1080p", kIphone1080, 3, false, 3, 1},
    {"iPhone 1080p", kIphone1080, 4, true, 2, 1},
    {"iPhone 1080p", kIphone1080, 5, true, 2, 1},
    {"iPhone 1080p", kIphone1080, 6, true, 2, 1},
    {"iPhone 1080p", kIphone1080, 15, true, 2, 1},
    // libx264: half as many frame threads again as the share has cores (they wait on each
    // other's rows), up to 12 at 720p, and 2 decoder threads beside them; pipelined wherever the
    // stage threads exist (they wait on the encoder too).
    {"Apple TV H264 720p", kAppleTv720, 1, false, 1, 1},
    {"Apple TV H264 720p", kAppleTv720, 2, false, 2, 3},
    {"Apple TV H264 720p", kAppleTv720, 3, false, 2, 4},
    {"Apple TV H264 720p", kAppleTv720, 4, true, 2, 6},
    {"Apple TV H264 720p", kAppleTv720, 6, true, 2, 9},
    {"Apple TV H264 720p", kAppleTv720, 8, true, 2, 12},
    {"Apple TV H264 720p", kAppleTv720, 11, true, 2, 12},
    {"Apple TV H264 720p", kAppleTv720, 15, true, 2, 12},
    // Xvid at 720p: its encoder has no threads; the decoder's frame threads take the share's
    // cores in the serial run, and once pipelined every core but the encoder's and the reader's.
    {"XviD 720p", kXvid720, 1, false, 1, 1},
    {"XviD 720p", kXvid720, 2, false, 2, 1},
    {"XviD 720p", kXvid720, 3, false, 3, 1},
    {"XviD 720p", kXvid720, 4, true, 2, 1},
    {"XviD 720p", kXvid720, 5, true, 3, 1},
    {"XviD 720p", kXvid720, 6, true, 4, 1},
    {"XviD 720p", kXvid720, 15, true, 4, 1},
    // libx265: one thread more than the share's cores (its wavefront rows wait on the row above),
    // 2 decoder threads beside them; pipelined once 8 threads fit beside the stages.
    {"HEVC 720p", kHevc720, 1, false, 1, 1},
    {"HEVC 720p", kHevc720, 2, false, 2, 3},
    {"HEVC 720p", kHevc720, 3, false, 2, 4},
    {"HEVC 720p", kHevc720, 6, false, 2, 7},
    {"HEVC 720p", kHevc720, 12, false, 2, 8},
    {"HEVC 720p", kHevc720, 13, true, 2, 8},
    {"HEVC 720p", kHevc720, 15, true, 2, 8},
    // The other newer encoders: every core of a small share to the encoder (2 threads on 2 cores).
    {"AV1 1080p", kAv1_1080, 2, false, 1, 2},
    {"AV1 1080p", kAv1_1080, 6, false, 2, 4},
    {"AV1 1080p", kAv1_1080, 15, true, 2, 4},
    {"VP9 720p", kVp9_720, 2, false, 1, 2},
    {"VP9 720p", kVp9_720, 8, true, 1, 4},
};

TEST(ThreadPolicyShares, EachShareGetsItsLayoutAndCounts) {
  for (const ShareCase& c : kCases) {
    SCOPED_TRACE(std::string(c.job) + " on " + std::to_string(c.share) + " cores");
    const bool pipelined = PipelinedRunFits(c.shape, c.share);
    EXPECT_EQ(pipelined, c.pipelined);
    const TJobThreads chosen = ChooseJobThreads(c.shape, c.share, RunThreadsOf(pipelined));
    EXPECT_EQ(chosen.Decoder, c.decoder);
    EXPECT_EQ(chosen.Encoder, c.encoder);
  }
}

// The share is what the component hands each job: the process's cores among the jobs at once.
TEST(ThreadPolicyShares, ABatchsShareGivesItsJobsTheShareCounts) {
  const int share = CoresPerJob(16, 8);
  ASSERT_EQ(share, 2);
  const TJobThreads hevc = ChooseJobThreads(kHevc720, share, RunThreadsOf(PipelinedRunFits(kHevc720, share)));
  EXPECT_EQ(hevc.Encoder, 3);
  const TJobThreads one = ChooseJobThreads(kHevc720, CoresPerJob(16, 16), kSerialRunThreads);
  EXPECT_EQ(one.Encoder, 1);
  EXPECT_EQ(one.Decoder, 1);
}

}  // namespace
}  // namespace tessivane
