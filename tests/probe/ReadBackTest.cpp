// The read-back check of finished outputs, and the system's texts that failure reasons carry.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "medialib/FFmpegHeaders.h"
#include "probe/AVProbe.h"
#include "probe/ReadBack.h"
#include "support/Fixtures.h"
#include "support/HostileFixtures.h"

namespace tessivane {
namespace {

using tessivane::testing::FixturePath;

class ReadBackTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because reading a file back needs the libraries'
  // entry points bound.
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

TEST_F(ReadBackTest, AWholeFileHoldsItsStreamsAndItsLength) {
  struct Case {
    const char* fixture;
    // Each entry is a stream kind and a codec id. An id of 0 accepts any codec of that kind, as
    // the MP3 sound of the AVI row shows.
    std::vector<TReadBackStream> wanted;
    double seconds;
  } cases[] = {
      {"h264_aac.mp4", {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}, {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC}}, 2.0},
      {"mpeg4_mp3.avi", {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4}, {AVMEDIA_TYPE_AUDIO, 0}}, 2.0},
      {"pcm_s16le.wav", {{AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE}}, 2.0},
      {"h263_amrnb.3gp", {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H263}, {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AMR_NB}}, 2.0},
      {"subtitles.mkv", {{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 0}, {AVMEDIA_TYPE_SUBTITLE, 0}}, 2.0},
      {"raw.h264", {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264}}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The third argument is the name used in problem texts, so they show the short name and not
    // the full fixture path.
    const TReadBackResult r = ReadBackMedia(FixturePath(c.fixture), c.wanted, c.fixture);
    EXPECT_EQ(r.Problem, "");
    // LengthUs is in microseconds: 2.0 s passes from 1,900,000 to 2,100,000, which leaves room for
    // codec padding and partial frames.
    EXPECT_NEAR(static_cast<double>(r.LengthUs) / 1e6, c.seconds, 0.1);
  }
}

// Wanted streams are counted, not just looked up: the row asking for two audio streams fails on a
// file that has one. The codec is named in the text only when a particular one was asked for.
TEST_F(ReadBackTest, WhatIsMissingOrUnreadableIsSaidInWords) {
  struct Case {
    const char* fixture;
    std::vector<TReadBackStream> wanted;
    const char* problem;
  } cases[] = {
      {"aac.m4a", {{AVMEDIA_TYPE_VIDEO, 0}}, "the output has no video stream"},
      {"h264_aac.mp4", {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4}}, "the output has no video stream (mpeg4)"},
      {"h264_aac.mp4", {{AVMEDIA_TYPE_AUDIO, 0}, {AVMEDIA_TYPE_AUDIO, 0}}, "the output has no audio stream"},
      {"truncated.mp4", {{AVMEDIA_TYPE_VIDEO, 0}}, "the output cannot be read back: truncated.mp4: "},
      {"text.avi", {{AVMEDIA_TYPE_VIDEO, 0}}, "the output cannot be read back: text.avi: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const TReadBackResult r = ReadBackMedia(FixturePath(c.fixture), c.wanted, c.fixture);
    // rfind with position 0 can match only at the start, so this tests a prefix. The two
    // unreadable files end with a reason that is not pinned here.
    EXPECT_EQ(r.Problem.rfind(c.problem, 0), 0u) << r.Problem;
  }
}

// A file cut short still plays up to where it ends; the length says where that is.
TEST_F(ReadBackTest, ACutFileMeasuresWhatIsLeft) {
  const TReadBackResult r =
      ReadBackMedia(FixturePath("truncated.avi"), {{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 0}}, "truncated.avi");
  EXPECT_EQ(r.Problem, "");
  EXPECT_GT(r.LengthUs, 0);
  // The bounds are wide on purpose, above 0 and below 1.5 s, as the exact end depends on the last
  // packets that can be read.
  EXPECT_LT(r.LengthUs, 1500000);
}

