/*
 * Pins the texts shown in a job list row at two levels. The plain tests feed literal numbers to
 * the formatting functions and fix their rounding and their blank or "Unknown" fallbacks. The
 * fixture tests then send whole files through ProbeJobCells with one shared-per-test TAVProbe and
 * compare the finished cells, so a wrong cell whose formatter test passes points at the probing
 * side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"
#include "probe/JobCells.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

TEST(FormatDuration, Texts) {
  // 18423 is 5 * 3600 + 7 * 60 + 3. Hours do not wrap at a day: 360000 s gives 100 hours.
  const std::pair<double, const char*> cases[] = {
      {0, "00:00:00"},    {59, "00:00:59"},    {60, "00:01:00"},      {3599, "00:59:59"},
      {3600, "01:00:00"}, {18423, "05:07:03"}, {360000, "100:00:00"}, {0.5, "00:00:00"},  // halves to even
      {1.5, "00:00:02"},  {2.5, "00:00:02"},   {61.4, "00:01:01"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(':', seconds), text) << seconds;
  EXPECT_EQ(FormatDuration('.', 18423), "05.07.03");
  // For values with no sensible clock reading only a hyphen somewhere in the text is required; the
  // rest of it is left open.
  for (double bad : {-1.0, -3600.0, -9223372036854.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_NE(FormatDuration(':', bad).find('-'), std::string::npos) << bad;
}

TEST(JobCellTexts, FrameRate) {
  struct Case {
    int num, den;
    const char* text;
  };
  // At most two decimals, with trailing zeros dropped: 24000/1001 is 23.976 and reads 23.98, while
  // 25/1 reads 25. A zero denominator or an unset -1/-1 gives one blank, but a zero numerator is a
  // real 0.
  for (const Case c :
       {Case{30000, 1001, "29.97"}, Case{25, 1, "25"}, Case{24000, 1001, "23.98"}, Case{60000, 1001, "59.94"},
        Case{1, 8, "0.12"} /* 12.5 rounds to even */, Case{3, 8, "0.38"} /* 37.5 rounds to even */, Case{15, 1, "15"},
        Case{0, 1, "0"}, Case{25, 0, " "}, Case{-1, -1, " "}})
    EXPECT_EQ(FrameRateText(c.num, c.den), c.text) << c.num << "/" << c.den;
  EXPECT_EQ(FrameRateText(30000, 1001, ','), "29,97");
}

TEST(JobCellTexts, VideoSizeAndDuration) {
  EXPECT_EQ(VideoSizeText(640, 480), "640x480");
  EXPECT_EQ(VideoSizeText(-1, -1), " ");
  // The input is in microseconds. FormatDuration alone would round 59.9 s up to 00:01:00, which is
  // why the fraction has to go first.
  EXPECT_EQ(DurationText(2000000), "00:00:02");
  EXPECT_EQ(DurationText(59900000), "00:00:59");  // the fraction is dropped before formatting
  EXPECT_EQ(DurationText(3599999999), "00:59:59");
  EXPECT_EQ(DurationText(AV_NOPTS_VALUE), "Unknown");
  EXPECT_EQ(DurationText(-1000000), "Unknown");
  EXPECT_EQ(DurationText(-999999), "00:00:00");  // towards zero: less than a second before 0
}

class ProbeJobCellsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
  TAVProbe probe_;
};

TEST_F(ProbeJobCellsTest, RowsOfReadableFiles) {
  struct Case {
    const char* fixture;
    const char* size;
    const char* rate;
    const char* duration;
  };
  // A stream that is absent leaves a single blank, whereas a failed row leaves its cells empty. A
  // missing duration does not fail the row: raw.h264 stays ok with "Unknown".
  for (const Case c :
       {Case{"h264_aac.mp4", "320x240", "25", "00:00:02"}, Case{"mpeg4_ntsc.mp4", "320x240", "29.97", "00:00:02"},
        Case{"h263_amrnb.3gp", "176x144", "15", "00:00:02"}, Case{"aac.m4a", " ", " ", "00:00:02"},  // audio only
        Case{"raw.h264", "320x240", "25", "Unknown"}}) {
    const JobCells cells = ProbeJobCells(probe_, tessivane::testing::FixturePath(c.fixture));
    EXPECT_TRUE(cells.ok) << c.fixture << ": " << cells.error;
    EXPECT_EQ(cells.video_size, c.size) << c.fixture;
    EXPECT_EQ(cells.frame_rate, c.rate) << c.fixture;
    EXPECT_EQ(cells.duration, c.duration) << c.fixture;
    EXPECT_EQ(cells.progress, "") << c.fixture;
    EXPECT_EQ(cells.error, "") << c.fixture;
  }
}

TEST_F(ProbeJobCellsTest, AlmostAMinuteReadsFiftyNineSeconds) {
  tessivane::testing::MediaSpec s;
  s.path = tessivane::testing::TempPath("59_9s.wav");
  s.audio_codec = "pcm_s16le";
  s.sample_rate = 8000;
  s.channels = 1;
  // 59.9 s at 8000 Hz is exactly 479200 samples, so the file's length is not itself rounded.
  s.duration_s = 59.9;
  ASSERT_EQ(tessivane::testing::MakeMedia(s), "");
  const JobCells cells = ProbeJobCells(probe_, s.path);
  ASSERT_TRUE(cells.ok) << cells.error;
  EXPECT_EQ(cells.duration, "00:00:59");
}

TEST_F(ProbeJobCellsTest, UnreadableFileGivesAnErrorRow) {
  const std::string path = tessivane::testing::FixturePath("text.avi");
  const JobCells cells = ProbeJobCells(probe_, path);
  EXPECT_FALSE(cells.ok);
  EXPECT_EQ(cells.video_size, "");
  EXPECT_EQ(cells.frame_rate, "");
  EXPECT_EQ(cells.duration, "");
  EXPECT_EQ(cells.progress, "Error");
  EXPECT_EQ(cells.error, path + ": Unknown format");
}

}  // namespace
}  // namespace tessivane
