// ApplyOutputOptions: every field of the output record reaches the setting its option names (or
// the libraries' option it is passed on as), and a record left at its defaults changes only what
// its "always" fields set. ApplyInputOptions: the three fields of the input record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "component/ComponentTestSupport.h"
#include "component/FFmpegTask.h"
#include "engine/EngineTestSupport.h"

namespace tessivane {
namespace {

using testing::Changes;
using testing::TakeSnapshot;
using testing::Text;

// These tests compare a task's settings before and after its record is applied. Each fills a
// record, takes a snapshot, calls ApplyOutputOptions or ApplyInputOptions, and compares the whole
// map of differences, so an unexpected change fails the test just as a missing one does. The
// snapshot has to come before the apply call, and a setting that already holds the new value does
// not show up as a change. GoogleTest builds a new fixture object for each test, so no settings
// carry over from one to the next.
class OutputRecordFields : public ::testing::Test {
 protected:
  void SetUp() override {
    componenttest::LoadLibrariesOnce();
    // SetUp runs before a test takes its snapshot, so nothing set here can be counted as a change.
    task_.ResetForTask();
    task_.SetVerbosity(-1);
    task_.v = 1;
  }
  TFFmpeg task_;
};

TEST_F(OutputRecordFields, EveryFieldReachesItsSetting) {
  TOutputOptions& o = task_.OutputOptions;
  o.FileFormat = "avi";
  o.PacketSize = 1000;
  o.MuxDelay = 0.3f;
  o.MuxPreload = 0.2f;
  o.AudioCodec = "mp2";
  // Disabling a stream does not hold back its other fields: "an" is expected together with the
  // audio codec, volume and channels, and "vn" together with the video settings.
  o.DisableAudio = true;
  o.AudioVolume = 300;
  o.AudioChannels = 1;
  o.AudioSampleRate = 22050;
  o.AudioBitrate = 64000;
  o.AudioBitrateTolerance = 5000;
  o.AudioLanguage = "eng";
  o.AudioSyncMethod = 1;
  // A tag is packed with its first character in the lowest byte, so "abcd" becomes 0x64636261.
  o.AudioTag = "abcd";
  o.VideoCodec = "mpeg4";
  o.DisableVideo = true;
  o.FrameRate = "15";
  o.FrameSize = "320x240";
  o.AspectRatio = "16:9";
  o.CropTop = 2;
  o.CropBottom = 4;
  o.CropLeft = 6;
  o.CropRight = 8;
  // Padding is not added to the frame size: the expected 306 by 234 is 320x240 with only the
  // cropping taken off.
  o.PadTop = 10;
  o.PadBottom = 12;
  o.PadLeft = 14;
  o.PadRight = 16;
  // White becomes full luma with neutral chroma, 255,128,128. Its three bytes are equal, so this
  // value does not show which byte is which colour.
  o.PadColor = 0xFFFFFF;
  o.GopSize = 12;
  o.VideoBitrate = 500000;
  o.VideoMaxRate = 900000;
  o.VideoMinRate = 100000;
  o.VideoBitrateTolerance = 7000;
  o.VideoBufferSize = 800000;
  o.VideoSyncMethod = 2;
  o.VideoTag = "XVID";
  o.DisableSubtitle = true;
  o.SubtitleLanguage = "fre";
  o.CopyTimestamp = true;
  // The record counts milliseconds and "t" counts microseconds, so 700 becomes 700000, while
  // ExpectedDuration keeps 700.
  o.Duration = 700;
  // The whole part counts days from 30 December 1899 and the fraction is the part of the day, so
  // .5 is noon.
  o.Timestamp = 39797.5;  // 15 December 2008 12:00 local time
  o.Year = 2008;
  o.Track = 3;
  std::strcpy(o.Title, "Title");
  std::strcpy(o.Author, "Author");
  std::strcpy(o.Copyright, "Copyright");
  std::strcpy(o.Comment, "Comment");
  std::strcpy(o.Album, "Album");
  std::strcpy(o.Genre, "Genre");

  // Taken after the record is filled, so the differences come from ApplyOutputOptions alone.
  const testing::Snapshot before = TakeSnapshot(task_);
  task_.ApplyOutputOptions();
  const std::map<std::string, std::string> expected = {
      {"OutputFormat", "avi"},
      {"muxdelay", Text(0.3f)},
      {"muxpreload", Text(0.2f)},
      {"AudioCodecName", "mp2"},
      {"an", "1"},
      {"vol", "300"},
      {"ac", "1"},
      {"ar", "22050"},
      {"alang", "eng"},
      {"async", "1"},
      {"atag", Text('a' | 'b' << 8 | 'c' << 16 | 'd' << 24)},
      {"VideoCodecName", "mpeg4"},
      {"vn", "1"},
      {"r", "15/1"},
      {"aspect", Text(static_cast<float>(16.0 / 9.0))},
      {"croptop", "2"},
      {"cropbottom", "4"},
      {"cropleft", "6"},
      {"cropright", "8"},
      {"FrameHeight", "234"},  // 240 - 2 - 4
      {"FrameWidth", "306"},   // 320 - 6 - 8
      {"padtop", "10"},
      {"padbottom", "12"},
      {"padleft", "14"},
      {"padright", "16"},
      {"padcolor", "255,128,128"},
      {"vsync", "2"},
      {"vtag", Text('X' | 'V' << 8 | 'I' << 16 | 'D' << 24)},
      {"sn", "1"},
      {"slang", "fre"},
      {"copyts", "1"},
      {"t", "700000"},
      {"ExpectedDuration", "700"},
      {"timestamp", Text(componenttest::LocalNoon15December2008())},
      {"Year", "2008"},
      {"Track", "3"},
      {"title", "Title"},
      {"author", "Author"},
      {"copyright", "Copyright"},
      {"comment", "Comment"},
      {"album", "Album"},
      {"genre", "Genre"},
      // packetsize, ab, abt, gop, vb, maxrate, minrate, bt, bufsize
      {"GenericOptionNames", "9"},
  };
  EXPECT_EQ(Changes(before, TakeSnapshot(task_)), expected);

  // The map shows the options passed on to the libraries only as a count of nine names. Their
  // values are read here from the option contexts, one check for each of the nine.
  const AVCodecContext* video = task_.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  const AVCodecContext* audio = task_.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();
  EXPECT_EQ(task_.Contexts.FormatOptionContext->packet_size, 1000u);
  EXPECT_EQ(audio->bit_rate, 64000);
  EXPECT_EQ(audio->bit_rate_tolerance, 5000);
  EXPECT_EQ(video->gop_size, 12);
  EXPECT_EQ(video->bit_rate, 500000);
  EXPECT_EQ(video->rc_max_rate, 900000);
  EXPECT_EQ(video->rc_min_rate, 100000);
  EXPECT_EQ(video->bit_rate_tolerance, 7000);
  EXPECT_EQ(video->rc_buffer_size, 800000);
}

TEST_F(OutputRecordFields, ADefaultRecordChangesOnlyWhatItsAlwaysFieldsSet) {
  // These values move the settings away from what a default record writes, otherwise resetting
  // them would not show as a change. vol, ar and title are set too but are missing from the
  // expected map, which proves that unset fields leave earlier values alone.
  task_.ParseOptionText("vsync=0\nasync=1\nalang=eng\nslang=fre\ncopyts\nvol=100\nar=8000\ntitle=T");
  const testing::Snapshot before = TakeSnapshot(task_);
  task_.ApplyOutputOptions();
  // The sync methods, languages and copyts are applied always; black padding is 0, 128, 128.
  EXPECT_EQ(Changes(before, TakeSnapshot(task_)),
            (std::map<std::string, std::string>{{"vsync", "-1"},
                                                {"async", "0"},
                                                {"alang", ""},
                                                {"slang", ""},
                                                {"copyts", "0"},
                                                {"padcolor", "0,128,128"}}));
}

TEST_F(OutputRecordFields, TheInputRecordGivesFormatStartAndProgram) {
  // Both comparisons below use this one snapshot, so the second map holds everything changed since
  // the start of the test.
  const testing::Snapshot before = TakeSnapshot(task_);
  task_.InputOptions.StartTime = 0;  // no start offset, as the window passes it
  task_.ApplyInputOptions();
  EXPECT_EQ(Changes(before, TakeSnapshot(task_)), (std::map<std::string, std::string>{}));
  task_.InputOptions.FileFormat = "avi";
  // Milliseconds again: 1500 reaches "ss" as 1500000 microseconds.
  task_.InputOptions.StartTime = 1500;
  // Program 0 adds no entry to the expected map; the number 2 further down is checked on the task
  // itself.
  task_.InputOptions.ProgramId = 0;
  task_.ApplyInputOptions();
  EXPECT_EQ(Changes(before, TakeSnapshot(task_)),
            (std::map<std::string, std::string>{{"InputFormat", "avi"}, {"ss", "1500000"}}));
  task_.InputOptions.ProgramId = 2;
  task_.ApplyInputOptions();
  EXPECT_EQ(task_.programid, 2);
  EXPECT_EQ(task_.OutputFormat, nullptr);  // the input side only
}

}  // namespace
}  // namespace tessivane
