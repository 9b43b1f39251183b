// The fixture generator is checked by reading its files back: every other suite trusts them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/Fixtures.h"

namespace tessivane::testing {
namespace {

// One row of what a fixture should decode to. The test branches on the empty names, so the size,
// rate and channel numbers of an absent stream are never compared.
struct Expected {
  const char* name;
  const char* video;  // decoder name, "" = no video stream
  int width, height;
  double fps;
  const char* audio;  // "" = no audio stream
  int sample_rate, channels;
  double duration_s;
};

class StandardFixture : public ::testing::TestWithParam<Expected> {
 protected:
  static void SetUpTestSuite() { RequireLibraries(); }
};

TEST_P(StandardFixture, DecodesToWhatWasAskedFor) {
  const Expected& e = GetParam();
  const MediaFacts f = ReadBack(FixturePath(e.name));
  ASSERT_TRUE(f.ok) << f.error;
  const StreamFacts* v = f.Video();
  if (*e.video) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec, e.video);
    EXPECT_EQ(v->width, e.width);
    EXPECT_EQ(v->height, e.height);
    EXPECT_NEAR(v->fps, e.fps, 0.01);
    EXPECT_EQ(v->decode_errors, 0);
    // Rounding gives the whole number of pictures: 2 s at 30000/1001 is 59.94, so 60 are expected,
    // and 2 s at 15 gives 30.
    EXPECT_EQ(v->frames_or_samples, std::llround(e.duration_s * e.fps));
    // A negative container duration means that none is known, as for raw.h264, and the stream's
    // duration is then not compared.
    if (f.duration_s >= 0) {
      EXPECT_NEAR(v->duration_s, e.duration_s, 0.1);
    }
  } else {
    EXPECT_EQ(v, nullptr);
  }
  const StreamFacts* a = f.Audio();
  if (*e.audio) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec, e.audio);
    EXPECT_EQ(a->sample_rate, e.sample_rate);
    EXPECT_EQ(a->channels, e.channels);
    EXPECT_EQ(a->decode_errors, 0);
    // Lossy encoders add priming samples and pad the last frame: allow a few frames either way.
    EXPECT_NEAR(static_cast<double>(a->frames_or_samples), e.duration_s * e.sample_rate, 3 * 1152 + 2112);
  } else {
    EXPECT_EQ(a, nullptr);
  }
}

// The codec columns hold decoder names, which is why the Xvid file is listed as mpeg4. The
// interlaced clip lasts only 1 s, so it has 25 pictures where the others at that rate have 50.
const Expected kFixtures[] = {
    {"h264_aac.mp4", "h264", 320, 240, 25, "aac", 44100, 2, 2},
    {"mpeg4_mp3.avi", "mpeg4", 320, 240, 25, "mp3", 44100, 2, 2},
    {"xvid_mp3.avi", "mpeg4", 320, 240, 25, "mp3", 44100, 2, 2},
    {"aac.m4a", "", 0, 0, 0, "aac", 44100, 2, 2},
    {"pcm_s16le.wav", "", 0, 0, 0, "pcm_s16le", 44100, 2, 2},
    {"mono_8000.wav", "", 0, 0, 0, "pcm_s16le", 8000, 1, 2},
    {"h264_ac3.mkv", "h264", 320, 240, 25, "ac3", 48000, 2, 2},
    {"vorbis.mka", "", 0, 0, 0, "vorbis", 44100, 2, 2},
    {"aac_51_48k.mp4", "", 0, 0, 0, "aac", 48000, 6, 2},
    {"mpeg2_mp2.mpg", "mpeg2video", 320, 240, 25, "mp2", 48000, 2, 2},
    {"mpeg4_aac.mov", "mpeg4", 320, 240, 25, "aac", 44100, 2, 2},
    {"h263_amrnb.3gp", "h263", 176, 144, 15, "amr_nb", 8000, 1, 2},
    {"h264_aac_phone.3gp", "h264", 176, 144, 15, "aac", 22050, 1, 2},
    {"wmv2_wmav2.wmv", "wmv2", 320, 240, 25, "wmav2", 44100, 2, 2},
    {"mpeg4_ntsc.mp4", "mpeg4", 320, 240, 30000.0 / 1001, "aac", 44100, 2, 2},
    {"mpeg4_video.avi", "mpeg4", 320, 240, 25, "", 0, 0, 2},
    {"interlaced.mkv", "ffv1", 320, 240, 25, "", 0, 0, 1},
    {"raw.h264", "h264", 320, 240, 25, "", 0, 0, 2},
};

// The dot is replaced because GoogleTest refuses it in test names: "raw.h264" runs as "raw_h264".
INSTANTIATE_TEST_SUITE_P(All, StandardFixture, ::testing::ValuesIn(kFixtures), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

class Fixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RequireLibraries(); }
};

