// The pipelined run against the serial one: for the same job both must write the same bytes and
// report the same progress values (a report after every pass of the packet loop), the same
// counters, the same hook calls and the same log lines, in the same order. Sources include the
// field corpus's odd rates (a phone's jittered 90 kHz clock, the AVI pair 33333/500000, 1001-based
// rates) where the video sync drops and duplicates pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/RunStages.h"
#include "engine/ThreadPolicy.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FieldFixturePath;
using testing::FixturePath;
using testing::TempPath;

// Everything a run shows outside: the file, the reports (frame, output time, quality, bit rate,
// size, expected length; the frame rate is wall-clock time and left out), the hook calls, the
// counters and the log.
struct Observed {
  bool ran = false;
  bool finished = false;
  std::string error;
  std::string bytes;
  std::vector<std::tuple<int, int, float, float, int64_t, int>> reports;
  std::vector<std::pair<int, int64_t>> hookCalls;
  std::vector<std::pair<int, std::string>> log;
  int dupFrames = 0;
  int dropFrames = 0;
  int64_t videoBytes = 0;
  int64_t audioBytes = 0;
  int passes = 0;
  bool reportedElsewhere = false;  // a report came on another thread than the run's
  int stageThreads = 0;            // stage threads alive during the reports, at most
};

struct Job {
  const char* name;
  std::string source;
  const char* extension;
  Options options;
  bool customHook = false;  // a custom hook that paints a bar into every picture
  int stopAtPass = 0;       // > 0: stop asked for at this pass of the loop
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

Observed RunJob(const Job& job, int pipeline, int cores = 0) {
  Observed seen;
  CountingEngine engine;
  engine.ResetForTask();
  engine.ThreadCores = cores;
  engine.OnLog = [&seen](TCustomFFmpeg&, int level, const std::string& text) { seen.log.emplace_back(level, text); };
  const std::thread::id runThread = std::this_thread::get_id();
  engine.OnProgress = [&seen, runThread](TCustomFFmpeg&, int frame, int, int durationMs, float quality, float bitRate,
                                         int64_t size, int totalMs) {
    seen.reports.emplace_back(frame, durationMs, quality, bitRate, size, totalMs);
    if (std::this_thread::get_id() != runThread) seen.reportedElsewhere = true;
    seen.stageThreads = std::max(seen.stageThreads, LiveStageThreads());
  };
  if (job.customHook) {
    engine.OnCustomHook = [&seen](TCustomFFmpeg&, THookBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                  bool&) {
      seen.hookCalls.emplace_back(frameNumber, pts);
      for (int row = 0; row < bitmap.Height / 4; ++row)
        for (int x = 0; x < bitmap.Width * 3; ++x) bitmap.ScanLine(row)[x] = static_cast<uint8_t>(frameNumber * 7);
      update = true;
    };
  }
  const std::string output = TempPath(std::string(job.name) + (pipeline ? "_pipelined" : "_serial") +
                                      std::to_string(pipeline) + job.extension);
  if (!engine.OpenInputFile(job.source)) {
    seen.error = "input: " + engine.LastErrorText;
    return seen;
  }
  try {
    for (const auto& [name, value] : job.options) engine.SetOption(name, value);
    engine.SetOption("pipeline", std::to_string(pipeline));
  } catch (const std::exception& e) {
    seen.error = e.what();
    return seen;
  }
  if (!engine.OpenOutputFile(output)) {
    seen.error = "output: " + engine.LastErrorText;
    return seen;
  }
  engine.v = 3;                 // the sync's drop and duplicate lines too (the libraries' level stays)
  engine.stop.IntervalUs = -1;  // a report after every pass
  if (job.stopAtPass > 0)
    engine.onPass = [&job](CountingEngine& e) {
      if (e.passes == job.stopAtPass) e.stop.Stop = true;
    };
  try {
    engine.Transcode();
    seen.ran = true;
  } catch (const std::exception& e) {
    seen.error = e.what();
  }
  // Whichever way the run ended, its stage threads ended with it.
  EXPECT_EQ(LiveStageThreads(), 0);
  seen.finished = engine.Finished;
  seen.dupFrames = engine.LastRun.Totals.DupFrames;
  seen.dropFrames = engine.LastRun.Totals.DropFrames;
  seen.videoBytes = engine.LastRun.Totals.VideoSize;
  seen.audioBytes = engine.LastRun.Totals.AudioSize;
  seen.passes = engine.passes;
  engine.CloseOpenCodecs();
  engine.FreeResources();
  std::ifstream file(output, std::ios::binary);
  seen.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return seen;
}

std::string Describe(const std::vector<std::pair<int, std::string>>& log) {
  std::ostringstream text;
  for (const auto& [level, line] : log) text << level << ": " << line << "\n";
  return text.str();
}

class PipelineEquivalence : public ::testing::TestWithParam<Job> {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

// Both layouts of the pipelined run: three stage threads, and the picture and sound steps on the
// reading thread (one stage thread, the writer's).
TEST_P(PipelineEquivalence, SameBytesReportsCountersHooksAndLog) {
  const Job& job = GetParam();
  const Observed serial = RunJob(job, kSerialRun);
  ASSERT_TRUE(serial.ran) << serial.error;
  EXPECT_FALSE(serial.reportedElsewhere);
  EXPECT_EQ(serial.stageThreads, 0);
  ASSERT_GT(serial.bytes.size(), 1000u);
  EXPECT_GT(serial.reports.size(), 3u);
  if (job.customHook) {
    EXPECT_FALSE(serial.hookCalls.empty());
  }
  if (job.stopAtPass > 0) {
    EXPECT_FALSE(serial.finished);
  }
  // An encoded sound gets the sound encoding thread besides.
  const bool copied = std::any_of(job.options.begin(), job.options.end(),
                                  [](const auto& o) { return o.first == "acodec" && o.second == "copy"; });
  const int sound = serial.audioBytes > 0 && !copied ? 1 : 0;
  for (const auto& [layout, stageThreads] :
       {std::pair{kPipelinedThreeStages, 2 + sound}, std::pair{kPipelinedStepsWithReader, 1 + sound}}) {
    SCOPED_TRACE(layout == kPipelinedThreeStages ? "three stages" : "steps on the reading thread");
    const Observed pipelined = RunJob(job, layout);
    ASSERT_TRUE(pipelined.ran) << pipelined.error;
    EXPECT_EQ(pipelined.finished, serial.finished);
    // The pipelined run really ran its stages: its reports come from the writer stage's thread.
    EXPECT_TRUE(pipelined.reportedElsewhere);
    EXPECT_EQ(pipelined.stageThreads, stageThreads);
    EXPECT_EQ(pipelined.bytes.size(), serial.bytes.size());
    EXPECT_TRUE(pipelined.bytes == serial.bytes) << "the outputs differ";
    EXPECT_EQ(pipelined.reports, serial.reports);
    EXPECT_EQ(pipelined.hookCalls, serial.hookCalls);
    EXPECT_EQ(pipelined.dupFrames, serial.dupFrames);
    EXPECT_EQ(pipelined.dropFrames, serial.dropFrames);
    EXPECT_EQ(pipelined.videoBytes, serial.videoBytes);
    EXPECT_EQ(pipelined.audioBytes, serial.audioBytes);
    EXPECT_EQ(pipelined.passes, serial.passes);
    EXPECT_EQ(pipelined.log, serial.log) << "serial:\n"
                                         << Describe(serial.log) << "pipelined:\n"
                                         << Describe(pipelined.log);
  }
}

std::vector<Job> Jobs() {
  const Options iphone = {{"vcodec", "mpeg4"}, {"s", "480x320"}, {"b", "1200000"}, {"acodec", "libfaac"},
                          {"ab", "80000"},     {"ar", "44100"},  {"ac", "2"}};
  return {
      {"iphone_shape", FixturePath("h264_aac.mp4"), ".mp4", iphone},
      // crop, pad, volume and MP3 into AVI
      {"crop_pad_volume",
       FixturePath("mpeg4_mp3.avi"),
       ".avi",
       {{"vcodec", "mpeg4"},
        {"croptop", "16"},
        {"cropbottom", "16"},
        {"padleft", "16"},
        {"padright", "16"},
        {"vol", "512"},
        {"acodec", "libmp3lame"}}},
      // a phone's jittered 90 kHz clock with dropped frames: the sync duplicates; libx264
      {"phone_90k_x264",
       FieldFixturePath("phone_h264_90k.mp4"),
       ".mp4",
       {{"vcodec", "libx264"}, {"r", "25"}, {"acodec", "libfaac"}, {"async", "1"}}},
      // the AVI pair 33333/500000 with u8 PCM at 11024 Hz, resampled; sync drops at 10 fps
      {"camera_avi_rate",
       FieldFixturePath("camera_mjpeg.avi"),
       ".mp4",
       {{"vcodec", "mpeg4"}, {"r", "10"}, {"acodec", "libfaac"}, {"ar", "44100"}}},
      // 24000/1001 with 7.1 sound mixed down, into WMV
      {"film_71_wmv",
       FieldFixturePath("film_23976.mkv"),
       ".wmv",
       {{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"ac", "2"}}},
      // a picture turned a quarter, at 29.97 into 3GP
      {"portrait_3gp",
       FieldFixturePath("phone_portrait.mp4"),
       ".3gp",
       {{"vcodec", "h263"}, {"s", "176x144"}, {"acodec", "libopencore_amrnb"}, {"ar", "8000"}, {"ac", "1"}}},
      // a copied video stream beside an encoded sound: the muxer's input order
      {"copy_video", FixturePath("mpeg4_aac.mov"), ".mp4", {{"vcodec", "copy"}, {"acodec", "libfaac"}}},
      // Matroska writes a random segment id unless told to be bit-exact
      {"subtitles",
       FixturePath("subtitles.mkv"),
       ".mkv",
       {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}, {"fflags", "+bitexact"}}},
      {"audio_only", FixturePath("aac.m4a"), ".mp3", {{"acodec", "libmp3lame"}, {"ab", "128000"}}},
      {"deinterlace_hook", FixturePath("interlaced.mkv"), ".avi", {{"vcodec", "mpeg4"}, {"deinterlace", ""}}, true},
      {"stopped", FixturePath("h264_aac.mp4"), ".mp4", iphone, false, 30},
  };
}

// A write that fails in the writer stage while the reader is ahead: the run ends with the
// writer's message, the reports and log lines end where the serial run's end, and the file holds
// the same bytes.
TEST_F(PipelineEquivalence, AFailureOfTheWriterEndsTheRunAsInTheSerialRun) {
  const Job job{"full_disk",
                FixturePath("h264_aac.mp4"),
                ".avi",
                {{"vcodec", "mpeg4"}, {"b", "2000000"}, {"acodec", "pcm_s16le"}}};
  for (const int layout : {kPipelinedThreeStages, kPipelinedStepsWithReader}) {
    SCOPED_TRACE(layout);
    Observed serial, pipelined;
    {
      FileSizeLimit full(60000);
      serial = RunJob(job, kSerialRun);
      pipelined = RunJob(job, layout);
    }
    EXPECT_FALSE(serial.ran);
    EXPECT_EQ(serial.error.rfind("av_interleaved_write_frame(): ", 0), 0u) << serial.error;
    EXPECT_FALSE(pipelined.ran);
    std::string message = pipelined.error;  // it names its own file
    const std::string own = "_pipelined" + std::to_string(layout) + ".avi";
    const size_t name = message.find(own);
    if (name != std::string::npos) message.replace(name, own.size(), "_serial0.avi");
    EXPECT_EQ(message, serial.error);
    EXPECT_EQ(pipelined.reports, serial.reports);
    EXPECT_EQ(pipelined.log, serial.log) << "serial:\n"
                                         << Describe(serial.log) << "pipelined:\n"
                                         << Describe(pipelined.log);
    EXPECT_GT(serial.bytes.size(), 0u);
    EXPECT_TRUE(pipelined.bytes == serial.bytes);
    EXPECT_TRUE(pipelined.reportedElsewhere);
  }
}

// Left to the job, the picture and sound steps get a thread of their own whatever the sizes, and
// an encoded sound the sound encoding thread; a copied sound needs none.
TEST_F(PipelineEquivalence, TheJobChoosesItsStageThreads) {
  const struct {
    const char* name;
    std::string source;
    const char* extension;
    Options options;
    int stageThreads;
  } cases[] = {
      {"smaller",
       FieldFixturePath("phone_h264_90k.mp4"),
       ".avi",
       {{"vcodec", "mpeg4"}, {"s", "160x120"}, {"an", ""}},
       2},
      {"same_size", FieldFixturePath("phone_h264_90k.mp4"), ".avi", {{"vcodec", "mpeg4"}, {"an", ""}}, 2},
      {"larger",
       FieldFixturePath("phone_h264_90k.mp4"),
       ".avi",
       {{"vcodec", "mpeg4"}, {"s", "480x320"}, {"an", ""}},
       2},
      {"with_sound",
       FixturePath("h264_aac.mp4"),
       ".mp4",
       {{"vcodec", "mpeg4"}, {"s", "160x120"}, {"acodec", "libfaac"}},
       3},
      {"sound_copied", FixturePath("h264_aac.mp4"), ".mp4", {{"vcodec", "mpeg4"}, {"acodec", "copy"}}, 2},
      {"sound_only", FixturePath("aac.m4a"), ".mp3", {{"acodec", "libmp3lame"}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed pipelined = RunJob({c.name, c.source, c.extension, c.options}, kPipelinedRun);
    ASSERT_TRUE(pipelined.ran) << pipelined.error;
    EXPECT_EQ(pipelined.stageThreads, c.stageThreads);
  }
}

// By default a job is pipelined while its share of the cores holds the pipelined run's threads,
// and serial when the jobs running at once fill the cores.
TEST_F(PipelineEquivalence, ByDefaultTheJobsShareOfTheCoresChoosesTheRun) {
  const Job job{"by_cores", FieldFixturePath("phone_h264_90k.mp4"), ".avi", {{"vcodec", "mpeg4"}, {"an", ""}}};
  const struct {
    int cores;
    int stageThreads;
  } cases[] = {{1, 0}, {kPipelinedRunThreads - 1, 0}, {kPipelinedRunThreads, 2}, {16, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cores);
    const Observed seen = RunJob(job, kPipelinedWhenCoresAllow, c.cores);
    ASSERT_TRUE(seen.ran) << seen.error;
    EXPECT_EQ(seen.stageThreads, c.stageThreads);
    EXPECT_EQ(seen.reportedElsewhere, c.stageThreads > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, PipelineEquivalence, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivane::transcodetest
