// Sources shaped like real recordings through the engine: what the encoders are given for the
// values those files carry (rates, formats, ranges, sizes, layouts, rotation, several tracks),
// checked by reading the outputs back.
#include <gtest/gtest.h>

#include <cmath>

#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FieldFixturePath;
using testing::MediaFacts;
using testing::ReadBack;
using testing::TempPath;

// Runs whole conversion jobs on fixture files and judges them by what the written files decode to.
// Each test fills a Task with an input, an output and ordered name/value options, hands it to
// RunTask, and stops early if the Outcome reports failure, since the later checks read the output.
// Stream facts come from ReadBack. Pictures are compared by mean pixel difference, and sound by
// the share of power ToneShare finds at known frequencies.
class FieldSources : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The log level is global to the libraries, so it
  // holds for all tests here; the engine's own lines are still collected in Outcome::log, which
  // AdjustedRateIsLoggedOnce relies on.
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

// Power of one frequency in one channel of interleaved samples (Goertzel), relative to the
// channel's whole power: about 0.5 for a pure tone of that frequency, near 0 when absent.
double ToneShare(const std::vector<int16_t>& samples, int channels, int channel, int rate, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, energy = 0;
  size_t n = 0;
  // Starts at the wanted channel and steps over whole sample groups, so n counts that channel's
  // samples alone. For channel 1 of stereo the indexes are 1, 3, 5 and so on.
  for (size_t i = channel; i < samples.size(); i += channels, ++n) {
    const double x = samples[i] / 32768.0;
    const double s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += x * x;
  }
  // An empty or silent channel gives 0 instead of 0/0. A check that a tone is absent therefore
  // passes on silence too, and needs a check beside it that another tone is present.
  if (n == 0 || energy == 0) return 0;
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  // Dividing by the count and the energy makes the result independent of length and loudness. A
  // steady tone of amplitude A gives a power near (A * n / 2)^2 and an energy near n * A^2 / 2, so
  // the quotient comes out near 1; two equally strong tones give near 0.5 each.
  return 2 * power / (static_cast<double>(n) * energy);
}

TEST_F(FieldSources, FrameRatesTheEncoderRefusesBecomeOnesItTakes) {
  struct Case {
    const char* source;
    std::vector<std::pair<std::string, std::string>> options;
    double fps;
  };
  const Case cases[] = {
      // 33333/500000 (15.0003 fps): MPEG-4 takes no time base denominator above 65535.
      {"camera_mjpeg.avi", {{"vcodec", "mpeg4"}}, 15.0},
      // A phone's odd rate asked for explicitly is snapped to the standard rate it stands for.
      {"phone_h264_90k.mp4", {{"vcodec", "mpeg4"}, {"r", "90000/2999"}}, 30.0},
      // MPEG-1 knows only the eight rates of its standard: 15 fps is not among them.
      {"camera_mjpeg.avi", {{"vcodec", "mpeg1video"}}, 23.976},
      {"film_23976.mkv", {{"vcodec", "libx264"}}, 23.976},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(n));
    Task task;
    task.input = FieldFixturePath(c.source);
    // One source occurs twice in the table, so the case number keeps the output names apart. The
    // container is chosen from options[0], so vcodec has to stay the first option of every case.
    task.output = TempPath("rate" + std::to_string(n++) + (c.options[0].second == "mpeg1video" ? ".mpg" : ".mp4"));
    task.outputOptions = c.options;
    task.outputOptions.push_back({"an", ""});
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts f = ReadBack(task.output);
    ASSERT_NE(f.Video(), nullptr);
    // The tolerance is just tight enough for the second case: 90000/2999 is 30.01000, which misses
    // 30.0 by slightly more than 0.01, so an unsnapped rate fails. The first case's 15.00015 would
    // pass either way; there the proof is that the job runs at all.
    EXPECT_NEAR(f.Video()->fps, c.fps, 0.01);
    EXPECT_EQ(f.Video()->decode_errors, 0);
    // The source's length is kept: a changed rate repeats or drops pictures.
    EXPECT_NEAR(f.Video()->duration_s, 1.0, 0.1);
  }
}