TEST_F(Fixtures, XvidFileCarriesTheXvidTag) {
  // DivX/Xvid-style AVI: the decoder is mpeg4, but the stream must come from libxvid.
  const std::string path = FixturePath("xvid_mp3.avi");
  ASSERT_TRUE(ReadBack(path).ok);
  // The AVI stream header holds the fourcc "xvid" / "XVID" for the libxvid encoder.
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string head(4096, '\0');
  // Shrinks the buffer to the bytes actually read, so the search covers file content only, even if
  // the file is shorter than 4096 bytes.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  EXPECT_TRUE(head.find("XVID") != std::string::npos || head.find("xvid") != std::string::npos);
}

TEST_F(Fixtures, RawStreamReportsNoDurationButDecodes) {
  const MediaFacts f = ReadBack(FixturePath("raw.h264"));
  ASSERT_TRUE(f.ok) << f.error;
  // A raw stream has no container to state its length, so -1 stands for unknown. The 50 pictures
  // below are 2 s at 25 per second.
  EXPECT_EQ(f.duration_s, -1);
  ASSERT_NE(f.Video(), nullptr);
  EXPECT_EQ(f.Video()->frames_or_samples, 50);
}

TEST_F(Fixtures, BrokenFilesFailOrEndEarlyWithoutCrashing) {
  // Failure has to come back as `ok` being false together with a text, not as an exception, since
  // nothing here would catch one.
  for (const char* name : {"text.avi", "garbage.bin", "truncated.mp4"}) {
    const MediaFacts f = ReadBack(FixturePath(name));
    EXPECT_FALSE(f.ok) << name;
    EXPECT_FALSE(f.error.empty()) << name;
  }
  const MediaFacts t = ReadBack(FixturePath("truncated.avi"));
  ASSERT_TRUE(t.ok) << t.error;
  ASSERT_NE(t.Video(), nullptr);
  EXPECT_GT(t.Video()->frames_or_samples, 0);
  // The cut file must give some pictures but fewer than the 50 of a full 2 s clip.
  EXPECT_LT(t.Video()->frames_or_samples, 50);
}

TEST_F(Fixtures, ContainerMetadataIsWritten) {
  const auto tags = ReadMetadata(FixturePath("h264_aac.mp4"));
  // Stops here when the title is missing, because at() would throw on an absent key.
  ASSERT_TRUE(tags.count("title"));
  EXPECT_EQ(tags.at("title"), "Fixture Title");
  EXPECT_EQ(tags.at("artist"), "Fixture Artist");
  EXPECT_EQ(tags.at("album"), "Fixture Album");
}

