// Job list rows of damaged and hostile files: the row says "Error" (with the reason a conversion
// gives too) or "Unknown" where a conversion cannot use what the header claims, and shows the
// stream a conversion takes its picture from.
#include <gtest/gtest.h>

#include "probe/AVProbe.h"
#include "probe/JobCells.h"
#include "support/Fixtures.h"
#include "support/HostileFixtures.h"

namespace tessivane {
namespace {

using tessivane::testing::HostileFixturePath;

class HostileRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
  TAVProbe probe_;
};

TEST_F(HostileRows, APictureNoConversionCanUseGivesAnErrorRowWithTheReason) {
  const std::string path = HostileFixturePath("no_pixel_format.ts");
  const JobCells cells = ProbeJobCells(probe_, path);
  EXPECT_FALSE(cells.ok);
  EXPECT_EQ(cells.progress, "Error");
  EXPECT_EQ(cells.video_size, "");
  EXPECT_EQ(cells.error, path + ": video stream #0 has no usable picture: unknown pixel format");
}

TEST_F(HostileRows, RowsShowWhatAConversionUses) {
  struct Case {
    const char* fixture;
    const char* size;
    const char* rate;
  };
  for (const Case c : {Case{"tiny_rate.avi", "320x240", "Unknown"},  // 1/65535 fps
                       Case{"two_videos.mkv", "320x240", "25"},      // the first of two video streams
                       Case{"audio_as_video.avi", "320x240", "25"},  // not the 11025x11025 one
                       Case{"timestamp_jump.ts", "320x240", "25"}}) {
    const JobCells cells = ProbeJobCells(probe_, HostileFixturePath(c.fixture));
    ASSERT_TRUE(cells.ok) << c.fixture << ": " << cells.error;
    EXPECT_EQ(cells.video_size, c.size) << c.fixture;
    EXPECT_EQ(cells.frame_rate, c.rate) << c.fixture;
  }
}

TEST_F(HostileRows, AVideoStreamAboveThePictureCapGivesAnErrorRow) {
  // A raw-picture AVI whose header claims 11024 x 11024 (its frames are tiny).
  const std::string path = HostileFixturePath("huge_picture.avi");
  const JobCells cells = ProbeJobCells(probe_, path);
  EXPECT_FALSE(cells.ok);
  EXPECT_EQ(cells.progress, "Error");
  EXPECT_EQ(cells.error,
            path + ": video stream #0 has no usable picture: picture size 11024x11024 is above the limit of 8192x8192");
}

}  // namespace
}  // namespace tessivane