TEST_F(FieldSources, AdjustedRateIsLoggedOnce) {
  Task task;
  task.input = FieldFixturePath("camera_mjpeg.avi");
  task.output = TempPath("rate_logged.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"an", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int lines = 0;
  // Each comparison adds 0 or 1, so this counts matching lines. The text holds the rate, which is
  // the inverse of the file's 33333/500000 time base.
  for (const auto& [level, text] : outcome.log) lines += text.find("Frame rate 500000/33333") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(FieldSources, FullRangeJpegIsConvertedToTheLimitedRange) {
  const std::string source = FieldFixturePath("camera_mjpeg.avi");
  Task task;
  task.input = source;
  task.output = TempPath("range.avi");
  // The low quantiser keeps coding errors small, so the differences measured below come from the
  // range conversion and not from compression.
  task.outputOptions = {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int sw = 0, sh = 0, ow = 0, oh = 0;
  const auto in = testing::DecodeFrameGray(source, 5, &sw, &sh);
  const auto out = testing::DecodeFrameGray(task.output, 5, &ow, &oh);
  ASSERT_EQ(sw, ow);
  ASSERT_EQ(sh, oh);
  // Two failed decodes would leave all four sizes at 0 and pass the comparisons above, so the
  // picture itself is checked as well.
  ASSERT_FALSE(in.empty());
  // Full-range luma y is y * 219 / 255 + 16 in the limited range.
  std::vector<uint8_t> limited(in.size());
  // Maps 0 to 16, 128 to 126 and 255 to 235, so the result fits a byte for any input.
  for (size_t i = 0; i < in.size(); ++i) limited[i] = static_cast<uint8_t>(std::lrint(in[i] * 219.0 / 255.0 + 16));
  EXPECT_LT(testing::MeanAbsDiff(out, limited), 3.0);
  // Converted and unconverted luma agree near 113 and drift apart towards black (by 16) and white
  // (by 20). This check shows that the picture has enough dark or bright area for the check above
  // to tell the two apart.
  EXPECT_GT(testing::MeanAbsDiff(out, in), 4.5);  // taken as it is, the picture would be too dark/bright
}

TEST_F(FieldSources, SizesAreRoundedToWhatTheEncoderTakes) {
  struct Case {
    const char* source;
    std::vector<std::pair<std::string, std::string>> options;
    const char* ext;
    int width, height;
  };
  // Odd sizes go down to the next even one, because 4:2:0 halves the chroma in both directions.
  // H.263 sizes go up to a standard picture instead: 320x240 becomes 352x288 and 160x120 becomes
  // 176x144.
  const Case cases[] = {
      {"odd_size.avi", {{"vcodec", "libx264"}}, ".mp4", 320, 240},  // 321x241 for 4:2:0
      {"odd_size.avi", {{"vcodec", "wmv2"}}, ".wmv", 320, 240},
      {"phone_h264_90k.mp4", {{"vcodec", "h263"}, {"s", "320x240"}}, ".3gp", 352, 288},  // H.263's CIF
      {"phone_h264_90k.mp4", {{"vcodec", "h263"}, {"s", "160x120"}}, ".3gp", 176, 144},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(n));
    Task task;
    task.input = FieldFixturePath(c.source);
    task.output = TempPath("size" + std::to_string(n++) + c.ext);
    task.outputOptions = c.options;
    task.outputOptions.push_back({"an", ""});
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts f = ReadBack(task.output);
    ASSERT_NE(f.Video(), nullptr);
    EXPECT_EQ(f.Video()->width, c.width);
    EXPECT_EQ(f.Video()->height, c.height);
    EXPECT_EQ(f.Video()->decode_errors, 0);
  }
}

TEST_F(FieldSources, PortraitPhoneClipComesOutUprightAndIsNotTurnedAgain) {
  const std::string source = FieldFixturePath("phone_portrait.mp4");
  Task task;
  task.input = source;
  task.output = TempPath("upright.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int sw = 0, sh = 0, ow = 0, oh = 0;
  const auto in = testing::DecodeFrameGray(source, 3, &sw, &sh);
  const auto out = testing::DecodeFrameGray(task.output, 3, &ow, &oh);
  // The source decodes in its stored orientation, 320x180, without its rotation applied; the
  // mapping below depends on that.
  ASSERT_EQ(sw, 320);
  ASSERT_EQ(sh, 180);
  ASSERT_EQ(ow, 180);
  ASSERT_EQ(oh, 320);
  // The stored picture turned clockwise: stored (x, y) is shown at (sh - 1 - y, x).
  std::vector<uint8_t> turned(in.size()), wrong(in.size());
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      // Rows of the turned picture are sh wide. Stored (0, 0) lands at index 179, the top right
      // corner, while the wrong turn puts it at row 319, column 0, the bottom left.
      turned[static_cast<size_t>(x) * sh + (sh - 1 - y)] = in[static_cast<size_t>(y) * sw + x];
      wrong[static_cast<size_t>(sw - 1 - x) * sh + y] = in[static_cast<size_t>(y) * sw + x];
    }
  EXPECT_LT(testing::MeanAbsDiff(out, turned), 4.0);
  // A turn the other way also gives 180x320, so the size checks cannot catch it. This shows that
  // the picture is asymmetric enough for the comparison above to do so.
  EXPECT_GT(testing::MeanAbsDiff(out, wrong), 10.0);
  // The output carries no rotation of its own, so players do not turn it a second time.
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, task.output.c_str(), nullptr, nullptr), 0);
  const InputFormatContextPtr input(ic);
  size_t size = 0;
  // Stream 0 is the video, as the job left the sound out. A null result means the stream has no
  // display matrix.
  EXPECT_EQ(ff::av_stream_get_side_data(ic->streams[0], AV_PKT_DATA_DISPLAYMATRIX, &size), nullptr);
}

