// Each container and codec family the presets use: convert a fixture with the options the presets
// produce and read the output back (streams, codecs, geometry, rates, durations, start, decoding).
#include <gtest/gtest.h>

#include <cmath>

#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::ReadBack;
using testing::TempPath;

// One row of the table: what to convert, how, and what the output must read back as. Sound-only
// rows leave width, height and fps at 0, which is harmless because those fields are compared only
// when videoCodec is non-empty.
struct PresetCase {
  const char* name;
  const char* fixture;
  const char* extension;
  Options options;
  // Expected read-back; an empty video codec means "no video stream".
  const char* videoCodec;
  int width, height;
  // No row passes a frame rate option, so this is the source's own rate, expected to survive the
  // conversion.
  double fps;
  // The codec as read back, not the encoder asked for: libfaac gives aac, libmp3lame gives mp3,
  // libamr_nb gives amr_nb.
  const char* audioCodec;
  int sampleRate, channels;
  // Used as a tolerance for duration and start. PCM has no encoder frame, so its rows put in a
  // flat 0.03 s.
  double audioFrameSeconds;  // one encoder frame
  // What the codec itself adds or hides at the ends (LAME's encoder delay and padding in a
  // container without gapless information, the WMA decoder's one-frame lag).
  double codecSlackSeconds = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PresetCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

Options Video(const char* codec, const char* size, const char* bitrate) {
  return {{"vcodec", codec}, {"s", size}, {"b", bitrate}};
}
Options Audio(const char* codec, const char* bitrate, const char* rate, const char* channels) {
  return {{"acodec", codec}, {"ab", bitrate}, {"ar", rate}, {"ac", channels}};
}
// Takes the first list by value so that it can be extended and returned; the options of b follow
// those of a in their original order.
Options Join(Options a, const Options& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each name becomes part of both the test name and the output file name, so it must be unique and
// hold only letters, digits and underscores.
const PresetCase kCases[] = {
    {"iPhone_mp4_mpeg4_aac", "mpeg4_mp3.avi", ".mp4",
     Join(Video("mpeg4", "480x320", "1200000"), Audio("libfaac", "80000", "44100", "2")), "mpeg4", 480, 320, 25, "aac",
     44100, 2, 1024.0 / 44100},
    {"mp4_libx264_aac", "h264_aac.mp4", ".mp4",
     Join(Video("libx264", "320x240", "600000"), Audio("libfaac", "128000", "48000", "2")), "h264", 320, 240, 25, "aac",
     48000, 2, 1024.0 / 48000},
    {"3gp_mpeg4_amrnb", "h264_aac.mp4", ".3gp",
     Join(Video("mpeg4", "176x144", "200000"), Audio("libamr_nb", "12200", "8000", "1")), "mpeg4", 176, 144, 25,
     "amr_nb", 8000, 1, 160.0 / 8000},
    {"3gp_h263_amrnb", "mpeg4_mp3.avi", ".3gp",
     Join(Video("h263", "176x144", "200000"), Audio("libamr_nb", "12200", "8000", "1")), "h263", 176, 144, 25, "amr_nb",
     8000, 1, 160.0 / 8000},
    {"3g2_h263_amrnb", "h264_aac.mp4", ".3g2",
     Join(Video("h263", "176x144", "200000"), Audio("libamr_nb", "12200", "8000", "1")), "h263", 176, 144, 25, "amr_nb",
     8000, 1, 160.0 / 8000},
    {"3gp_libx264_amrnb", "mpeg4_aac.mov", ".3gp",
     Join(Video("libx264", "176x144", "200000"), Audio("libamr_nb", "12200", "8000", "1")), "h264", 176, 144, 25,
     "amr_nb", 8000, 1, 160.0 / 8000},
    {"avi_mpeg4_mp3", "h264_aac.mp4", ".avi",
     Join(Video("mpeg4", "320x240", "800000"), Audio("libmp3lame", "128000", "44100", "2")), "mpeg4", 320, 240, 25,
     "mp3", 44100, 2, 1152.0 / 44100, (1105.0 + 1152.0) / 44100},
    {"avi_libxvid_mp2", "h264_aac.mp4", ".avi",
     Join(Video("libxvid", "320x240", "800000"), Audio("mp2", "128000", "44100", "2")), "mpeg4", 320, 240, 25, "mp2",
     44100, 2, 1152.0 / 44100},
    {"avi_libx264_ac3", "mpeg4_mp3.avi", ".avi",
     Join(Video("libx264", "320x240", "800000"), Audio("ac3", "128000", "48000", "2")), "h264", 320, 240, 25, "ac3",
     48000, 2, 1536.0 / 48000},
    {"avi_mpeg4_pcm", "h264_ac3.mkv", ".avi",
     Join(Video("mpeg4", "320x240", "800000"), Audio("pcm_s16le", "0", "44100", "2")), "mpeg4", 320, 240, 25,
     "pcm_s16le", 44100, 2, 0.03},
    {"mov_mpeg4_aac", "mpeg4_mp3.avi", ".mov",
     Join(Video("mpeg4", "320x240", "800000"), Audio("libfaac", "128000", "44100", "2")), "mpeg4", 320, 240, 25, "aac",
     44100, 2, 1024.0 / 44100},
    {"wmv_wmv2_wmav2", "h264_aac.mp4", ".wmv",
     Join(Video("wmv2", "320x240", "800000"), Audio("wmav2", "128000", "44100", "2")), "wmv2", 320, 240, 25, "wmav2",
     44100, 2, 2048.0 / 44100, 2048.0 / 44100},
    {"aac_audio_only", "h264_aac.mp4", ".aac", Join({{"vn", "1"}}, Audio("libfaac", "128000", "44100", "2")), "", 0, 0,
     0, "aac", 44100, 2, 1024.0 / 44100},
    {"m4a_audio_only", "pcm_s16le.wav", ".m4a", Audio("libfaac", "128000", "44100", "2"), "", 0, 0, 0, "aac", 44100, 2,
     1024.0 / 44100},
    {"mp3_from_mono_8k", "mono_8000.wav", ".mp3", Audio("libmp3lame", "128000", "44100", "2"), "", 0, 0, 0, "mp3",
     44100, 2, 1152.0 / 44100, (1105.0 + 1152.0) / 44100},
    {"wav_from_51_48k", "aac_51_48k.mp4", ".wav", Audio("pcm_s16le", "0", "22050", "1"), "", 0, 0, 0, "pcm_s16le",
     22050, 1, 0.03},
};

class PresetConversion : public ::testing::TestWithParam<PresetCase> {
 protected:
  // Runs once before the first case of the suite, not once per case.
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    // The level is global to the library, so it stays quiet for whatever runs later in the same
    // process.
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

TEST_P(PresetConversion, OutputReadsBackAsAsked) {
  const PresetCase& c = GetParam();
  const std::string source = FixturePath(c.fixture);
  // The fixture is measured too, because the durations below are compared with what it really
  // holds and not with constants. It therefore needs a sound stream, and a picture stream as well
  // for rows that expect video.
  const testing::MediaFacts in = ReadBack(source);
  ASSERT_TRUE(in.ok) << in.error;

  Task task;
  task.input = source;
  // No row sets a format option, so the extension is what tells the containers apart.
  task.output = TempPath(std::string("preset_") + c.name + c.extension);
  task.outputOptions = c.options;
  const Outcome outcome = RunTask(task);
  // Opening and running are fatal checks, since without them there is no output worth reading
  // back.
  ASSERT_TRUE(outcome.opened) << outcome.error;
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.finished);

  const testing::MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  const bool wantVideo = c.videoCodec[0] != 0;
  // An exact count also catches an extra stream: aac_audio_only starts from a source with pictures
  // and must end with one stream because of vn.
  ASSERT_EQ(out.streams.size(), wantVideo ? 2u : 1u);
  const testing::StreamFacts* video = out.Video();
  const testing::StreamFacts* audio = out.Audio();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, c.audioCodec);
  EXPECT_EQ(audio->sample_rate, c.sampleRate);
  EXPECT_EQ(audio->channels, c.channels);
  EXPECT_EQ(audio->decode_errors, 0);
  const double sourceDuration = in.Audio()->duration_s;
  // Encoders work in whole frames, so the length may differ by one frame plus the codec's slack,
  // with 1 ms for rounding. For AAC at 44100 Hz that is 0.0232 + 0.001 = 0.0242 s; for MP3 it is
  // 0.0261 + 0.0512 + 0.001 = 0.0783 s.
  EXPECT_NEAR(audio->duration_s, sourceDuration, c.audioFrameSeconds + c.codecSlackSeconds + 1e-3)
      << "audio samples " << audio->frames_or_samples;

  if (wantVideo) {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, c.videoCodec);
    EXPECT_EQ(video->width, c.width);
    EXPECT_EQ(video->height, c.height);
    EXPECT_NEAR(video->fps, c.fps, 0.01);
    EXPECT_EQ(video->decode_errors, 0);
    const double frame = FrameSeconds(c.fps);
    // One picture may be gained or lost at the ends: 0.04 s at 25 fps, plus 1 ms.
    EXPECT_NEAR(video->duration_s, in.Video()->duration_s, frame + 1e-3) << "frames " << video->frames_or_samples;
    // Audio and video start together.
    EXPECT_NEAR(video->start_s, audio->start_s, frame + c.audioFrameSeconds);
  } else {
    EXPECT_EQ(video, nullptr);
  }
}

// The generator returns the row's name as the test suffix, so a failure or a filter shows
// wmv_wmv2_wmav2 instead of an index.
INSTANTIATE_TEST_SUITE_P(Presets, PresetConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivane::transcodetest
