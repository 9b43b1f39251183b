// Files shaped like real recordings through the window: a phone clip, a camera clip and a clip
// without sound, to a video preset and to an audio preset. Every output is read back.
#include <QDir>
#include <QLineEdit>
#include <QTreeWidget>

#include "WorkspaceTestSupport.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace tessivane::workspace::testing {
namespace {

using tessivane::testing::FieldFixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

using FieldSourcesWindowTest = RealEngineTest;

// The three clips are added once and converted twice, so the second batch also shows that finished
// rows can run again with another preset.
TEST_F(FieldSourcesWindowTest, PhoneAndCameraClipsConvertAndASilentClipSaysWhatItLacks) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  AddFiles({QString::fromStdString(FieldFixturePath("phone_h264_90k.mp4")),
            QString::fromStdString(FieldFixturePath("camera_mjpeg.avi")),
            QString::fromStdString(FieldFixturePath("no_audio.mpg"))});
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Cell(1, kCellVideoSize), "320x240");

  PickFormat("iPhone (*.mp4)");
  ASSERT_TRUE(ConvertAndWait());
  // The silent clip ends as Done as well, because a video preset does not need an audio stream.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(row, kCellProgress), "Done") << row;
  for (const char* name : {"phone_h264_90k.mp4", "camera_mjpeg.mp4", "no_audio.mp4"}) {
    SCOPED_TRACE(name);
    const MediaFacts facts = ReadBack(QDir(output_dir_).filePath(name).toStdString());
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->codec, "mpeg4");
    // The camera clip is 320x240, so 480x320 here shows that the preset's frame size wins over the
    // source's.
    EXPECT_EQ(facts.Video()->width, 480);
    EXPECT_EQ(facts.Video()->height, 320);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
    // The clips last about a second. The tolerance lets 0.8 to 1.2 seconds pass.
    EXPECT_NEAR(facts.Video()->duration_s, 1.0, 0.2);
    // This checks both directions: sound must survive in the first two files, and no audio stream
    // may be invented for the third.
    EXPECT_EQ(facts.Audio() != nullptr, std::string(name) != "no_audio.mp4");
  }

  PickFormat("MP3 - Mpeg Layer3 Audio (*.mp3)");
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  EXPECT_EQ(Cell(1, kCellProgress), "Done");
  // The missing stream fails its own row only, after the two rows before it have ended as Done.
  EXPECT_EQ(Cell(2, kCellProgress), "Fail");
  EXPECT_EQ(w->ListView1->topLevelItem(2)->toolTip(kCellProgress).toStdString(), "no_audio.mpg has no audio stream");
  const MediaFacts camera = ReadBack(QDir(output_dir_).filePath("camera_mjpeg.mp3").toStdString());
  ASSERT_TRUE(camera.ok) << camera.error;
  ASSERT_NE(camera.Audio(), nullptr);
  EXPECT_EQ(camera.Audio()->sample_rate, 48000);
  EXPECT_EQ(camera.Audio()->channels, 2);
  // The count is per channel, so the two channels do not enter the division: 48000 samples are 1.0
  // second, and 38400 to 57600 pass.
  EXPECT_NEAR(double(camera.Audio()->frames_or_samples) / 48000, 1.0, 0.2);
}

}  // namespace
}  // namespace tessivane::workspace::testing
