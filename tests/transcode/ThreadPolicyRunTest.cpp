// Codec threads in a real run: with `threads` left to the policy the video decoder and encoder
// open with the policy's counts for the job's share of the cores (audio with one), libx264 gets
// the look-ahead that goes with them, an explicit count is used as it stands, and the output reads
// back whole.
#include <gtest/gtest.h>

#include <string>

#include "engine/ThreadPolicy.h"
#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::ReadBack;
using testing::TempPath;

struct Opened {
  int decoder = -1, encoder = -1, audio_encoder = -1, audio_decoder = -1;
  int64_t lookahead = -2;
};

// Runs h264_aac.mp4 (320x240 H.264 + AAC, 2 s) into `vcodec` and records the thread counts of
// the open codecs at the loop's first pass.
Opened RunWith(const std::string& vcodec, int threads, int cores, const std::string& output,
               const std::string& size = "320x240", int frames = 50) {
  Opened opened;
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = output;
  task.outputOptions = {{"vcodec", vcodec}, {"s", size}, {"b", "400000"}, {"acodec", "libfaac"}};
  if (frames != 50) task.outputOptions.push_back({"vframes", std::to_string(frames)});
  // As the component does: the settings are made before the files are opened.
  task.beforeOpen = [&](TCustomFFmpeg& e) {
    e.threads = threads;
    e.ThreadCores = cores;
  };
  task.beforeRun = [&](TCustomFFmpeg& e) {
    static_cast<CountingEngine&>(e).onPass = [&](CountingEngine& engine) {
      if (engine.passes != 1) return;
      for (AVCodecContext* c : engine.Files.OpenEncoders) {
        if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
          opened.encoder = c->thread_count;
          if (c->codec && std::string(c->codec->name) == "libx264")
            ff::av_opt_get_int(c->priv_data, "rc-lookahead", 0, &opened.lookahead);
        } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
          opened.audio_encoder = c->thread_count;
        }
      }
      for (AVCodecContext* c : engine.Files.OpenDecoders) {
        if (c->codec_type == AVMEDIA_TYPE_VIDEO) opened.decoder = c->thread_count;
        if (c->codec_type == AVMEDIA_TYPE_AUDIO) opened.audio_decoder = c->thread_count;
      }
    };
  };
  const Outcome outcome = RunTask(task);
  EXPECT_TRUE(outcome.ran) << outcome.error;
  const auto facts = ReadBack(output);
  EXPECT_TRUE(facts.ok) << facts.error;
  if (facts.Video()) {
    EXPECT_EQ(facts.Video()->frames_or_samples, frames);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
  } else {
    ADD_FAILURE() << "no video in " << output;
  }
  return opened;
}

class ThreadPolicyRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

TEST_F(ThreadPolicyRun, AutomaticThreadsOpenTheVideoCodecsWithThePolicysCounts) {
  for (const char* vcodec : {"mpeg4", "libx264"}) {
    for (int cores : {1, 4, 16}) {
      SCOPED_TRACE(std::string(vcodec) + " on " + std::to_string(cores) + " cores");
      const Opened opened = RunWith(vcodec, kAutoThreads, cores, TempPath(std::string("auto_") + vcodec + ".mp4"));
      // A pipelined run (the suite runs on both) counts its stage threads as well.
      const TJobThreads expected = ChooseJobThreads({vcodec, 320 * 240, 320 * 240, true, true}, cores,
                                                    RunThreadsOf(DefaultPipeline() != 0));
      EXPECT_EQ(opened.decoder, expected.Decoder);
      EXPECT_EQ(opened.encoder, expected.Encoder);
      EXPECT_EQ(opened.audio_encoder, 1);
      EXPECT_EQ(opened.audio_decoder, 1);
      if (std::string(vcodec) == "libx264" && expected.Lookahead >= 0) {
        EXPECT_EQ(opened.lookahead, expected.Lookahead);
      }
      if (cores == 1) {
        EXPECT_EQ(opened.decoder, 1);
        EXPECT_EQ(opened.encoder, 1);
      }
    }
  }
}

// Above 720p the policy shortens libx264's look-ahead (its pictures in flight are its memory).
TEST_F(ThreadPolicyRun, ALargeH264OutputGetsTheShorterLookAhead) {
  const TJobThreads expected =
      ChooseJobThreads({"libx264", 1920 * 1080, 320 * 240, true, true}, 8, RunThreadsOf(DefaultPipeline() != 0));
  ASSERT_GT(expected.Lookahead, 0);
  const Opened opened = RunWith("libx264", kAutoThreads, 8, TempPath("auto_1080.mp4"), "1920x1080", 5);
  EXPECT_EQ(opened.lookahead, expected.Lookahead);
  EXPECT_EQ(opened.encoder, expected.Encoder);
}

// The policy's look-ahead only ever shortens libx264's own: a faster speed preset keeps its shorter
// one (veryfast looks 10 pictures ahead), a look-ahead the job names stands, zerolatency keeps none.
TEST_F(ThreadPolicyRun, TheLookAheadOnlyEverShortensTheJobsOwn) {
  const AVCodec* x264 = ff::avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr);
  struct Case {
    const char* key;
    const char* value;
    int lookahead;
    const char* expected;  // rc-lookahead afterwards, nullptr: not set
  };
  const Case cases[] = {
      {nullptr, nullptr, 30, "30"},              // medium: 40 of its own
      {"preset", "medium", 20, "20"},
      {"preset", "veryfast", 30, nullptr},       // 10 of its own
      {"preset", "faster", 20, nullptr},         // 20: the same
      {"preset", "slow", 30, "30"},
      {"preset", "ultrafast", 30, nullptr},
      {"rc-lookahead", "50", 30, "50"},          // the job's own
      {"x264-params", "rc-lookahead=45", 30, nullptr},
      {"tune", "zerolatency", 30, nullptr},
      {nullptr, nullptr, -1, nullptr},           // no look-ahead from the policy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "-") + "=" + (c.value ? c.value : "-") + ", " +
                 std::to_string(c.lookahead));
    AVDictionary* options = nullptr;
    if (c.key) ff::av_dict_set(&options, c.key, c.value, 0);
    AddX264Lookahead(x264, c.lookahead, &options);
    const AVDictionaryEntry* set = ff::av_dict_get(options, "rc-lookahead", nullptr, 0);
    if (c.expected) {
      ASSERT_NE(set, nullptr);
      EXPECT_STREQ(set->value, c.expected);
    } else {
      EXPECT_EQ(set, nullptr);
    }
    ff::av_dict_free(&options);
  }
  // Another encoder gets nothing.
  AVDictionary* options = nullptr;
  AddX264Lookahead(ff::avcodec_find_encoder_by_name("libx265"), 30, &options);
  EXPECT_EQ(ff::av_dict_count(options), 0);
  ff::av_dict_free(&options);
}

TEST_F(ThreadPolicyRun, AnExplicitCountIsUsedAsItStands) {
  const Opened opened = RunWith("mpeg4", 3, 16, TempPath("explicit_mpeg4.mp4"));
  EXPECT_EQ(opened.decoder, 3);
  EXPECT_EQ(opened.encoder, 3);
}

}  // namespace
}  // namespace tessivane::transcodetest
