// Every shipped preset on sources shaped like the recordings people convert: a 720p camera MOV
// (H.264, PCM, a timecode track, a picture turned upside down), a phone's upright clip (a
// landscape picture with a quarter turn in its display matrix), a screen recording with irregular picture
// times, an Xvid AVI with AC-3 sound, and the real Debian samples when they were fetched. Each
// output is read back (codec, profile, bit depth, tag, size, length, the MP4/M4A index at the
// front) and played to its end by another stack (GStreamer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "PresetOutputs.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

// One shipped preset and what its output must be.
struct PresetCase {
  const char* preset;
  const char* extension;
  const char* video;  // "" no video; "copy" the source's codec
  int profile;        // of the video (-99 not checked)
  int bits;           // of the video's pixel format
  const char* tag;    // "" not checked
  const char* audio;  // "copy" the source's codec
  bool index_first;   // MP4 / M4A: the moov box before the mdat box
  std::vector<std::string> extra;  // the fastest speed where the encoder has one (short sources)
};

const std::vector<PresetCase>& ShippedCases() {
  static const std::vector<PresetCase> cases = {
      // libx264 writes the lowest profile its tools need, at most the preset's: at ultrafast
      // (no CABAC, no 8x8 transform) that is Constrained Baseline, so these run at their own speed.
      {"H.264 MP4 1080p", ".mp4", "h264", FF_PROFILE_H264_HIGH, 8, "avc1", "aac", true, {}},
      {"H.264 MP4 Phone 720p", ".mp4", "h264", FF_PROFILE_H264_HIGH, 8, "avc1", "aac", true, {}},
      {"HEVC MP4", ".mp4", "hevc", FF_PROFILE_HEVC_MAIN, 8, "hvc1", "aac", true, {"--speed", "ultrafast"}},
      {"HEVC MP4 10-bit", ".mp4", "hevc", FF_PROFILE_HEVC_MAIN_10, 10, "hvc1", "aac", true, {"--speed", "ultrafast"}},
      {"HEVC MKV", ".mkv", "hevc", FF_PROFILE_HEVC_MAIN, 8, "", "opus", false, {"--speed", "ultrafast"}},
      {"AV1 MP4", ".mp4", "av1", FF_PROFILE_AV1_MAIN, 8, "av01", "aac", true, {"--speed", "12"}},
      {"AV1 MKV", ".mkv", "av1", FF_PROFILE_AV1_MAIN, 8, "", "opus", false, {"--speed", "12"}},
      {"VP9 WebM", ".webm", "vp9", FF_PROFILE_VP9_0, 8, "", "opus", false, {"--speed", "8"}},
      {"MKV Remux", ".mkv", "copy", -99, 0, "", "copy", false, {}},
      {"FLAC", ".flac", "", -99, 0, "", "flac", false, {}},
      {"Opus", ".opus", "", -99, 0, "", "opus", false, {}},
      {"ALAC M4A", ".m4a", "", -99, 0, "", "alac", true, {}},
      {"AAC M4A 256k", ".m4a", "", -99, 0, "", "aac", true, {}},
      {"MP3 V0", ".mp3", "", -99, 0, "", "mp3", false, {}},
      {"MP3 320k", ".mp3", "", -99, 0, "", "mp3", false, {}},
  };
  return cases;
}

std::string FreshFolder(const std::string& name) {
  const std::string folder = TempPath(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}


std::string OutputIn(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) return e.path().string();
  return "";
}

