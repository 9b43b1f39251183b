// Runs on hostile and damaged input: each ends with its reason or with an output bounded by the
// source, never with a library abort, a division by zero, a runaway output or a picture of
// gigabytes. The outputs are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "probe/MediaChecks.h"
#include "support/Fixtures.h"
#include "support/HostileFixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::HostileFixturePath;
using testing::MediaFacts;
using testing::ReadBack;
using testing::TempPath;

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

int CountLogged(const Outcome& outcome, const std::string& text) {
  return static_cast<int>(std::count_if(outcome.log.begin(), outcome.log.end(),
                                        [&](const auto& line) { return line.second.find(text) != std::string::npos; }));
}

TEST_F(HostileInput, PicturesNoScalerOrEncoderCanTakeAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string input;
    Options options;
    const char* message;
  };
  const Case cases[] = {
      // The scaler asserted on the unknown pixel format (exit 134) before.
      {"no pixel format, fixed size",
       HostileFixturePath("no_pixel_format.ts"),
       {{"vcodec", "mpeg4"}, {"s", "480x320"}},
       "Input stream #0.0 has no usable picture: unknown pixel format"},
      {"no pixel format, the source's size",
       HostileFixturePath("no_pixel_format.ts"),
       {{"vcodec", "libxvid"}},
       "Input stream #0.0 has no usable picture: unknown pixel format"},
      {"a header claiming 11024 x 11024",
       HostileFixturePath("huge_picture.avi"),
       {{"vcodec", "mpeg4"}},
       "Input stream #0.0 has no usable picture: picture size 11024x11024 is above the limit of 8192x8192"},
      {"a rate below 1/1000 fps asked for (Xvid divided by zero with it)",
       FixturePath("h264_aac.mp4"),
       {{"vcodec", "libxvid"}, {"r", "1/2000"}},
       "Output stream #0.0 cannot be encoded: frame rate 1/2000 is out of range"},
      {"output above the size cap",
       FixturePath("h264_aac.mp4"),
       {{"vcodec", "mpeg4"}, {"s", "8200x8192"}},
       "Output stream #0.0 cannot be encoded: picture size 8200x8192 is above the limit of 8192x8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Task task;
    task.input = c.input;
    task.output = TempPath("refused-picture.mp4");
    task.outputOptions = c.options;
    task.outputOptions.push_back({"an", ""});
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.opened) << outcome.error;
    EXPECT_FALSE(outcome.ran);
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_EQ(outcome.encodersLeftOpen, 0);
  }
}

