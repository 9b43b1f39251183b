// The codec thread policy's arithmetic: a job's counts stay within its share of the cores, a job
// with cores enough gets the table's counts, codecs without threads get one.
#include <gtest/gtest.h>

#include <string>

#include "engine/ThreadPolicy.h"

namespace tessivane {
namespace {

int Cost(int count) { return count > 1 ? count : 0; }

bool IsX264(const TJobShape& shape) { return std::string(shape.Encoder) == "libx264"; }
bool IsX265(const TJobShape& shape) { return std::string(shape.Encoder) == "libx265"; }

struct Shape {
  const char* name;
  TJobShape shape;
};

const Shape kShapes[] = {
    {"mpeg4 480x320 from 720p", {"mpeg4", 480 * 320, 1280 * 720, true, true}},
    {"mpeg4 720p from 720p", {"mpeg4", 1280 * 720, 1280 * 720, true, true}},
    {"libx264 720p from 1080p", {"libx264", 1280 * 720, 1920 * 1080, true, true}},
    {"libx264 320x240 from 480p", {"libx264", 320 * 240, 854 * 480, true, true}},
    {"libxvid 1080p from 1080p", {"libxvid", 1920 * 1080, 1920 * 1080, true, true}},
    {"wmv2 320x240 from 1080p", {"wmv2", 320 * 240, 1920 * 1080, true, false}},
    {"libx265 1080p from 1080p", {"libx265", 1920 * 1080, 1920 * 1080, true, true}},
    {"libsvtav1 720p from 720p", {"libsvtav1", 1280 * 720, 1280 * 720, true, true}},
    {"libvpx-vp9 1080p from 1080p", {"libvpx-vp9", 1920 * 1080, 1920 * 1080, true, true}},
    {"unknown encoder", {"mjpeg", 640 * 480, 640 * 480, true, true}},
    {"no video", {"", 0, 0, false, false}},
};

TEST(ThreadPolicy, EveryJobStaysWithinItsCores) {
  for (const Shape& s : kShapes) {
    for (int run_threads : {kSerialRunThreads, kPipelinedRunThreads}) {
      const TJobThreads wanted = PolicyRowFor(s.shape, run_threads > kSerialRunThreads).Threads;
      for (int cores = 1; cores <= 40; ++cores) {
        SCOPED_TRACE(std::string(s.name) + ", run threads " + std::to_string(run_threads) + ", cores " +
                     std::to_string(cores));
        const TJobThreads chosen = ChooseJobThreads(s.shape, cores, run_threads);
        EXPECT_GE(chosen.Decoder, 1);
        EXPECT_GE(chosen.Encoder, 1);
        EXPECT_LE(chosen.Decoder, std::max(1, wanted.Decoder));
        EXPECT_LE(chosen.Encoder, std::max(1, wanted.Encoder));
        if (IsX264(s.shape) || IsX265(s.shape)) {
          // Their threads wait on each other's rows: the share keeps half as many again busy
          // (libx264, two thirds of a core each) or one more (libx265), and the decoder keeps 2
          // frame threads beside them where more would not fit.
          // libx264's stage threads wait on it too: they take no core.
          const int spare = std::max(0, cores - (IsX264(s.shape) ? 0 : run_threads));
          const int encoderCores = Cost(chosen.Encoder) == 0 ? 0
                                   : IsX264(s.shape)        ? (chosen.Encoder * 2 + 2) / 3
                                                            : chosen.Encoder - 1;
          EXPECT_LE(chosen.Encoder, std::max(1, IsX264(s.shape) ? spare * 3 / 2 : spare + 1));
          EXPECT_LE(Cost(chosen.Decoder), std::max(2, spare - encoderCores));
        } else if (run_threads > kSerialRunThreads && (wanted.Encoder == 1 || !s.shape.EncoderThreads)) {
          // A pipelined one-thread encoder: its picture and sound stages are light, the decoder
          // takes every core but the encoding stage's and the reader's.
          EXPECT_EQ(chosen.Encoder, 1);
          EXPECT_LE(kLightPipelineCores + Cost(chosen.Decoder), std::max(cores, run_threads));
        } else {
          EXPECT_LE(run_threads + Cost(chosen.Decoder) + Cost(chosen.Encoder), std::max(cores, run_threads));
        }
        if (!s.shape.DecoderThreads) {
          EXPECT_EQ(chosen.Decoder, 1);
        }
        if (!s.shape.EncoderThreads) {
          EXPECT_EQ(chosen.Encoder, 1);
        }
        EXPECT_EQ(chosen.Lookahead, wanted.Lookahead);
      }
    }
  }
}

// Each run takes its own table: the pipelined run's codecs work beside stage threads that take the
// other steps off their cores, so the counts that pay differ.
TEST(ThreadPolicy, AJobWithCoresEnoughGetsItsRunsTableCounts) {
  for (const Shape& s : kShapes) {
    for (const bool pipelined : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (pipelined ? ", pipelined" : ", serial"));
      const TJobThreads wanted = PolicyRowFor(s.shape, pipelined).Threads;
      const TJobThreads chosen = ChooseJobThreads(s.shape, 64, pipelined ? kPipelinedRunThreads : kSerialRunThreads);
      EXPECT_EQ(chosen.Decoder, s.shape.DecoderThreads ? wanted.Decoder : 1);
      EXPECT_EQ(chosen.Encoder, s.shape.EncoderThreads ? wanted.Encoder : 1);
      EXPECT_EQ(chosen.Lookahead, wanted.Lookahead);
    }
  }
  // The tables do differ where the measurements did: an iPhone job decodes with frame threads in
  // the serial run, with one thread beside the pipelined run's picture stage.
  const TJobShape iphone{"mpeg4", 480 * 320, 1280 * 720, true, true};
  EXPECT_GT(ChooseJobThreads(iphone, 64, kSerialRunThreads).Decoder, 1);
  EXPECT_EQ(ChooseJobThreads(iphone, 64, kPipelinedRunThreads).Decoder, 1);
}

// A job left to the policy is pipelined only when the stage threads and the codec threads the
// pipelined table wants fit its cores together; otherwise it runs serially with its codec threads.
TEST(ThreadPolicy, AJobIsPipelinedOnlyWhereItsCodecThreadsFitBesideTheStages) {
  const TJobShape iphone{"mpeg4", 480 * 320, 1280 * 720, true, true};
  const TJobShape appletv{"libx264", 1280 * 720, 1280 * 720, true, true};
  const struct {
    const TJobShape& shape;
    int cores;
    bool pipelined;
  } cases[] = {
      {iphone, kPipelinedRunThreads - 1, false},
      {iphone, kPipelinedRunThreads, true},
      {iphone, 8, true},
      {appletv, kPipelinedRunThreads - 1, false},
      // libx264 is pipelined wherever the stage threads exist: they wait on its frame threads.
      {appletv, kPipelinedRunThreads, true},
      {appletv, 8, true},
      {appletv, 16, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PipelinedRunFits(c.shape, c.cores), c.pipelined) << c.shape.Encoder << ", " << c.cores;
  // Where it is pipelined, it gets the table's counts unscaled: nothing is oversubscribed. A job
  // whose pipelined encoder keeps one thread (the light presets, Xvid) is pipelined as soon as the
  // stage threads fit, its decoder taking every core but the encoding stage's and the reader's, up
  // to the table's count.
  for (const Shape& s : kShapes) {
    if (IsX264(s.shape)) continue;  // its stages take no core: its counts are the share's
    for (int cores = 1; cores <= 40; ++cores) {
      if (!PipelinedRunFits(s.shape, cores)) continue;
      SCOPED_TRACE(std::string(s.name) + ", cores " + std::to_string(cores));
      const TJobThreads wanted = PolicyRowFor(s.shape, true).Threads;
      const TJobThreads chosen = ChooseJobThreads(s.shape, cores, kPipelinedRunThreads);
      const bool oneThreadEncoder = wanted.Encoder == 1 || !s.shape.EncoderThreads;
      const int decoder = !s.shape.DecoderThreads ? 1
                          : oneThreadEncoder && Cost(wanted.Decoder) > cores - kPipelinedRunThreads
                              ? std::max(1, std::min(wanted.Decoder, cores - kLightPipelineCores))
                              : wanted.Decoder;
      EXPECT_EQ(chosen.Decoder, decoder);
      EXPECT_EQ(chosen.Encoder, s.shape.EncoderThreads ? wanted.Encoder : 1);
    }
  }
}

TEST(ThreadPolicy, FewerCoresNeverGiveMoreThreads) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    TJobThreads previous = ChooseJobThreads(s.shape, 1, kSerialRunThreads);
    for (int cores = 2; cores <= 40; ++cores) {
      const TJobThreads chosen = ChooseJobThreads(s.shape, cores, kSerialRunThreads);
      EXPECT_GE(chosen.Decoder + chosen.Encoder, previous.Decoder + previous.Encoder) << cores << " cores";
      previous = chosen;
    }
  }
}