TEST_F(FieldSources, EveryQuarterTurnIsUndone) {
  for (const int rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const std::string source = TempPath("turned" + std::to_string(rotation) + ".mp4");
    // The helper returns an error text, empty on success. The clip has to exist before the task
    // opens it.
    ASSERT_EQ(testing::MakeTurnedClip(source, rotation), "");
    Task task;
    task.input = source;
    task.output = TempPath("turned" + std::to_string(rotation) + ".avi");
    task.outputOptions = {{"vcodec", "mpeg4"}, {"qscale", "2"}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    int sw = 0, sh = 0, ow = 0, oh = 0;
    const auto in = testing::DecodeFrameGray(source, 2, &sw, &sh);
    const auto out = testing::DecodeFrameGray(task.output, 2, &ow, &oh);
    ASSERT_FALSE(in.empty());
    const bool quarter = rotation != 180;
    // These have to stop the test on failure, because ow is the row width used to index shown
    // below. A half turn keeps the size, so only the pixel comparison can detect a missing one.
    ASSERT_EQ(ow, quarter ? sh : sw);
    ASSERT_EQ(oh, quarter ? sw : sh);
    // Where stored pixel (x, y) is shown, turned clockwise.
    std::vector<uint8_t> shown(in.size());
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        int tx = x, ty = y;
        if (rotation == 90) tx = sh - 1 - y, ty = x;
        if (rotation == 180) tx = sw - 1 - x, ty = sh - 1 - y;
        if (rotation == 270) tx = y, ty = sw - 1 - x;
        // For stored (0, 0) the target is the top right corner at 90, the bottom right at 180 and
        // the bottom left at 270.
        shown[static_cast<size_t>(ty) * ow + tx] = in[static_cast<size_t>(y) * sw + x];
      }
    EXPECT_LT(testing::MeanAbsDiff(out, shown), 4.0);
  }
}