// Checks the output of `c` made from `source`, then plays it with GStreamer. `said`: what the
// command printed.
void CheckOutput(const PresetCase& c, const std::string& source, const std::string& output, const std::string& said) {
  SCOPED_TRACE(std::string(c.preset) + " -> " + output);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(fs::path(output).extension().string(), c.extension);
  const MediaFacts in = ReadBack(source);
  const MediaFacts out = ReadBack(output);
  ASSERT_TRUE(in.ok) << in.error;
  ASSERT_TRUE(out.ok) << out.error;
  const StreamLook src_video = LookAt(source, AVMEDIA_TYPE_VIDEO);
  const StreamLook video = LookAt(output, AVMEDIA_TYPE_VIDEO);
  if (*c.video && in.Video()) {
    ASSERT_TRUE(video.found);
    ASSERT_NE(out.Video(), nullptr);
    const StreamFacts& iv = *in.Video();
    const StreamFacts& ov = *out.Video();
    if (std::string(c.video) == "copy") {
      EXPECT_EQ(video.codec, src_video.codec);
      EXPECT_EQ(video.width, src_video.width);
      EXPECT_EQ(video.height, src_video.height);
      // A copied stream keeps its display matrix where the container can hold one (QuickTime's
      // family); where not (Matroska), the loss is said.
      if (video.rotation != src_video.rotation) {
        EXPECT_EQ(video.rotation, 0);
        EXPECT_NE(said.find("shown turned by " + std::to_string(src_video.rotation) + " degrees"), std::string::npos)
            << said;
      }
    } else {
      EXPECT_EQ(video.codec, c.video);
      if (c.profile != -99) {
        EXPECT_EQ(video.profile, c.profile);
      }
      EXPECT_EQ(video.bits, c.bits);
      if (*c.tag) {
        EXPECT_EQ(video.tag, c.tag);
      }
      // Every source here fits every preset's largest size: the size is kept, even sides
      // (an odd side loses its last line). A picture stored turned is turned upright: the size
      // and aspect are the picture's as shown, and no display matrix is left.
      const bool turned = src_video.rotation % 180 == 90;
      EXPECT_EQ(video.rotation, 0);
      EXPECT_EQ(video.width, (turned ? iv.height : iv.width) & ~1);
      EXPECT_EQ(video.height, (turned ? iv.width : iv.height) & ~1);
      const double sar_in = src_video.sar.num > 0 ? av_q2d(src_video.sar) : 1.0;
      const double sar_out = video.sar.num > 0 ? av_q2d(video.sar) : 1.0;
      const double shown_aspect = iv.width * sar_in / iv.height;
      EXPECT_NEAR(video.width * sar_out / video.height, turned ? 1.0 / shown_aspect : shown_aspect, 0.02);
    }
    EXPECT_EQ(ov.decode_errors, 0);
    EXPECT_NEAR(ov.duration_s, iv.duration_s, 0.1);
    // No source is faster than a preset's cap: every picture kept, none doubled (the screen
    // recording's still stretches stay gaps).
    EXPECT_EQ(ov.frames_or_samples, iv.frames_or_samples);
  } else {
    EXPECT_FALSE(video.found) << "a video stream from a preset without video or a source without one";
  }
  const StreamLook audio = LookAt(output, AVMEDIA_TYPE_AUDIO);
  if (in.Audio()) {
    ASSERT_TRUE(audio.found);
    EXPECT_EQ(audio.codec, std::string(c.audio) == "copy" ? LookAt(source, AVMEDIA_TYPE_AUDIO).codec : c.audio);
    ASSERT_NE(out.Audio(), nullptr);
    EXPECT_EQ(out.Audio()->decode_errors, 0);
    EXPECT_NEAR(out.Audio()->duration_s, in.Audio()->duration_s, 0.1);
  }
  if (c.index_first) {
    const int64_t moov = TopBox(output, "moov"), mdat = TopBox(output, "mdat");
    ASSERT_GE(moov, 0);
    ASSERT_GE(mdat, 0);
    EXPECT_LT(moov, mdat);
  }
  // Every decoder the outputs need is installed with the test dependencies (gstreamer1.0-libav:
  // H.264, HEVC, AC-3, ALAC; -plugins-bad: AV1 through libaom; -good/-base: VP9, Opus, FLAC,
  // Vorbis, the demuxers), so a refusal is a fault of the file.
  EXPECT_EQ(OtherPlayerRefusal(output), "");
}