TEST_F(HostileInput, AnAbsurdSourceRateIsUnknownAndItsTimestampsDoNotRunAway) {
  // 1/65535 fps: Xvid divided by zero with it (SIGFPE); then every picture was 65535 s after the
  // one before, which the sync filled with 1.6 million duplicates each.
  Task task;
  task.input = HostileFixturePath("tiny_rate.avi");
  task.output = TempPath("tiny_rate-out.avi");
  task.outputOptions = {{"vcodec", "libxvid"}, {"acodec", "libmp3lame"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts facts = ReadBack(task.output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_NEAR(facts.Video()->fps, 25.0, 0.01);  // the output's default rate
  EXPECT_EQ(facts.Video()->frames_or_samples, 25);
  EXPECT_LT(facts.Video()->duration_s, 1.2);
  EXPECT_EQ(CountLogged(outcome, "the jump is taken out"), 24);  // one line per correction
}

TEST_F(HostileInput, OneCorruptedTimestampIsTakenOutInsteadOfFilledWithDuplicates) {
  // One picture's presentation time an hour ahead: the sync used to fill the hour (90,000
  // pictures) and drop every picture after it.
  Task task;
  task.input = HostileFixturePath("timestamp_jump.ts");
  task.output = TempPath("timestamp_jump-out.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "aac"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts facts = ReadBack(task.output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_NEAR(facts.Video()->duration_s, 2.0, 0.1);
  EXPECT_NEAR(static_cast<double>(facts.Video()->frames_or_samples), 50, 2);
  // Forward and back again: two corrections, one line each.
  EXPECT_EQ(CountLogged(outcome, "the jump is taken out"), 2);
}

TEST_F(HostileInput, ADurationEstimatedFromDamagedTimestampsDoesNotWidenTheBound) {
  // The first picture an hour ahead: the demuxer's duration estimate (from the timestamps) says
  // one hour too, which must not count as the source's declared duration (found by fuzzing).
  Task task;
  task.input = HostileFixturePath("first_timestamp_jump.ts");
  task.output = TempPath("first_timestamp_jump-out.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"an", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts facts = ReadBack(task.output);
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_LT(facts.Video()->duration_s, 2.5);
  EXPECT_LT(facts.Video()->frames_or_samples, 60);
  EXPECT_GE(CountLogged(outcome, "the jump is taken out"), 1);
}

TEST_F(HostileInput, ARealGapWithinTheSourcesDurationIsStillFilled) {
  // The video pauses 3 s after its first second: the gap is within the bound (the larger of 10 s
  // and the source's duration) and is filled with the last picture, as before.
  Task task;
  task.input = HostileFixturePath("video_gap.ts");
  task.output = TempPath("video_gap-out.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"an", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts facts = ReadBack(task.output);
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(CountLogged(outcome, "the jump is taken out"), 0);
  EXPECT_NEAR(facts.Video()->duration_s, 5.0, 0.1);
  EXPECT_NEAR(static_cast<double>(facts.Video()->frames_or_samples), 125, 2);
}

TEST_F(HostileInput, TheOutputsDefaultsComeFromTheStreamTheRowShows) {
  struct Case {
    const char* fixture;
    const char* why;
  };
  for (const Case c : {Case{"two_videos.mkv", "a 1280x720 stream after the 320x240 one"},
                       Case{"audio_as_video.avi", "an audio stream read as an 11025x11025 picture"}}) {
    SCOPED_TRACE(c.why);
    Task task;
    task.input = HostileFixturePath(c.fixture);
    task.output = TempPath(std::string("defaults-") + c.fixture + ".avi");
    task.outputOptions = {{"vcodec", "libxvid"}, {"an", ""}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts facts = ReadBack(task.output);
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->width, 320);
    EXPECT_EQ(facts.Video()->height, 240);
    EXPECT_NEAR(facts.Video()->fps, 25.0, 0.01);
    EXPECT_GE(facts.Video()->frames_or_samples, 25);
  }
}

TEST_F(HostileInput, ASoundOnlyOutputStartsAtTheFirstSoundOfASourceWhoseSoundComesLate) {
  // The disc clip's sound starts 93 s after its picture: a sound-only output led with 93 s of
  // nothing (an M4A that players of other stacks refuse). With the picture kept, the timestamps
  // stay where they are (the read-back check names that file).
  struct Case {
    const char* output;
    Options options;
    double start_s;
  };
  const Case cases[] = {
      {"late_audio-out.m4a", {{"vn", ""}, {"acodec", "aac"}}, 0.0},
      {"late_audio-out.wav", {{"vn", ""}, {"acodec", "pcm_s16le"}}, 0.0},
      {"late_audio-out.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, 92.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Task task;
    task.input = HostileFixturePath("late_audio.mpg");
    task.output = TempPath(c.output);
    task.outputOptions = c.options;
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts facts = ReadBack(task.output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Audio(), nullptr);
    EXPECT_NEAR(facts.Audio()->start_s, c.start_s, 0.15);
    EXPECT_NEAR(facts.Audio()->duration_s, 1.0, 0.15);
  }
}

TEST(MediaChecks, FrameRatesOutsideAThousandthToAThousandAreUnknown) {
  struct Case {
    AVRational rate;
    bool usable;
  };
  for (const Case c : {Case{{25, 1}, true}, Case{{30000, 1001}, true}, Case{{1, 1000}, true}, Case{{1000, 1}, true},
                       Case{{1, 1001}, false}, Case{{1, 65535}, false}, Case{{1001, 1}, false}, Case{{90000, 1}, false},
                       Case{{0, 1}, false}, Case{{25, 0}, false}, Case{{-25, 1}, false}, Case{{25, -1}, false}})
    EXPECT_EQ(IsUsableFrameRate(c.rate), c.usable) << c.rate.num << "/" << c.rate.den;
}

TEST(MediaChecks, PictureProblems) {
  testing::RequireLibraries();
  EXPECT_EQ(PictureProblem(320, 240, AV_PIX_FMT_YUV420P), "");
  EXPECT_EQ(PictureProblem(8192, 8192, AV_PIX_FMT_YUV420P), "");
  EXPECT_EQ(PictureProblem(320, 240, AV_PIX_FMT_NONE), "unknown pixel format");
  EXPECT_EQ(PictureProblem(320, 240, 100000), "unknown pixel format");
  EXPECT_EQ(PictureProblem(0, 0, AV_PIX_FMT_NONE), "unknown pixel format");
  EXPECT_EQ(PictureProblem(0, 240, AV_PIX_FMT_YUV420P), "unknown picture size");
  EXPECT_EQ(PictureProblem(320, -2, AV_PIX_FMT_YUV420P), "unknown picture size");
  EXPECT_EQ(PictureProblem(11024, 11024, AV_PIX_FMT_YUV420P),
            "picture size 11024x11024 is above the limit of 8192x8192");
  EXPECT_EQ(PictureProblem(320, 8193, AV_PIX_FMT_YUV420P), "picture size 320x8193 is above the limit of 8192x8192");
  EXPECT_EQ(ScalerProblem(AV_PIX_FMT_YUV420P, false), "");
  EXPECT_EQ(ScalerProblem(AV_PIX_FMT_NONE, true), "pixel format -1 cannot be converted");
  // Hardware surfaces carry no pixels the scaler could read.
  EXPECT_EQ(ScalerProblem(AV_PIX_FMT_VAAPI, false), "pixel format vaapi cannot be converted");
}

}  // namespace
}  // namespace tessivane::transcodetest