// A sound that starts after the picture has ended plays with nothing (players of other stacks
// refuse the file); a sound that is only shorter than the picture is a file like any other.
TEST_F(ReadBackTest, AStreamStartingAfterTheOthersEndedIsNamed) {
  const std::vector<TReadBackStream> both = {{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 0}};
  const TReadBackResult late = ReadBackMedia(testing::HostileFixturePath("late_audio.mpg"), both, "late_audio.mpg");
  EXPECT_EQ(late.Problem, "the output's audio starts at 93.0 s, after its video ends (1.0 s)");
  // LeadKind and LeadUs describe the earliest of the wanted streams. With both kinds wanted that
  // is the video, which starts within the first second.
  EXPECT_EQ(late.LeadKind, AVMEDIA_TYPE_VIDEO);
  EXPECT_LT(late.LeadUs, 1000000);
  // Read for its sound alone, the file leads with 93 s of nothing.
  const TReadBackResult alone =
      ReadBackMedia(testing::HostileFixturePath("late_audio.mpg"), {{AVMEDIA_TYPE_AUDIO, 0}}, "late_audio.mpg");
  EXPECT_EQ(alone.Problem, "");
  EXPECT_EQ(alone.LeadKind, AVMEDIA_TYPE_AUDIO);
  // With the video left out of the wanted list, the audio becomes the leading stream. The accepted
  // range is 93.4 to 93.6 s, so the lead is not the rounded 93.0 of the message above.
  EXPECT_NEAR(static_cast<double>(alone.LeadUs) / 1e6, 93.5, 0.1);

  const TReadBackResult short_audio =
      ReadBackMedia(testing::HostileFixturePath("short_audio.mpg"), both, "short_audio.mpg");
  EXPECT_EQ(short_audio.Problem, "");
  // Sound that ends early is no problem as long as it starts before the picture ends.
  EXPECT_NEAR(static_cast<double>(short_audio.LengthUs) / 1e6, 0.96, 0.1);
  const TReadBackResult whole = ReadBackMedia(FixturePath("h264_aac.mp4"), both, "h264_aac.mp4");
  EXPECT_EQ(whole.Problem, "");
  EXPECT_GE(whole.LeadUs, 0);
  // An ordinary file may lead with a small delay, here less than 0.1 s.
  EXPECT_LT(whole.LeadUs, 100000);
}

TEST(SystemErrorTextTest, SystemCodesGetTheSystemsTextAndLibraryCodesNone) {
  EXPECT_EQ(SystemErrorText(AVERROR(ENOSPC)), "No space left on device");
  EXPECT_EQ(SystemErrorText(AVERROR(EACCES)), "Permission denied");
  EXPECT_EQ(SystemErrorText(AVERROR(EMFILE)), "Too many open files");
  EXPECT_EQ(SystemErrorText(AVERROR(EROFS)), "Read-only file system");
  // AVERROR wraps an errno value by negating it, while FFmpeg's own codes are built from character
  // tags and match no errno. They get an empty text, and so does 0, which means success.
  EXPECT_EQ(SystemErrorText(AVERROR_INVALIDDATA), "");
  EXPECT_EQ(SystemErrorText(AVERROR_EOF), "");
  EXPECT_EQ(SystemErrorText(0), "");
}

TEST(SystemErrorTextTest, OpenErrorTextKeepsItsOwnWordsFirstAndAddsTheCauseOnlyWhereItHasNone) {
  // OpenErrorText has only a general phrase for this code, so the system's text is appended after
  // a colon.
  EXPECT_EQ(OpenErrorTextWithCause("x.mp4", AVERROR(ENOSPC)),
            "x.mp4: Error while opening file: No space left on device");
  EXPECT_EQ(OpenErrorTextWithCause("x.mp4", AVERROR(EMFILE)), "x.mp4: Error while opening file: Too many open files");
  // These have words of their own.
  EXPECT_EQ(OpenErrorTextWithCause("x.mp4", AVERROR(ENOENT)), OpenErrorText("x.mp4", AVERROR(ENOENT)));
  // A library code has no system text, and the phrase already states the cause, so nothing follows
  // it.
  EXPECT_EQ(OpenErrorTextWithCause("x.mp4", AVERROR_INVALIDDATA), "x.mp4: Unknown format");
}

}  // namespace
}  // namespace tessivane