struct Run {
  const PresetCase* c;
  std::string dir;
  std::unique_ptr<CliProcess> process;
};

// Runs every shipped preset that fits `source` (presets that write video need a source with
// video; the others take the sound of any source), a few at once, and checks each output.
void RunEveryPreset(const std::string& source, const std::string& label) {
  setenv("XDG_CONFIG_HOME", FreshFolder("recordings_config").c_str(), 1);  // no user presets
  const MediaFacts in = ReadBack(source);
  ASSERT_TRUE(in.ok) << in.error;
  std::vector<Run> running;
  auto finish = [&](Run& r) {
    const int status = r.process->Wait();
    SCOPED_TRACE(std::string(r.c->preset) + " on " + source);
    ASSERT_EQ(status, 0) << r.process->Out() << r.process->Err();
    CheckOutput(*r.c, source, OutputIn(r.dir + "/out"), r.process->Out() + r.process->Err());
  };
  int n = 0;
  for (const PresetCase& c : ShippedCases()) {
    if (*c.video && !in.Video()) continue;
    if (!*c.video && !in.Audio()) continue;
    if (running.size() == 3) {
      finish(running.front());
      running.erase(running.begin());
    }
    Run r{&c, FreshFolder("recordings_" + label + "_" + std::to_string(n++)), nullptr};
    fs::create_directories(r.dir + "/out");
    std::vector<std::string> args = {"convert", "--preset", c.preset, "-o", r.dir + "/out", "--threads", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(source);
    r.process = std::make_unique<CliProcess>(args, r.dir + "/stdout", r.dir + "/stderr");
    running.push_back(std::move(r));
  }
  for (auto& r : running) finish(r);
}

class PresetsOnRecordings : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { RequireLibraries(); }
};

TEST_P(PresetsOnRecordings, EveryShippedPresetWritesWhatItSaysAndPlays) {
  RunEveryPreset(FieldFixturePath(GetParam()), fs::path(GetParam()).stem().string());
}

INSTANTIATE_TEST_SUITE_P(Shapes, PresetsOnRecordings,
                         ::testing::Values("camera_720p.mov", "phone_portrait.mp4", "screen_vfr.mkv", "xvid_ac3.avi"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST(PresetsOnRealSamples, EveryShippedPresetWritesWhatItSaysAndPlays) {
  RequireLibraries();
  const std::vector<std::string> samples = RealSamplePaths();
  if (samples.empty()) GTEST_SKIP() << "no real samples in " << RealSamplesFolder() << " (scripts/fetch-samples.sh)";
  int n = 0;
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    RunEveryPreset(sample, "real" + std::to_string(n++));
  }
}

// The samples' shapes the test above relies on: the shipped shapes reach every kind of preset.
TEST(PresetsOnRecordings, TheShapesAreWhatTheirNamesSay) {
  RequireLibraries();
  const StreamLook camera = LookAt(FieldFixturePath("camera_720p.mov"), AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(camera.codec, "h264");
  EXPECT_EQ(camera.width, 1280);
  EXPECT_EQ(camera.height, 720);
  EXPECT_EQ(LookAt(FieldFixturePath("camera_720p.mov"), AVMEDIA_TYPE_AUDIO).codec, "pcm_s16le");
  const StreamLook xvid = LookAt(FieldFixturePath("xvid_ac3.avi"), AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(xvid.codec, "mpeg4");
  EXPECT_EQ(xvid.tag, "XVID");
  EXPECT_EQ(LookAt(FieldFixturePath("xvid_ac3.avi"), AVMEDIA_TYPE_AUDIO).codec, "ac3");
  // The screen recording: far fewer pictures than its nominal 30 a second, at uneven steps.
  const MediaFacts screen = ReadBack(FieldFixturePath("screen_vfr.mkv"));
  ASSERT_TRUE(screen.ok) << screen.error;
  ASSERT_NE(screen.Video(), nullptr);
  EXPECT_EQ(screen.Video()->frames_or_samples, 15);
}

}  // namespace