TEST_F(Fixtures, InterlacedPicturesDecodeToThePatternWithFieldsFromTwoMoments) {
  int w = 0, h = 0;
  const auto gray = DecodeFrameGray(FixturePath("interlaced.mkv"), 10, &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  // One byte per pixel with no padding between rows, which the index y * w + x below relies on.
  ASSERT_EQ(gray.size(), 320u * 240u);
  std::vector<uint8_t> expected(gray.size()), progressive(gray.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Even rows show the pattern at time 10 and odd rows half a frame later, at 10.5. Row 0
      // therefore uses 10.0 and row 1 uses 10.5.
      expected[y * w + x] = PatternPixel(x, y, 10 + ((y & 1) ? 0.5 : 0.0), w, h).y;
      progressive[y * w + x] = PatternPixel(x, y, 10, w, h).y;
    }
  EXPECT_EQ(MeanAbsDiff(gray, expected), 0.0);  // ffv1 is lossless
  // Comparing with a picture taken wholly at time 10 shows that the two fields really differ.
  // Without this, a progressive file could pass only if the pattern stood still.
  EXPECT_GT(MeanAbsDiff(gray, progressive), 1.0);
}

TEST_F(Fixtures, PicturesMoveAndLossyCopiesStayCloseToThePattern) {
  int w = 0, h = 0;
  const std::string path = FixturePath("mpeg4_mp3.avi");
  const auto f0 = DecodeFrameGray(path, 0, &w, &h);
  const auto f5 = DecodeFrameGray(path, 5, &w, &h);
  ASSERT_EQ(f0.size(), 320u * 240u);
  ASSERT_EQ(f5.size(), f0.size());
  std::vector<uint8_t> expected(f5.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) expected[y * w + x] = PatternPixel(x, y, 5, w, h).y;
  // The two limits work together: a lossy copy may stray by fewer than 6 levels on average, while
  // pictures 0 and 5 are more than 10 apart. Returning picture 0 for picture 5 would therefore be
  // noticed.
  EXPECT_LT(MeanAbsDiff(f5, expected), 6.0);
  EXPECT_GT(MeanAbsDiff(f0, f5), 10.0);
  // Picture 500 lies far past the end of a 2 s clip. The result is empty and the width is reset to
  // 0, so a caller does not keep the size from an earlier call.
  EXPECT_TRUE(DecodeFrameGray(path, 500, &w, &h).empty());
  EXPECT_EQ(w, 0);

  const auto rgb = DecodeFrameRGB(path, 5, &w, &h);
  EXPECT_EQ(rgb.size(), 320u * 240u * 3u);
}

TEST_F(Fixtures, ToneDecodesWithItsLevelAndChannels) {
  int rate = 0, channels = 0;
  const auto pcm = DecodeAudioS16(FixturePath("pcm_s16le.wav"), &rate, &channels);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  // 2 s at 44100 Hz are 88200 samples per channel, and the two channels are interleaved in one
  // buffer of 176400 values.
  ASSERT_EQ(pcm.size(), 88200u * 2u);
  // A sine at half scale: RMS = 0.5 * 32767 / sqrt(2).
  EXPECT_NEAR(Rms(pcm), 0.5 * 32767 / std::sqrt(2.0), 50);
  // A file without an audio stream yields an empty buffer.
  EXPECT_TRUE(DecodeAudioS16(FixturePath("mpeg4_video.avi"), &rate, &channels).empty());
}

TEST_F(Fixtures, SubtitleCuesComeBackWithTheirTimes) {
  const std::string path = FixturePath("subtitles.mkv");
  const MediaFacts f = ReadBack(path);
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_EQ(f.streams.size(), 3u);
  EXPECT_EQ(f.streams[2].kind, "subtitle");
  EXPECT_EQ(f.streams[2].codec, "subrip");
  EXPECT_EQ(f.streams[2].frames_or_samples, 2);
  const auto cues = DecodeSubtitles(path);
  ASSERT_EQ(cues.size(), 2u);
  // The muxer may shift every stream alike (the AAC encoder's priming samples): times count from
  // the video's start.
  ASSERT_NE(f.Video(), nullptr);
  const double origin = f.Video()->start_s;
  for (int i = 0; i < 2; ++i) {
    // Cue 0 runs from 0 to 0.8 s and cue 1 from 1 to 1.8 s, each measured from the origin.
    EXPECT_NEAR(cues[i].start_s - origin, i, 0.001);
    EXPECT_NEAR(cues[i].end_s - origin, i + 0.8, 0.001);
    // Looks for the line inside the text instead of comparing the whole, so other characters
    // around it are accepted.
    EXPECT_NE(cues[i].text.find("Line " + std::to_string(i + 1)), std::string::npos) << cues[i].text;
  }
  EXPECT_TRUE(DecodeSubtitles(FixturePath("h264_aac.mp4")).empty());
}

TEST_F(Fixtures, LateAudioStartsLate) {
  MediaSpec s;
  s.path = TempPath("late_audio.mkv");
  s.video_codec = "mpeg4";
  s.audio_codec = "aac";
  s.width = 160;
  s.height = 120;
  s.duration_s = 1.0;
  s.audio_start_s = 0.5;
  ASSERT_EQ(MakeMedia(s), "");
  const MediaFacts f = ReadBack(s.path);
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_NE(f.Audio(), nullptr);
  ASSERT_NE(f.Video(), nullptr);
  // Only the distance between the two starts is checked, since a shift applied to all streams
  // would change both values alike.
  EXPECT_NEAR(f.Audio()->start_s - f.Video()->start_s, 0.5, 0.05);
}

TEST_F(Fixtures, UnknownEncoderOrMuxerIsReported) {
  MediaSpec s;
  s.path = TempPath("x.mp4");
  s.video_codec = "no_such_encoder";
  EXPECT_NE(MakeMedia(s), "");
  s.path = TempPath("x.nosuchextension");
  // The encoder name is valid again, so this failure can only come from the file extension.
  s.video_codec = "mpeg4";
  EXPECT_NE(MakeMedia(s), "");
  // FixturePath returns a path and has no error string to give back, so an unknown name is
  // reported by an exception.
  EXPECT_THROW(FixturePath("no_such_fixture"), std::runtime_error);
}

TEST_F(Fixtures, EncoderThatRefusesItsSettingsIsReported) {
  // The MJPEG encoder takes limited-range 4:2:0 only with relaxed compliance.
  MediaSpec s;
  s.path = TempPath("limited.avi");
  s.video_codec = "mjpeg";
  s.pix_fmt = "yuv420p";
  // Tests only the beginning of the message, so the reason that follows the colon may vary.
  EXPECT_EQ(MakeMedia(s).rfind("cannot open encoder mjpeg: ", 0), 0u);
}

}  // namespace
}  // namespace tessivane::testing