TEST(ThreadPolicy, CoresAreSharedEquallyAmongTheJobs) {
  struct Case {
    int cores, jobs, share;
  };
  for (const Case& c : {Case{16, 1, 16}, Case{16, 8, 2}, Case{16, 3, 5}, Case{16, 32, 1}, Case{2, 1, 2}, Case{1, 4, 1},
                        Case{16, 0, 16}}) {
    EXPECT_EQ(CoresPerJob(c.cores, c.jobs), c.share) << c.cores << " cores, " << c.jobs << " jobs";
  }
  EXPECT_GE(UsableCores(), 1);
}

TEST(ThreadPolicy, EncoderParamsKeepTheJobsOwnKeys) {
  struct Case {
    const char* own;
    const char* added;
    const char* merged;
  };
  for (const Case& c : {
           Case{"", "pools=4:frame-threads=2", "pools=4:frame-threads=2"},
           Case{"keyint=17", "pools=4:frame-threads=2", "pools=4:frame-threads=2:keyint=17"},
           Case{"frame-threads=1:keyint=17", "pools=4:frame-threads=2", "pools=4:frame-threads=1:keyint=17"},
           // x265's other names for the same settings.
           Case{"numa-pools=2", "pools=4:frame-threads=2", "frame-threads=2:numa-pools=2"},
           Case{"F=3:aq-mode=2", "pools=4:frame-threads=2", "pools=4:F=3:aq-mode=2"},
           // A key that only starts like a thread key is another setting.
           Case{"lookahead-threads=2", "lp=4", "lp=4:lookahead-threads=2"},
           Case{"lp=2:tune=0", "lp=4", "lp=2:tune=0"},
           Case{"keyint=17:", "lp=4", "lp=4:keyint=17"},
       }) {
    EXPECT_EQ(MergeCodecParams(c.own, c.added), c.merged) << "'" << c.own << "' with '" << c.added << "'";
  }
}


}  // namespace
}  // namespace tessivane