TEST_F(FieldSources, SurroundIsMixedDownWithCentreAndSurroundsAndMonoIsDuplicated) {
  // Channel c of the generated tones has 440 * (c + 1) Hz; the AAC 5.1 order is FL FR FC LFE
  // BL BR (7.1: ... SL SR after the back pair).
  struct Case {
    const char* source;
    std::vector<double> left, right, neither;
  };
  // The centre, channel 2 at 1320 Hz, is expected on both sides. The back left, channel 4 at 2200
  // Hz, belongs to the left only and the back right, channel 5 at 2640 Hz, to the right only. The
  // LFE's 1760 Hz is not checked.
  const Case cases[] = {
      {"surround_51.mp4", {440, 1320, 2200}, {880, 1320, 2640}, {}},
      {"film_23976.mkv", {440, 1320}, {880, 1320}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Task task;
    task.input = FieldFixturePath(c.source);
    task.output = TempPath(std::string(c.source) + ".wav");
    task.outputOptions = {{"acodec", "pcm_s16le"}, {"ac", "2"}, {"ar", "48000"}, {"vn", ""}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    int rate = 0, channels = 0;
    const auto samples = testing::DecodeAudioS16(task.output, &rate, &channels);
    ASSERT_EQ(channels, 2);
    // The threshold asks only that a channel is clearly present and does not fix the mixing gains:
    // tones mixed at 1, 0.7 and 0.7 would have shares near 0.5, 0.25 and 0.25.
    for (double hz : c.left) EXPECT_GT(ToneShare(samples, 2, 0, rate, hz), 0.02) << hz << " Hz on the left";
    for (double hz : c.right) EXPECT_GT(ToneShare(samples, 2, 1, rate, hz), 0.02) << hz << " Hz on the right";
    EXPECT_LT(ToneShare(samples, 2, 0, rate, 2640), 0.005) << "the right surround on the left";
  }

  Task mono;
  mono.input = FieldFixturePath("mono_11025_u8.wav");
  mono.output = TempPath("mono_to_stereo.wav");
  mono.outputOptions = {{"acodec", "pcm_s16le"}, {"ac", "2"}, {"ar", "44100"}};
  const Outcome outcome = RunTask(mono);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int rate = 0, channels = 0, sourceRate = 0, sourceChannels = 0;
  const auto stereo = testing::DecodeAudioS16(mono.output, &rate, &channels);
  const auto original = testing::DecodeAudioS16(mono.input, &sourceRate, &sourceChannels);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(rate, 44100);
  std::vector<int16_t> left, right;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    left.push_back(stereo[i]);
    right.push_back(stereo[i + 1]);
  }
  // Exact equality is meant: both sides have to be the same signal, sample for sample.
  EXPECT_EQ(left, right);
  // Going from 11025 to 44100 Hz gives about four times as many samples, so levels are compared
  // instead of samples. The 5% margin rules out a copy lowered to 0.7 of its level.
  EXPECT_NEAR(testing::Rms(left), testing::Rms(original), 0.05 * testing::Rms(original));
}

TEST_F(FieldSources, TheDefaultAudioTrackIsConverted) {
  Task task;
  task.input = FieldFixturePath("two_audio.mkv");
  task.output = TempPath("default_track.wav");
  // Neither ar nor ac is given, so the output's rate and channel count reveal which track was
  // taken.
  task.outputOptions = {{"acodec", "pcm_s16le"}, {"vn", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int rate = 0, channels = 0;
  const auto samples = testing::DecodeAudioS16(task.output, &rate, &channels);
  // The second track (44100 Hz stereo, 440 Hz) is the default one; the first is 22050 Hz mono 1000 Hz.
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_GT(ToneShare(samples, channels, 0, rate, 440), 0.3);
  EXPECT_LT(ToneShare(samples, channels, 0, rate, 1000), 0.01);
}

TEST_F(FieldSources, TracksAndStreamsRealFilesCarryEndNoJob) {
  struct Case {
    const char* source;
    const char* ext;
    std::vector<std::pair<std::string, std::string>> options;
    int video;  // 1: a video stream, 0: none, -1: either (a declared stream without frames)
  };
  // Palette.mov has no sound, so its case names no audio encoder. The cover picture in
  // song_cover.mp3 must not become a video stream even though a video encoder is named.
  const Case cases[] = {
      {"timecode.mov", ".mp4", {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}}, 1},
      {"song_cover.mp3", ".mp4", {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}}, 0},
      {"empty_video.mkv", ".mp4", {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}}, -1},
      {"deep_422_10bit.mkv", ".mp4", {{"vcodec", "libx264"}, {"acodec", "libfaac"}}, 1},
      {"palette.mov", ".avi", {{"vcodec", "mpeg4"}}, 1},
      {"screen_rgb.mov", ".wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Task task;
    task.input = FieldFixturePath(c.source);
    task.output = TempPath(std::string("streams_") + c.source + c.ext);
    task.outputOptions = c.options;
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts f = ReadBack(task.output);
    ASSERT_TRUE(f.ok) << f.error;
    for (const auto& s : f.streams) EXPECT_EQ(s.decode_errors, 0) << s.kind;
    if (c.video >= 0) {
      EXPECT_EQ(f.Video() != nullptr, c.video == 1);
    }
    // Guards the cases marked -1, and any output whose streams were all lost: at least one stream
    // has to remain.
    ASSERT_NE(f.Audio() != nullptr || f.Video() != nullptr, false);
  }
}

TEST_F(FieldSources, ASourceWithoutSoundIntoAnAudioFormatNamesWhatItLacks) {
  for (const char* source : {"no_audio.mpg", "palette.mov"}) {
    Task task;
    task.input = FieldFixturePath(source);
    task.output = TempPath(std::string(source) + ".mp3");
    task.outputOptions = {{"acodec", "libmp3lame"}, {"vn", ""}};
    const Outcome outcome = RunTask(task);
    // The job is refused while it is being opened, before any conversion starts. The message gives
    // the bare file name, although the task's input is the fixture's path.
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(outcome.error, std::string(source) + " has no audio stream");
  }
}

}  // namespace
}  // namespace tessivane::transcodetest
