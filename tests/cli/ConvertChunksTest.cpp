// convert --chunks: a video cut at key pictures, its parts encoded at once and joined, against
// the same job run whole, on sources shaped like real recordings (phone time bases of 90 kHz and
// 1/600, an AVI rate pair, a variable-rate screen recording, a file cut short). Read back from
// both: the pictures counted by decoding, the durations and first timestamps of picture and
// sound, the sound's samples; and the pictures around every joint scored against the source.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "jobs/Chunks.h"
#include "medialib/MediaLib.h"
#include "metrics/Compare.h"
#include "probe/VideoTimeline.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

std::string Fresh(const std::string& name) {
  const std::string dir = TempPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string WritePreset(const std::string& dir, const std::string& name, const std::string& container,
                        const std::string& extension, const std::string& video) {
  const std::string path = dir + "/" + name + ".json";
  std::ofstream(path) << R"({"version": 1, "name": ")" << name << R"(", "container": ")" << container
                      << R"(", "extension": ")" << extension << R"(", "video": )" << video
                      << R"(, "audio": {"encoder": "aac", "bitrate": 96000, "channels": 2}})";
  return path;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct SourceCase {
  const char* name;
  std::string (*make)(const std::string& path);
  const char* extension;
  // Pictures that keep their own uneven times: a joint goes where the source has its picture, in
  // the output's time base, which may lie up to one tick of the output's rate (1/30 s) from where
  // the whole job rounds it.
  bool variable_rate = false;
  bool damaged = false;  // the source ends before its header says: the job fails as a whole one does
};

std::string PhoneClip90k(const std::string& path) { return MakePhoneClip(path, 90000, {}, 2.5); }
std::string PhoneClip600(const std::string& path) { return MakePhoneClip(path, 600, {23, 17, 21}, 2.5); }
std::string ScreenRecording(const std::string& path) { return MakeLongerFieldClip("screen_vfr.mkv", path, 2.5); }
std::string AviRatePair(const std::string& path) { return MakeLongerFieldClip("camera_mjpeg.avi", path, 2.5); }
std::string PhoneJittered(const std::string& path) { return MakeLongerFieldClip("phone_h264_90k.mp4", path, 2.5); }
std::string CutShort(const std::string& path) {
  fs::copy_file(FixturePath("truncated.avi"), path, fs::copy_options::overwrite_existing);
  return {};
}

const SourceCase kSources[] = {
    {"phone 90 kHz", PhoneClip90k, ".mp4"},
    {"phone 1/600, uneven end", PhoneClip600, ".mp4"},
    {"phone 90 kHz, jittered with drops", PhoneJittered, ".mp4", true},
    {"screen recording, variable rate", ScreenRecording, ".mkv", true},
    {"AVI 33333/500000 MJPEG", AviRatePair, ".avi"},
    {"AVI cut short", CutShort, ".avi", false, true},
};

struct Encoder {
  const char* name;
  const char* container;
  const char* extension;
  const char* video;
};

// MPEG-4 Part 2 (no reordering) in MP4, and libx265 (reordered pictures: decoding times before
// the presentation times at every joint) in Matroska.
const Encoder kEncoders[] = {
    {"mpeg4", "mp4", "mp4", R"({"encoder": "mpeg4", "bitrate": 1500000})"},
    {"x265", "matroska", "mkv",
     R"({"encoder": "libx265", "quality": 26, "speed": "ultrafast", "options": {"x265-params": "log-level=error"}})"},
};

class ConvertChunks : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    setenv("XDG_CONFIG_HOME", TempPath("chunks_config").c_str(), 1);
  }
};

