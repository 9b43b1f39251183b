/*
 * Checks TAVProbe, the class that opens a media file through the FFmpeg libraries and reports its
 * streams, picture facts and container facts. The tests open a generated fixture or a temporary
 * file, fill plain structs through GetVideoInfo and GetFormatInfo, and compare them with fixed
 * values. A probe that failed to open or was closed goes through one shared check of the empty
 * state. Error texts and log lines are mostly compared whole, so their wording is part of the
 * contract. The last test depends on which libraries are loaded, so it works in child processes,
 * while the fixture-based suites load everything first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"
#include "probe/LogCapture.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using tessivane::testing::FixturePath;
using tessivane::testing::LogCapture;

class AVProbeTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of a suite. ProbeOpens inherits it, so the
  // parameterized tests get the libraries the same way.
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

// The counters of a closed probe are -1 and not 0, because 0 is a real answer: an open file
// without subtitles has a SubtitleStreamCount of 0 and a FirstSubtitleStream of -1.
void ExpectClosed(const TAVProbe& p) {
  EXPECT_EQ(p.FormatContext(), nullptr);
  EXPECT_EQ(p.FormatName(), "");
  for (int v : {p.StreamCount(), p.AudioStreamCount(), p.VideoStreamCount(), p.SubtitleStreamCount(),
                p.FirstAudioStream(), p.FirstVideoStream(), p.FirstSubtitleStream()})
    EXPECT_EQ(v, -1);
}

// One row of expected facts. A row without video uses -1 for the index, size and rate and "" for
// the codec, which is exactly what GetVideoInfo leaves when there is no video stream.
struct Kind {
  const char* fixture;
  int streams, video, audio, first_video, first_audio;
  const char* codec;
  int width, height, rate_num, rate_den;
  double aspect;  // display aspect: 0 where the container keeps no sample aspect
};

class ProbeOpens : public AVProbeTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(ProbeOpens, CountsStreamsAndReadsTheVideoAndContainerFacts) {
  const Kind& k = GetParam();
  TAVProbe p;
  ASSERT_TRUE(p.Open(FixturePath(k.fixture))) << p.ErrorText();
  EXPECT_NE(p.FormatContext(), nullptr);
  EXPECT_EQ(p.StreamCount(), k.streams);
  EXPECT_EQ(p.VideoStreamCount(), k.video);
  EXPECT_EQ(p.AudioStreamCount(), k.audio);
  EXPECT_EQ(p.SubtitleStreamCount(), 0);
  EXPECT_EQ(p.FirstVideoStream(), k.first_video);
  EXPECT_EQ(p.FirstAudioStream(), k.first_audio);
  EXPECT_EQ(p.FirstSubtitleStream(), -1);

  TAVVideoInfo v;
  // Index -1 asks for the first video stream. Audio-only rows make the same call and get the
  // defaults, so the comparisons below need no branch for them.
  p.GetVideoInfo(-1, v);
  EXPECT_STREQ(v.CodecName, k.codec);
  EXPECT_EQ(v.Width, k.width);
  EXPECT_EQ(v.Height, k.height);
  EXPECT_EQ(v.FrameRateNum, k.rate_num);
  EXPECT_EQ(v.FrameRateDen, k.rate_den);
  // The aspect needs the guard: the default value is -1, while the audio-only rows hold 0.
  if (k.video > 0) {
    EXPECT_NE(v.PixelFormat, -1);
    EXPECT_NEAR(v.DisplayAspect, k.aspect, 1e-5);
  }

  TAVFormatInfo f;
  p.GetFormatInfo(f);
  // Codecs pad or prime their streams, so a clip of 2 s may report anything from 1.85 s to 2.15 s.
  EXPECT_NEAR(static_cast<double>(f.DurationUs), 2e6, 0.15e6);
  // AV_NOPTS_VALUE is the most negative 64-bit integer, so without this test an unknown start
  // would fail the check for a value of at least 0.
  if (f.StartTimeUs != AV_NOPTS_VALUE) {  // WAV keeps no start time
    EXPECT_GE(f.StartTimeUs, 0);
    EXPECT_LT(f.StartTimeUs, 1000000);
  }
  EXPECT_GT(f.BitRate, 0);

  p.Close();
  ExpectClosed(p);
}

// The aspect is width times pixel aspect over height. The H.263 row gives 176 / 144 * 12 / 11 = 4
// / 3, while the H.264 phone clip of the same size has square pixels and stays at 176 / 144. The
// NTSC row keeps its rate as the exact pair 30000/1001, since numerator and denominator are
// compared separately.
const Kind kKinds[] = {
    {"h264_aac.mp4", 2, 1, 1, 0, 1, "h264", 320, 240, 25, 1, 4.0 / 3},
    {"h264_aac_phone.3gp", 2, 1, 1, 0, 1, "h264", 176, 144, 15, 1, 176.0 / 144},
    {"h263_amrnb.3gp", 2, 1, 1, 0, 1, "h263", 176, 144, 15, 1, 4.0 / 3},  // H.263 signals 12:11 pixels
    {"mpeg4_mp3.avi", 2, 1, 1, 0, 1, "mpeg4", 320, 240, 25, 1, 4.0 / 3},
    {"xvid_mp3.avi", 2, 1, 1, 0, 1, "mpeg4", 320, 240, 25, 1, 4.0 / 3},
    {"mpeg2_mp2.mpg", 2, 1, 1, 0, 1, "mpeg2video", 320, 240, 25, 1, 4.0 / 3},
    {"mpeg4_aac.mov", 2, 1, 1, 0, 1, "mpeg4", 320, 240, 25, 1, 4.0 / 3},
    {"h264_ac3.mkv", 2, 1, 1, 0, 1, "h264", 320, 240, 25, 1, 4.0 / 3},
    {"wmv2_wmav2.wmv", 2, 1, 1, 0, 1, "wmv2", 320, 240, 25, 1, 0},
    {"mpeg4_ntsc.mp4", 2, 1, 1, 0, 1, "mpeg4", 320, 240, 30000, 1001, 4.0 / 3},
    {"vorbis.mka", 1, 0, 1, -1, 0, "", -1, -1, -1, -1, 0},
    {"aac.m4a", 1, 0, 1, -1, 0, "", -1, -1, -1, -1, 0},
    {"pcm_s16le.wav", 1, 0, 1, -1, 0, "", -1, -1, -1, -1, 0},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "h264_aac.mp4"
// becomes "h264_aac_mp4". Names must also stay unique, so two fixtures may not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeOpens, ::testing::ValuesIn(kKinds), [](const auto& info) {
  std::string n = info.param.fixture;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST_F(AVProbeTest, MissingFileNamesTheFile) {
  TAVProbe p;
  const std::string path = tessivane::testing::TempPath("does-not-exist.avi");
  EXPECT_FALSE(p.Open(path));
  EXPECT_EQ(p.ErrorText(), path + ": no such file or directory");
  ExpectClosed(p);
}

TEST_F(AVProbeTest, UnreadableFilesFailWithTheirMessageAndStayClosed) {
  struct Case {
    const char* fixture;
    const char* suffix;
  };
  // These endings are the texts OpenErrorText gives for AVERROR_INVALIDDATA and EINVAL, so the
  // cases cover two different failures.
  for (const Case c : {Case{"text.avi", ": Unknown format"}, Case{"garbage.bin", ": Error while parsing header"},
                       Case{"truncated.mp4", ": Unknown format"}}) {
    // A new probe for each case keeps an error text left by the previous file from satisfying the
    // check.
    TAVProbe p;
    const std::string path = FixturePath(c.fixture);
    EXPECT_FALSE(p.Open(path)) << c.fixture;
    EXPECT_EQ(p.ErrorText(), path + c.suffix) << c.fixture;
    ExpectClosed(p);
  }
}

// Relative names that look like "protocol:rest" to the libraries still name local files.
TEST_F(AVProbeTest, RelativeNamesWithAColonOpenTheLocalFile) {
  // The working directory belongs to the whole process. The test moves to the temporary directory
  // so that bare names resolve there, and goes back before it ends so that later tests start where
  // they expect to.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tessivane::testing::TempDir());
  for (const char* name : {"2026-12-18T17:30:00.mp4", "file:clip.mp4", "a:b.mp4"}) {
    // Overwriting lets the test run again when copies from an earlier run are still there.
    std::filesystem::copy_file(FixturePath("h264_aac.mp4"), name, std::filesystem::copy_options::overwrite_existing);
    TAVProbe p;
    EXPECT_TRUE(p.Open(name)) << name << ": " << p.ErrorText();
    EXPECT_EQ(p.VideoStreamCount(), 1) << name;
  }
  // A name that exists nowhere is handed over unchanged and fails with its own name.
  TAVProbe p;
  EXPECT_FALSE(p.Open("missing:clip.mp4"));
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the message is left open.
  EXPECT_EQ(p.ErrorText().rfind("missing:clip.mp4: ", 0), 0u) << p.ErrorText();
  std::filesystem::current_path(before);
  // A slash before the colon already rules out a protocol prefix, so these names need no change.
  EXPECT_EQ(LibraryInputName("/abs/a:b.mp4"), "/abs/a:b.mp4");
  EXPECT_EQ(LibraryInputName("dir/a:b.mp4"), "dir/a:b.mp4");
}

// An AVI keeps its stream headers at the front, so the picture size is known even when the end of
// the file is gone. The truncated MP4 above does not open at all.
TEST_F(AVProbeTest, TruncatedAviStillOpens) {
  TAVProbe p;
  ASSERT_TRUE(p.Open(FixturePath("truncated.avi"))) << p.ErrorText();
  EXPECT_EQ(p.VideoStreamCount(), 1);
  TAVVideoInfo v;
  p.GetVideoInfo(-1, v);
  EXPECT_EQ(v.Width, 320);
}

TEST_F(AVProbeTest, ForcedFormat) {
  TAVProbe p;
  // The format name is rejected by itself, so this text carries no path, unlike the failures that
  // concern a file.
  EXPECT_FALSE(p.Open(FixturePath("pcm_s16le.wav"), "nosuchformat"));
  EXPECT_EQ(p.ErrorText(), "Unknown input format: nosuchformat");
  ExpectClosed(p);

  ASSERT_TRUE(p.Open(FixturePath("raw.h264"), "h264")) << p.ErrorText();
  EXPECT_EQ(p.FormatName(), "h264");
  EXPECT_EQ(p.VideoStreamCount(), 1);
  // A successful open keeps the last failure's text.
  EXPECT_EQ(p.ErrorText(), "Unknown input format: nosuchformat");

  // A forced format that does not match the data fails like any unreadable file.
  EXPECT_FALSE(p.Open(FixturePath("text.avi"), "wav"));
  ExpectClosed(p);
}

TEST_F(AVProbeTest, FailedOpenClosesThePreviousFile) {
  TAVProbe p;
  // The first open must succeed, otherwise the closed state below would prove nothing about
  // dropping the earlier file.
  ASSERT_TRUE(p.Open(FixturePath("h264_aac.mp4")));
  ASSERT_EQ(p.StreamCount(), 2);
  EXPECT_FALSE(p.Open(FixturePath("text.avi")));
  ExpectClosed(p);
  TAVFormatInfo f;
  p.GetFormatInfo(f);
  EXPECT_EQ(f.DurationUs, -1);
}

TEST_F(AVProbeTest, ReadsBeforeOpenGiveDefaultsAndLog) {
  LogCapture log;
  TAVProbe p;
  TAVFormatInfo f;
  // The fill pattern differs from both -1 and zero, so a field that GetFormatInfo does not write
  // shows up in the checks below.
  std::memset(&f, 0x55, sizeof f);
  p.GetFormatInfo(f);
  for (int64_t v : {f.StartTimeUs, f.DurationUs, f.RecordingTimestamp}) EXPECT_EQ(v, -1);
  for (int32_t v : {f.BitRate, f.Year, f.Track}) EXPECT_EQ(v, -1);
  // All 512 bytes are compared, not just the text up to the terminator, so the whole buffer has to
  // be cleared.
  for (const char* t : {f.Title, f.Author, f.Copyright, f.Comment, f.Album})
    EXPECT_EQ(std::string(t, 512), std::string(512, '\0'));
  EXPECT_EQ(std::string(f.Genre, 32), std::string(32, '\0'));

  TAVVideoInfo v;
  std::memset(&v, 0x55, sizeof v);
  p.GetVideoInfo(0, v);
  // memcmp also covers any padding bytes, so the defaults must be written over the whole struct.
  // If DefaultVideoInfo returns by value, the temporary lives until the end of this full
  // expression, which keeps its address valid for the call.
  EXPECT_EQ(std::memcmp(&v, &(const TAVVideoInfo&)DefaultVideoInfo(), sizeof v), 0);
  EXPECT_EQ(v.Height, -1);
  EXPECT_EQ(v.DisplayAspect, -1.0f);

  const auto lines = log.Own();
  ASSERT_EQ(lines.size(), 2u);
  // Reading with no file open is logged as information, whereas a wrong stream index in an open
  // file is logged as an error.
  EXPECT_EQ(lines[0], std::make_pair(int(AV_LOG_INFO), std::string("file not loaded.\n")));
  EXPECT_EQ(lines[1], std::make_pair(int(AV_LOG_INFO), std::string("file not loaded.\n")));
}

TEST_F(AVProbeTest, VideoInfoOfAWrongStreamGivesDefaultsAndLogsWhy) {
  TAVProbe p;
  struct Case {
    const char* fixture;
    int index;
    const char* line;
  };
  // The file has two streams, so 2 is the first index out of range, and index 1 is its audio
  // stream.
  for (const Case c :
       {Case{"aac.m4a", -1, "no video stream.\n"}, Case{"h264_aac.mp4", 2, "stream index #2 is invalid.\n"},
        Case{"h264_aac.mp4", 1, "stream #1 is not video stream.\n"}}) {
    ASSERT_TRUE(p.Open(FixturePath(c.fixture)));
    // The capture starts after Open, so that the single expected line comes from GetVideoInfo.
    LogCapture log;
    TAVVideoInfo v;
    p.GetVideoInfo(c.index, v);
    EXPECT_EQ(v.Width, -1) << c.line;
    EXPECT_EQ(v.FrameRateDen, -1) << c.line;
    EXPECT_EQ(v.CodecName[0], '\0') << c.line;
    const auto lines = log.Own();
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0], std::make_pair(int(AV_LOG_ERROR), std::string(c.line)));
  }
  // An explicit index of a video stream works like the first-video shortcut.
  ASSERT_TRUE(p.Open(FixturePath("h264_aac.mp4")));
  TAVVideoInfo v;
  p.GetVideoInfo(0, v);
  EXPECT_EQ(v.Width, 320);
}

TEST_F(AVProbeTest, ContainerTextFieldsComeFromTheMetadata) {
  TAVProbe p;
  ASSERT_TRUE(p.Open(FixturePath("h264_aac.mp4")));
  TAVFormatInfo f;
  p.GetFormatInfo(f);
  EXPECT_STREQ(f.Title, "Fixture Title");
  EXPECT_STREQ(f.Author, "Fixture Artist");
  EXPECT_STREQ(f.Comment, "Fixture Comment");
  EXPECT_STREQ(f.Album, "Fixture Album");
  EXPECT_STREQ(f.Genre, "Test");
  EXPECT_EQ(f.Year, 2008);
  EXPECT_EQ(f.Track, 3);
}

TEST_F(AVProbeTest, LongTextsAreCutToFitTheirFields) {
  tessivane::testing::MediaSpec s;
  s.path = tessivane::testing::TempPath("long_tags.mkv");
  s.audio_codec = "pcm_s16le";
  s.duration_s = 0.2;
  s.metadata = {{"title", std::string(600, 'T')}, {"genre", std::string(40, 'G')}, {"artist", "A"}};
  // MakeMedia returns an empty string on success and an error text otherwise.
  ASSERT_EQ(tessivane::testing::MakeMedia(s), "");
  TAVProbe p;
  ASSERT_TRUE(p.Open(s.path)) << p.ErrorText();
  TAVFormatInfo f;
  p.GetFormatInfo(f);
  // The field has 512 bytes including the terminator, so 511 of the 600 letters remain. Genre has
  // 32 bytes and keeps 31 of 40.
  EXPECT_EQ(std::string(f.Title), std::string(511, 'T'));
  EXPECT_EQ(std::string(f.Genre), std::string(31, 'G'));
  EXPECT_STREQ(f.Author, "A");
  // An open file without these tags gives 0, while -1 is what a closed probe reports.
  EXPECT_EQ(f.Year, 0);
  EXPECT_EQ(f.Track, 0);
}

TEST_F(AVProbeTest, StreamTimesInMicroseconds) {
  TAVProbe p;
  // MPEG program streams start late (the muxer's preload) and count in 1/90000 s.
  ASSERT_TRUE(p.Open(FixturePath("mpeg2_mp2.mpg")));
  TAVVideoInfo v;
  p.GetVideoInfo(-1, v);
  ASSERT_NE(v.StreamDuration, AV_NOPTS_VALUE);
  ASSERT_GT(v.StreamStartTime, 0);
  // The factor used below holds only for ticks of 1/90000 s, so the time base is asserted first.
  const AVRational tb = p.FormatContext()->streams[p.FirstVideoStream()]->time_base;
  ASSERT_EQ(tb.num, 1);
  ASSERT_EQ(tb.den, 90000);
  // One tick is 1000000 / 90000 = 100 / 9 microseconds. Integer division drops the fraction: 45000
  // ticks give 500000, and 5 ticks give 55 rather than 55.6. The probe's conversion has to round
  // the same way.
  EXPECT_EQ(v.StreamStartTimeUs, v.StreamStartTime * 100 / 9);
  EXPECT_EQ(v.StreamDurationUs, v.StreamDuration * 100 / 9);
  EXPECT_NEAR(static_cast<double>(v.StreamDurationUs), 2e6, 1e5);
}

TEST_F(AVProbeTest, UnknownStreamTimesStayMinusOneInMicroseconds) {
  TAVProbe p;
  ASSERT_TRUE(p.Open(FixturePath("raw.h264")));
  TAVVideoInfo v;
  p.GetVideoInfo(-1, v);
  EXPECT_EQ(v.StreamStartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(v.StreamStartTimeUs, -1);
  EXPECT_EQ(v.StreamDuration, AV_NOPTS_VALUE);
  EXPECT_EQ(v.StreamDurationUs, -1);
  TAVFormatInfo f;
  p.GetFormatInfo(f);
  // The container duration passes AV_NOPTS_VALUE through, unlike the stream fields in
  // microseconds, which turn an unknown time into -1. Callers have to test for both conventions.
  EXPECT_EQ(f.DurationUs, AV_NOPTS_VALUE);
}

TEST(OpenErrorText, MatchesCodesByMeaning) {
  // The '%d' and '%03d' are literal parts of the message, so the finished text must not be used as
  // a format string.
  const std::string image =
      "f: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n  for img1.jpg, img2.jpg, ..., "
      "use 'img%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
  // On Linux AVERROR(ENOENT) is -2 and AVERROR(EDOM) is -33, so there the literal rows repeat the
  // macro rows. Codes without a text of their own, including 0 and end of file, get the general
  // message.
  const std::pair<int, std::string> cases[] = {
      {AVERROR(ENOENT), "f: no such file or directory"},
      {-2, "f: no such file or directory"},
      {AVERROR(EIO), "f: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
      {AVERROR(ENOMEM), "f: memory allocation error occurred"},
      {AVERROR(EINVAL), "f: Error while parsing header"},
      {AVERROR(EDOM), image},
      {-33, image},
      {AVERROR_INVALIDDATA, "f: Unknown format"},
      {AVERROR(EILSEQ), "f: Unknown format"},
      {AVERROR(EPERM), "f: Error while opening file"},
      {AVERROR_EOF, "f: Error while opening file"},
      {0, "f: Error while opening file"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(TAVProbe::OpenErrorText("f", code), text) << code;
  // The name is inserted as it is, even when it holds a placeholder of its own.
  EXPECT_EQ(OpenErrorText("100%s.avi", AVERROR(ENOENT)), "100%s.avi: no such file or directory");
}

// A process that has loaded the libraries cannot unload them for the rest of its tests, so the
// missing-library checks run in a forked child.
TEST(AVProbeLibraries, OpenNamesTheFirstMissingLibrary) {
  // The threadsafe style starts the test binary afresh in the child instead of carrying on from a
  // plain fork, so threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Loads the first `loaded` libraries in the order codec, format, util, and expects Open to name
  // the next one. With 2, codec and format are present and the message must name LibAVUtil. The
  // exit code tells the outcome: 0 for the right message, 1 if Open returned, 2 for another
  // message, 3 if loading failed.
  auto check = [](int loaded) {
    medialib::UnloadMediaLibraries();
    std::string err;
    if (loaded >= 1 && !medialib::LoadAVCodec(err, true)) std::_Exit(3);
    if (loaded >= 2 && !medialib::LoadAVFormat(err, true)) std::_Exit(3);
    if (loaded >= 3 && !medialib::LoadAVUtil(err, true)) std::_Exit(3);
    const char* expected[] = {"LibAVCodec not loaded.", "LibAVFormat not loaded.", "LibAVUtil not loaded.",
                              "LibSwScale not loaded."};
    TAVProbe p;
    try {
      // The path does not exist, so the library check has to come before the file is looked up.
      // Otherwise Open would return false instead of throwing.
      p.Open("/nonexistent.avi");
    } catch (const std::runtime_error& e) {
      // _Exit skips destructors and exit handlers, so no cleanup runs in a process whose libraries
      // are partly unloaded.
      std::_Exit(std::string(e.what()) == expected[loaded] ? 0 : 2);
    }
    std::_Exit(1);
  };
  for (int loaded = 0; loaded < 4; ++loaded) EXPECT_EXIT(check(loaded), ::testing::ExitedWithCode(0), "") << loaded;
}

}  // namespace
}  // namespace tessivane