// Every source through `encoder`, whole and in three chunks.
void CheckJoinedAgainstWhole(const Encoder& encoder) {
  const std::string presets = Fresh(std::string("chunks_presets_") + encoder.name);
  {
    const std::string preset =
        WritePreset(presets, std::string("chunks-") + encoder.name, encoder.container, encoder.extension, encoder.video);
    for (const SourceCase& source_case : kSources) {
      SCOPED_TRACE(std::string(encoder.name) + ", " + source_case.name);
      const std::string base = std::string("chunks_") + encoder.name + "_" + std::to_string(&source_case - kSources);
      const std::string source = TempPath(base + "_source" + source_case.extension);
      ASSERT_EQ(source_case.make(source), "");
      const tessivane::TVideoTimeline timeline = tessivane::ReadVideoTimeline(source);
      ASSERT_EQ(timeline.Problem, "");
      const std::vector<tessivane::jobs::TChunkRange> ranges = tessivane::jobs::ChunkRanges(timeline, 3);
      ASSERT_GE(ranges.size(), 2u) << "the source has too few key pictures for the test";

      const std::string whole_dir = Fresh(base + "_whole");
      const ConvertRun whole = RunConvert({"--preset", preset, "-o", whole_dir, source}, whole_dir);
      const std::string chunked_dir = Fresh(base + "_chunked");
      const ConvertRun chunked = RunConvert({"--preset", preset, "--chunks", "3", "-o", chunked_dir, source}, chunked_dir);
      if (source_case.damaged) {
        // The whole job fails on the lost tail; so does the chunked one, with the same reason,
        // and leaves no part behind (the whole one keeps its readable piece, named so).
        EXPECT_EQ(whole.status, 1) << whole.out;
        EXPECT_EQ(chunked.status, 1) << chunked.out;
        EXPECT_NE(whole.out.find("damaged or incomplete file"), std::string::npos) << whole.out;
        EXPECT_NE(chunked.out.find("damaged or incomplete file"), std::string::npos) << chunked.out;
        EXPECT_EQ(FilesIn(chunked_dir), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(whole.status, 0) << whole.err;
      ASSERT_EQ(chunked.status, 0) << chunked.err << chunked.out;
      EXPECT_EQ(chunked.err.find("not in chunks"), std::string::npos) << chunked.err;
      // Nothing but the output is left: the parts are gone.
      EXPECT_EQ(FilesIn(chunked_dir), std::vector<std::string>{fs::path(chunked.output).filename().string()});

      const MediaFacts a = ReadBack(whole.output);
      const MediaFacts b = ReadBack(chunked.output);
      ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
      ASSERT_TRUE(a.Video() && b.Video() && a.Audio() && b.Audio());
      EXPECT_EQ(b.Video()->decode_errors, 0);
      EXPECT_EQ(b.Video()->frames_or_samples, a.Video()->frames_or_samples);
      EXPECT_NEAR(b.Video()->duration_s, a.Video()->duration_s, source_case.variable_rate ? 1.0 / 30 + 1e-3 : 1e-3);
      EXPECT_NEAR(b.Video()->start_s, a.Video()->start_s, 1e-3);
      EXPECT_NEAR(b.Audio()->start_s, a.Audio()->start_s, 1e-3);
      EXPECT_EQ(b.Audio()->frames_or_samples, a.Audio()->frames_or_samples);
      // The container's own declared duration (its longest stream's end as its muxer sums it up)
      // within one AAC frame of the 11 kHz sound.
      EXPECT_NEAR(b.duration_s, a.duration_s, 0.1);

      // No seam: each joint's pictures score against the source like the whole encode's there,
      // and no worse than the whole encode's worst picture.
      const tessivane::metrics::TCompareResult joined = tessivane::metrics::CompareFiles(chunked.output, source);
      const tessivane::metrics::TCompareResult reference = tessivane::metrics::CompareFiles(whole.output, source);
      ASSERT_EQ(joined.Error, "");
      ASSERT_EQ(reference.Error, "");
      ASSERT_EQ(joined.FrameSsim.size(), reference.FrameSsim.size());
      const double fps = a.Video()->fps > 0 ? a.Video()->fps : 25;
      for (std::size_t r = 1; r < ranges.size(); ++r) {
        const auto joint = static_cast<std::size_t>(std::llround(ranges[r].StartUs * fps / 1e6));
        for (std::size_t i = joint > 0 ? joint - 1 : 0; i <= joint + 1 && i < joined.FrameSsim.size(); ++i) {
          EXPECT_GE(joined.FrameSsim[i], reference.FrameSsim[i] - 0.02) << "joint " << r << " picture " << i;
          EXPECT_GE(joined.FrameSsim[i], reference.Ssim.Min - 0.005) << "joint " << r << " picture " << i;
        }
      }
      EXPECT_NEAR(joined.Ssim.Mean, reference.Ssim.Mean, 0.01);
    }
  }
}

TEST_F(ConvertChunks, JoinedOutputMatchesTheWholeEncodeFrameForFrameMpeg4) { CheckJoinedAgainstWhole(kEncoders[0]); }
TEST_F(ConvertChunks, JoinedOutputMatchesTheWholeEncodeFrameForFrameX265) { CheckJoinedAgainstWhole(kEncoders[1]); }

TEST_F(ConvertChunks, AutoLeavesEncodersThatScaleAndShortSourcesWhole) {
  const std::string presets = Fresh("chunks_auto_presets");
  const std::string preset = WritePreset(presets, "chunks-x264", "mp4", "mp4",
                                         R"({"encoder": "libx264", "quality": 30, "speed": "ultrafast"})");
  const std::string hevc = WritePreset(presets, "chunks-x265", "mp4", "mp4",
                                       R"({"encoder": "libx265", "quality": 30, "speed": "ultrafast"})");
  for (const std::string& p : {preset, hevc}) {
    const std::string out = Fresh("chunks_auto_out");
    const ConvertRun run = RunConvert({"--preset", p, "--chunks", "auto", "-o", out, FixturePath("h264_aac.mp4")}, out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("not in chunks"), std::string::npos) << run.err;  // auto says nothing
    EXPECT_EQ(FilesIn(out).size(), 1u);
  }
  // Asked for, a job that copies its video is not cut, and says why.
  const std::string copy = WritePreset(presets, "chunks-copy", "matroska", "mkv", R"({"encoder": "copy"})");
  const std::string out = Fresh("chunks_copy_out");
  const ConvertRun run = RunConvert({"--preset", copy, "--chunks", "2", "-o", out, FixturePath("h264_aac.mp4")}, out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("not in chunks: the job does not encode video"), std::string::npos) << run.err;
}

TEST_F(ConvertChunks, AStopAbortsTheJobAndLeavesNoPartBehind) {
  const std::string presets = Fresh("chunks_stop_presets");
  const std::string preset = WritePreset(presets, "chunks-slow", "matroska", "mkv",
                                         R"({"encoder": "libx265", "quality": 20, "speed": "medium",
                                             "options": {"x265-params": "log-level=error"}})");
  MediaSpec spec;
  spec.path = TempPath("chunks_stop_source.mp4");
  spec.video_codec = "libx264";
  spec.width = 640;
  spec.height = 480;
  spec.audio_codec = "aac";
  spec.duration_s = 8;
  ASSERT_EQ(MakeMedia(spec), "");
  const std::string out = Fresh("chunks_stop_out");
  CliProcess p({"convert", "--preset", preset, "--chunks", "3", "--json", "-o", out, spec.path}, out + "/../chunks_stop.out",
               out + "/../chunks_stop.err");
  for (int i = 0; i < 6000 && p.Running() && p.Out().find("\"progress\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(p.Out().find("\"progress\""), std::string::npos) << p.Err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 130) << p.Err();
  EXPECT_NE(p.Out().find("\"abort\""), std::string::npos) << p.Out();
  // Neither the parts (hidden or kept as readable pieces) nor a joined file.
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{});
}

TEST(ConvertChunksUsage, RefusesBadCountsAndTwoPasses) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--chunks", "0"}, {"--chunks", "many"}, {"--chunks", "2", "--target-size", "10M"}}) {
    const std::string out = Fresh("chunks_usage");
    std::vector<std::string> full = {"--preset", "hevc-mkv", "-o", out};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(FixturePath("h264_aac.mp4"));
    const ConvertRun run = RunConvert(full, out);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--chunks"), std::string::npos) << run.err;
  }
}

}  // namespace
