// What a run does with the options that shape it: stream copy, limits (t, ss, vframes, shortest),
// sync (async, vsync), picture geometry (crop, pad, scale), volume, two passes, reports and
// statistics. Every output is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::MediaFacts;
using testing::ReadBack;
using testing::TempPath;

class RunBehaviour : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }

  // Converts and reads back; fails the test when the run does not end normally.
  static MediaFacts Convert(const std::string& fixture, const std::string& output, const Options& outputOptions,
                            const Options& inputOptions = {}, Outcome* outcomeOut = nullptr) {
    Task task;
    task.input = FixturePath(fixture);
    task.inputOptions = inputOptions;
    task.output = TempPath(output);
    task.outputOptions = outputOptions;
    const Outcome outcome = RunTask(task);
    EXPECT_TRUE(outcome.ran) << outcome.error;
    EXPECT_TRUE(outcome.finished);
    if (outcomeOut) *outcomeOut = outcome;
    return ReadBack(task.output);
  }
};

TEST_F(RunBehaviour, StreamCopyKeepsEveryPacket) {
  const MediaFacts in = ReadBack(FixturePath("h264_aac.mp4"));
  const MediaFacts out = Convert("h264_aac.mp4", "copy.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}});
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_NE(out.Video(), nullptr);
  ASSERT_NE(out.Audio(), nullptr);
  EXPECT_EQ(out.Video()->codec, "h264");
  EXPECT_EQ(out.Audio()->codec, "aac");
  EXPECT_EQ(out.Video()->frames_or_samples, in.Video()->frames_or_samples);
  // AAC priming is signalled differently by each container: at most one frame apart.
  EXPECT_NEAR(out.Audio()->frames_or_samples, in.Audio()->frames_or_samples, 1024);
  EXPECT_EQ(out.Video()->width, 320);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  EXPECT_EQ(out.Audio()->decode_errors, 0);
  EXPECT_NEAR(out.Video()->start_s, out.Audio()->start_s, 0.05);
}

// The reported output time of a copied video stream is the time written, whatever its time base.
TEST_F(RunBehaviour, StreamCopyReportsTheTimeWritten) {
  for (const char* output : {"copy_time.mkv", "copy_time.mp4"}) {
    SCOPED_TRACE(output);
    Task task;
    task.input = FixturePath("h264_aac.mp4");
    task.output = TempPath(output);
    task.outputOptions = {{"vcodec", "copy"}, {"an", "1"}};
    const Outcome outcome = RunTask(task, true);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    const MediaFacts out = ReadBack(task.output);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(outcome.lastProgressFrame, out.Video()->frames_or_samples);
    EXPECT_NEAR(outcome.lastProgressDurationMs, out.Video()->duration_s * 1000, 1000 * FrameSeconds(25) + 1);
  }
}

TEST_F(RunBehaviour, StreamCopyStopsAtTheRecordingTime) {
  const MediaFacts out = Convert("mpeg4_mp3.avi", "copy_t.avi", {{"t", "1"}, {"vcodec", "copy"}, {"acodec", "copy"}});
  ASSERT_TRUE(out.ok) << out.error;
  // Packets before 1 s are copied; a picture held back for reordering may fall on either side.
  EXPECT_NEAR(out.Video()->frames_or_samples, 25, 1);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  EXPECT_NEAR(out.Audio()->duration_s, 1.0, 2 * 1152.0 / 44100);
}

TEST_F(RunBehaviour, StreamCopyIntoAnotherContainerResetsForeignTags) {
  // The MP4 tag avc1 means nothing in AVI; the video must still be H.264 that decodes.
  const MediaFacts in = ReadBack(FixturePath("h264_aac.mp4"));
  const MediaFacts out = Convert("h264_aac.mp4", "copy_tag.avi", {{"vcodec", "copy"}, {"acodec", "libmp3lame"}});
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_NE(out.Video(), nullptr);
  EXPECT_EQ(out.Video()->codec, "h264");
  EXPECT_EQ(out.Video()->frames_or_samples, in.Video()->frames_or_samples);
  EXPECT_EQ(out.Video()->decode_errors, 0);
}

TEST_F(RunBehaviour, StreamCopyStartsAtTheFirstKeyFrame) {
  // Starting 1 s in lands the demuxer on a non-key frame area; the copy still decodes from its
  // first packet on.
  const std::string source = TempPath("gop10.mp4");
  testing::MediaSpec spec;
  spec.path = source;
  spec.video_codec = "mpeg4";
  spec.duration_s = 2.0;
  spec.video_options = {{"g", "10"}};
  ASSERT_EQ(testing::MakeMedia(spec), "");
  Task task;
  task.input = source;
  task.inputOptions = {{"itsoffset", "0"}};
  task.output = TempPath("copy_key.avi");
  task.outputOptions = {{"vcodec", "copy"}};
  task.beforeRun = [](TCustomFFmpeg& engine) {
    // Skip the first packets by hand: the demuxer's first packets are read and thrown away.
    PacketPtr packet = PacketPtr::Alloc();
    for (int i = 0; i < 3; ++i) ff::av_read_frame(engine.Files.InputFiles[0].get(), packet.get()), ff::av_packet_unref(packet.get());
  };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  // 50 frames, 3 skipped, then up to the next key frame (frame 10) dropped: 40 remain.
  EXPECT_EQ(out.Video()->frames_or_samples, 40);
  EXPECT_EQ(out.Video()->decode_errors, 0);
}

// A copy of the video of `source` into NUT in which every packet from the `from`-th on is `jumpS`
// seconds later.
std::string WithTimestampJump(const std::string& source, const std::string& name, int from, int jumpS) {
  const std::string path = TempPath(name);
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return "";
  const InputFormatContextPtr input(ic);
  AVFormatContext* oc = nullptr;
  ff::avformat_alloc_output_context2(&oc, nullptr, "nut", path.c_str());
  const OutputFormatContextPtr output(oc);
  bool ok = oc && ff::avformat_find_stream_info(ic, nullptr) >= 0;
  AVStream* out = ok ? ff::avformat_new_stream(oc, nullptr) : nullptr;
  ok = out && ff::avcodec_parameters_copy(out->codecpar, ic->streams[0]->codecpar) >= 0 &&
       ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  if (ok) {
    out->time_base = ic->streams[0]->time_base;
    ok = ff::avformat_write_header(oc, nullptr) >= 0;
  }
  PacketPtr packet = PacketPtr::Alloc();
  int seen = 0;
  while (ok && ff::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == 0) {
      const int64_t jump = seen++ >= from ? ff::av_rescale_q(jumpS, AVRational{1, 1}, ic->streams[0]->time_base) : 0;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += jump;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += jump;
      ff::av_packet_rescale_ts(packet.get(), ic->streams[0]->time_base, out->time_base);
      ok = ff::av_interleaved_write_frame(oc, packet.get()) >= 0;
    }
    ff::av_packet_unref(packet.get());
  }
  if (ok) ok = ff::av_write_trailer(oc) >= 0;
  return ok ? path : "";
}

// A jump of 20 s in the middle of a stream is taken out again (beyond the 10 s threshold); with
// copyts it stays and the gap is filled with repeated frames.
TEST_F(RunBehaviour, TimestampDiscontinuityIsCorrectedUnlessCopyts) {
  const std::string jumped = WithTimestampJump(FixturePath("mpeg4_video.avi"), "jump.nut", 25, 20);
  ASSERT_FALSE(jumped.empty());
  struct Case {
    Options input;
    bool corrected;
  };
  for (const Case& c : {Case{{}, true}, Case{{{"copyts", "1"}}, false}}) {
    SCOPED_TRACE(c.corrected ? "corrected" : "copyts");
    Task task;
    task.input = jumped;
    task.inputOptions = c.input;
    task.inputOptions.push_back({"v", "3"});
    task.output = TempPath("from_jump.avi");
    task.outputOptions = {{"vcodec", "mpeg4"}};
    const Outcome outcome = RunTask(task);
    ff::av_log_set_level(AV_LOG_QUIET);  // "v" also sets the libraries' level
    ASSERT_TRUE(outcome.ran) << outcome.error;
    EXPECT_EQ(outcome.Logged("timestamp discontinuity 200"), c.corrected);
    const MediaFacts out = ReadBack(task.output);
    ASSERT_TRUE(out.ok) << out.error;
    if (c.corrected)
      EXPECT_EQ(out.Video()->frames_or_samples, 50);
    else
      EXPECT_GT(out.Video()->frames_or_samples, 50 + 19 * 25);
  }
}

// An all-RTP run logs its session description after the headers (one line); a file output none.
TEST_F(RunBehaviour, SessionDescriptionOnlyForRtpOutputs) {
  struct Case {
    std::string output;
    const char* format;
    bool sdp;
  };
  for (const Case& c : {Case{"rtp://127.0.0.1:45982", "rtp", true}, Case{TempPath("not_rtp.avi"), "avi", false}}) {
    SCOPED_TRACE(c.output);
    Task task;
    task.input = FixturePath("mpeg4_video.avi");
    task.output = c.output;
    task.outputOptions = {{"f", c.format}, {"vcodec", "mpeg4"}, {"vframes", "5"}};
    const Outcome outcome = RunTask(task);
    ASSERT_TRUE(outcome.ran) << outcome.error;
    int lines = 0;
    std::string text;
    for (const auto& line : outcome.log)
      if (line.second.rfind("SDP: ", 0) == 0) ++lines, text = line.second;
    EXPECT_EQ(lines, c.sdp ? 1 : 0);
    if (c.sdp) {
      EXPECT_NE(text.find("v=0"), std::string::npos);
      EXPECT_NE(text.find("c=IN IP4 127.0.0.1"), std::string::npos);
      EXPECT_NE(text.find("m=video 45982 RTP/AVP"), std::string::npos);
      EXPECT_EQ(text.find_last_not_of(" \t\r\n"), text.size() - 1);  // trimmed
    }
  }
}

// Key frames of stream 0 of a file, by packet index.
std::vector<int> KeyFrames(const std::string& path) {
  std::vector<int> keys;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return keys;
  const InputFormatContextPtr input(ic);
  PacketPtr packet = PacketPtr::Alloc();
  int n = 0;
  while (ff::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == 0) {
      if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(n);
      ++n;
    }
    ff::av_packet_unref(packet.get());
  }
  return keys;
}

// With me_threshold the encoder takes the decoded pictures' types; without, it chooses its own.
TEST_F(RunBehaviour, MotionThresholdKeepsTheSourcePictureTypes) {
  const std::vector<int> source = KeyFrames(FixturePath("mpeg4_video.avi"));
  ASSERT_GT(source.size(), 1u);
  for (const char* threshold : {"0", "1"}) {
    SCOPED_TRACE(threshold);
    const std::string output = std::string("me_threshold_") + threshold + ".avi";
    Convert("mpeg4_video.avi", output, {{"vcodec", "mpeg4"}, {"g", "300"}, {"me_threshold", threshold}});
    const std::vector<int> keys = KeyFrames(TempPath(output));
    if (threshold[0] == '0')
      EXPECT_EQ(keys, std::vector<int>{0});
    else
      EXPECT_EQ(keys, source);
  }
}

TEST_F(RunBehaviour, RecordingTimeLimitsBothStreams) {
  const MediaFacts out =
      Convert("h264_aac.mp4", "t1.mp4", {{"t", "1"}, {"vcodec", "mpeg4"}, {"acodec", "libfaac"}, {"ar", "44100"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_NEAR(out.Video()->duration_s, 1.0, 0.04 + 1e-3);
  EXPECT_NEAR(out.Audio()->duration_s, 1.0, 2 * 1024.0 / 44100);
}

TEST_F(RunBehaviour, StartTimeSkipsTheBeginning) {
  const MediaFacts out =
      Convert("h264_aac.mp4", "ss1.mp4", {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}}, {{"ss", "1"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_NEAR(out.Video()->duration_s, 1.0, 0.04 + 1e-3);
  EXPECT_NEAR(out.Video()->start_s, 0.0, 0.04 + 1e-3);
  EXPECT_NEAR(out.Audio()->duration_s, 1.0, 2 * 1024.0 / 44100);
  // The first output picture is the source's picture at 1.0 s (frame 25), not the first.
  int w = 0, h = 0, sw = 0, sh = 0;
  const auto first = testing::DecodeFrameGray(TempPath("ss1.mp4"), 0, &w, &h);
  const auto at25 = testing::DecodeFrameGray(FixturePath("h264_aac.mp4"), 25, &sw, &sh);
  const auto at0 = testing::DecodeFrameGray(FixturePath("h264_aac.mp4"), 0, &sw, &sh);
  EXPECT_LT(testing::MeanAbsDiff(first, at25), testing::MeanAbsDiff(first, at0));
}

TEST_F(RunBehaviour, VideoFrameLimitEndsTheRun) {
  const MediaFacts out = Convert("h264_aac.mp4", "vframes.mp4", {{"vframes", "10"}, {"vcodec", "mpeg4"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.Video()->frames_or_samples, 10);
  EXPECT_EQ(out.Video()->decode_errors, 0);
}

TEST_F(RunBehaviour, FileSizeLimitEndsTheRunWithAPlayableFile) {
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = TempPath("fs.avi");
  task.outputOptions = {{"fs", "40000"}, {"vcodec", "mpeg4"}, {"b", "2000000"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.finished);
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_LT(out.Video()->frames_or_samples, 50);
  EXPECT_GT(out.Video()->frames_or_samples, 0);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  // The limit is checked between packets: the file ends within a few packets past it.
  EXPECT_GT(std::filesystem::file_size(task.output), 40000u);
  EXPECT_LT(std::filesystem::file_size(task.output), 80000u);
}

TEST_F(RunBehaviour, ShortestEndsWithTheShortestInput) {
  testing::MediaSpec audio;
  audio.path = TempPath("short_audio.wav");
  audio.audio_codec = "pcm_s16le";
  audio.duration_s = 1.0;
  ASSERT_EQ(testing::MakeMedia(audio), "");
  const auto run = [&](bool shortest) {
    CountingEngine engine;
    engine.ResetForTask();
    EXPECT_TRUE(engine.OpenInputFile(FixturePath("mpeg4_video.avi"))) << engine.LastErrorText;
    EXPECT_TRUE(engine.OpenInputFile(audio.path)) << engine.LastErrorText;
    const std::string output = TempPath(shortest ? "shortest_on.avi" : "shortest_off.avi");
    engine.SetOption("vcodec", "mpeg4");
    engine.SetOption("acodec", "pcm_s16le");
    if (shortest) engine.SetOption("shortest", "");
    EXPECT_TRUE(engine.OpenOutputFile(output)) << engine.LastErrorText;
    EXPECT_NO_THROW(engine.Transcode());
    engine.CloseOpenCodecs();
    engine.FreeResources();
    return ReadBack(output);
  };
  const MediaFacts on = run(true);
  const MediaFacts off = run(false);
  ASSERT_TRUE(on.ok && off.ok);
  EXPECT_NEAR(off.Video()->duration_s, 2.0, 0.04 + 1e-3);
  // The audio input ends after 1 s: the video stops there too (within a few frames of reading ahead).
  EXPECT_LT(on.Video()->duration_s, 1.3);
  EXPECT_GT(on.Video()->duration_s, 0.9);
  EXPECT_EQ(on.Video()->decode_errors, 0);
}

class AudioSync : public RunBehaviour, public ::testing::WithParamInterface<const char*> {};

// async 1 pads or drops only; 100 also stretches the resampler for small drifts. Both must put the
// late start into the samples.
TEST_P(AudioSync, PadsALateStartingStream) {
  testing::MediaSpec spec;
  spec.path = TempPath("late_audio.mp4");
  spec.video_codec = "mpeg4";
  spec.audio_codec = "aac";
  spec.duration_s = 2.0;
  spec.audio_start_s = 0.5;
  ASSERT_EQ(testing::MakeMedia(spec), "");

  Task task;
  task.input = spec.path;
  task.output = TempPath(std::string("late_audio_async") + GetParam() + ".avi");
  task.outputOptions = {{"async", GetParam()}, {"vcodec", "mpeg4"}, {"acodec", "pcm_s16le"}, {"ar", "44100"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  int rate = 0, channels = 0;
  const std::vector<int16_t> samples = testing::DecodeAudioS16(task.output, &rate, &channels);
  ASSERT_EQ(rate, 44100);
  ASSERT_EQ(channels, 2);
  // AVI audio has no timestamps: the half second of silence must be in the samples themselves.
  const auto window = [&](double from, double to) {
    const size_t a = static_cast<size_t>(from * rate) * channels, b = static_cast<size_t>(to * rate) * channels;
    return std::vector<int16_t>(samples.begin() + static_cast<ptrdiff_t>(a),
                                samples.begin() + static_cast<ptrdiff_t>(std::min(b, samples.size())));
  };
  ASSERT_GT(samples.size(), static_cast<size_t>(1.5 * rate * channels));
  EXPECT_LT(testing::Rms(window(0.0, 0.45)), 50.0);
  EXPECT_GT(testing::Rms(window(0.6, 1.4)), 3000.0);
  const MediaFacts out = ReadBack(task.output);
  EXPECT_NEAR(out.Audio()->duration_s, out.Video()->duration_s, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Methods, AudioSync, ::testing::Values("1", "100"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("async") + info.param;
                         });

TEST_F(RunBehaviour, RateEmulationAndInputSyncStillConvertEverything) {
  testing::MediaSpec spec;
  spec.path = TempPath("short_clip.avi");
  spec.video_codec = "mpeg4";
  spec.audio_codec = "pcm_s16le";
  spec.duration_s = 0.4;
  ASSERT_EQ(testing::MakeMedia(spec), "");
  Task task;
  task.input = spec.path;
  task.inputOptions = {{"re", ""}};
  task.output = TempPath("paced.avi");
  task.outputOptions = {{"isync", ""}, {"vcodec", "mpeg4"}, {"acodec", "pcm_s16le"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.Video()->frames_or_samples, 10);
  EXPECT_NEAR(out.Audio()->duration_s, 0.4, 0.03);
}

struct VsyncCase {
  const char* vsync;
  const char* rate;
  int64_t frames;
};

class VideoSync : public RunBehaviour, public ::testing::WithParamInterface<VsyncCase> {};

TEST_P(VideoSync, FrameCountFollowsTheMethod) {
  const VsyncCase& c = GetParam();
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = TempPath(std::string("vsync_") + c.vsync + "_" + c.rate + ".avi");
  task.outputOptions = {{"vsync", c.vsync}, {"r", c.rate}, {"vcodec", "mpeg4"}, {"v", "3"}};
  task.beforeRun = [](TCustomFFmpeg&) { ff::av_log_set_level(AV_LOG_QUIET); };  // "v" also set the libraries' level
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  // The sync lets the output lead or trail the input clock by about one frame.
  EXPECT_NEAR(out.Video()->frames_or_samples, c.frames, 2);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  EXPECT_NEAR(out.Video()->duration_s, 2.0, 0.1 + 1e-3);
  // Dropped and duplicated pictures are counted and, with v above 2, logged.
  const int64_t extra = out.Video()->frames_or_samples - 50;
  if (extra < 0) {
    EXPECT_NEAR(outcome.dropFrames, -extra, 1);
    EXPECT_TRUE(outcome.Logged("*** drop!"));
  } else {
    EXPECT_EQ(outcome.dropFrames, 0);
  }
  if (extra > 0) {
    EXPECT_GT(outcome.dupFrames, extra);  // each duplicated picture counts its whole run of copies
    EXPECT_TRUE(outcome.Logged("*** 1 dup!"));
  } else {
    EXPECT_EQ(outcome.dupFrames, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, VideoSync,
                         ::testing::Values(VsyncCase{"1", "10", 20},   // drops down to 10 fps
                                           VsyncCase{"1", "50", 100},  // duplicates up to 50 fps
                                           VsyncCase{"2", "50", 50},   // follows the clock, no duplicates
                                           VsyncCase{"0", "25", 50}),  // no sync at the same rate
                         [](const ::testing::TestParamInfo<VsyncCase>& info) {
                           return std::string("vsync") + info.param.vsync + "_r" + info.param.rate;
                         });

TEST_F(RunBehaviour, CropScaleAndPadTogether) {
  // 320x240 -> crop 40 rows top and bottom (320x160) -> scale to 160x80 -> pad 20 rows top and
  // bottom (160x120). Lossless output so that the picture can be compared.
  const MediaFacts out = Convert("interlaced.mkv", "geometry.mkv",
                                 {{"croptop", "40"},
                                  {"cropbottom", "40"},
                                  {"s", "160x80"},
                                  {"padtop", "20"},
                                  {"padbottom", "20"},
                                  {"vcodec", "ffv1"}});
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.Video()->width, 160);
  ASSERT_EQ(out.Video()->height, 120);
  int w = 0, h = 0, sw = 0, sh = 0;
  const auto picture = testing::DecodeFrameGray(TempPath("geometry.mkv"), 5, &w, &h);
  const auto source = testing::DecodeFrameGray(FixturePath("interlaced.mkv"), 5, &sw, &sh);
  ASSERT_EQ(w, 160);
  ASSERT_EQ(sw, 320);
  // The bands are black (luma 16).
  for (int y : {0, 19, 100, 119})
    for (int x : {0, 80, 159}) EXPECT_NEAR(picture[y * w + x], 16, 1) << x << "," << y;
  // Inside, the picture is the cropped area at half size: compare with a 2x2 average of it.
  std::vector<uint8_t> expected, actual;
  for (int y = 24; y < 96; ++y)
    for (int x = 4; x < 156; ++x) {
      const int sy = 40 + (y - 20) * 2, sx = x * 2;
      expected.push_back(static_cast<uint8_t>((source[sy * sw + sx] + source[sy * sw + sx + 1] +
                                               source[(sy + 1) * sw + sx] + source[(sy + 1) * sw + sx + 1]) /
                                              4));
      actual.push_back(picture[y * w + x]);
    }
  EXPECT_LT(testing::MeanAbsDiff(actual, expected), 12.0);
  // And it is not the uncropped picture squeezed into the same area.
  std::vector<uint8_t> uncropped;
  for (int y = 24; y < 96; ++y)
    for (int x = 4; x < 156; ++x) uncropped.push_back(source[((y - 20) * 3) * sw + x * 2]);
  EXPECT_GT(testing::MeanAbsDiff(actual, uncropped), testing::MeanAbsDiff(actual, expected));
}

struct VolumeCase {
  int vol;
  int16_t (*expected)(int16_t);
};

TEST_F(RunBehaviour, VolumeScalesWorkingSamplesWithRoundingAndClipping) {
  const VolumeCase cases[] = {
      {1024, [](int16_t x) { return static_cast<int16_t>(std::clamp(4 * x, -32768, 32767)); }},
      {128, [](int16_t x) { return static_cast<int16_t>((x * 128 + 128) >> 8); }},
      {256, [](int16_t x) { return x; }},
  };
  int rate = 0, channels = 0;
  const std::vector<int16_t> source = testing::DecodeAudioS16(FixturePath("pcm_s16le.wav"), &rate, &channels);
  ASSERT_FALSE(source.empty());
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.vol);
    const std::string output = "vol_" + std::to_string(c.vol) + ".wav";
    Convert("pcm_s16le.wav", output, {{"vol", std::to_string(c.vol)}, {"acodec", "pcm_s16le"}});
    int outRate = 0, outChannels = 0;
    const std::vector<int16_t> samples = testing::DecodeAudioS16(TempPath(output), &outRate, &outChannels);
    ASSERT_EQ(samples.size(), source.size());
    size_t mismatches = 0, clipped = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      mismatches += samples[i] != c.expected(source[i]);
      clipped += samples[i] == 32767 || samples[i] == -32768;
    }
    EXPECT_EQ(mismatches, 0u);
    if (c.vol == 1024) {
      EXPECT_GT(clipped, 0u);  // the sine at -6 dBFS made four times louder reaches the limits
    }
  }
}

TEST_F(RunBehaviour, LargeBlocksAreConvertedInPieces) {
  // 8000 Hz mono to 96000 Hz with 8 channels: one decoded block grows 96 times, beyond the fixed
  // work buffer. Every sample must arrive (and nothing may be written past a buffer).
  const MediaFacts out = Convert("mono_8000.wav", "wide.wav", {{"acodec", "pcm_s16le"}, {"ar", "96000"}, {"ac", "8"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.Audio()->channels, 8);
  EXPECT_EQ(out.Audio()->sample_rate, 96000);
  EXPECT_NEAR(static_cast<double>(out.Audio()->frames_or_samples), 2.0 * 96000, 96000 * 0.01);
}

// A rate conversion keeps every sample: what the resampler still holds at the end of the sound
// reaches the output (PCM, so no encoder frame rounds the count).
TEST_F(RunBehaviour, ResampledSoundKeepsItsLength) {
  struct RateCase {
    const char* fixture;
    int rate;
  };
  for (const RateCase& c : {RateCase{"pcm_s16le.wav", 48000}, RateCase{"pcm_s16le.wav", 22050},
                            RateCase{"mono_8000.wav", 44100}}) {
    SCOPED_TRACE(std::string(c.fixture) + " to " + std::to_string(c.rate) + " Hz");
    int inRate = 0, inChannels = 0;
    const std::vector<int16_t> source = testing::DecodeAudioS16(FixturePath(c.fixture), &inRate, &inChannels);
    ASSERT_GT(inRate, 0);
    const std::string output = "resampled_" + std::to_string(c.rate) + "_" + c.fixture;
    Convert(c.fixture, output,
            {{"acodec", "pcm_s16le"}, {"ar", std::to_string(c.rate)}, {"ac", std::to_string(inChannels)}});
    int outRate = 0, outChannels = 0;
    const std::vector<int16_t> samples = testing::DecodeAudioS16(TempPath(output), &outRate, &outChannels);
    ASSERT_EQ(outRate, c.rate);
    ASSERT_EQ(outChannels, inChannels);
    const double expected = static_cast<double>(source.size() / inChannels) * c.rate / inRate;
    EXPECT_NEAR(static_cast<double>(samples.size() / outChannels), expected, 1.0);
  }
}

TEST_F(RunBehaviour, TwoPassesWriteThenReadTheStatistics) {
  const std::string prefix = TempPath("twopass");
  const Options common = {{"vcodec", "mpeg4"}, {"b", "300000"}, {"an", ""}, {"passlogfile", prefix}};
  Options first = common;
  first.push_back({"pass", "1"});
  Convert("mpeg4_video.avi", "pass1.avi", first);
  const std::string statistics = prefix + "-0.log";
  ASSERT_TRUE(std::filesystem::exists(statistics));
  EXPECT_GT(std::filesystem::file_size(statistics), 100u);
  Options second = common;
  second.push_back({"pass", "2"});
  const MediaFacts out = Convert("mpeg4_video.avi", "pass2.avi", second);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.Video()->frames_or_samples, 50);
  EXPECT_EQ(out.Video()->decode_errors, 0);
}

TEST_F(RunBehaviour, ReportsAndSummary) {
  // With a progress handler: the last report carries the frame count; audio-only runs report -1.
  Task video;
  video.input = FixturePath("h264_aac.mp4");
  video.output = TempPath("report.mp4");
  video.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  const Outcome withHandler = RunTask(video, true);
  ASSERT_TRUE(withHandler.ran) << withHandler.error;
  EXPECT_GE(withHandler.progressCalls, 1);
  EXPECT_EQ(withHandler.lastProgressFrame, 50);
  // The last report comes after the trailer: its size is the file's.
  EXPECT_EQ(withHandler.lastProgressSize, static_cast<int64_t>(std::filesystem::file_size(video.output)));
  EXPECT_NEAR(withHandler.lastProgressDurationMs, 2000, 50);
  EXPECT_GT(withHandler.lastProgressQuality, 0.0f);  // mpeg4 reports its quantiser
  EXPECT_EQ(withHandler.lastProgressTotalMs, 2000);  // the input's duration
  EXPECT_FALSE(withHandler.Logged("frame="));        // the handler took the report
  EXPECT_TRUE(withHandler.Logged("video:"));         // the summary still reaches the log
  EXPECT_TRUE(withHandler.Logged("Stream mapping:"));
  EXPECT_TRUE(withHandler.Logged("  Stream #0.0 -> #0.0"));

  Task verbose = video;
  verbose.outputOptions.push_back({"v", "2"});
  verbose.beforeRun = [](TCustomFFmpeg&) { ff::av_log_set_level(AV_LOG_QUIET); };
  const Outcome withoutHandler = RunTask(verbose, false);
  ASSERT_TRUE(withoutHandler.ran);
  EXPECT_TRUE(withoutHandler.Logged("frame=   50"));
  EXPECT_TRUE(withoutHandler.Logged(" dup=0 drop=0"));

  Task audio;
  audio.input = FixturePath("aac.m4a");
  audio.output = TempPath("report.mp3");
  audio.outputOptions = {{"acodec", "libmp3lame"}};
  const Outcome audioOnly = RunTask(audio, true);
  ASSERT_TRUE(audioOnly.ran) << audioOnly.error;
  EXPECT_GE(audioOnly.progressCalls, 1);
  EXPECT_EQ(audioOnly.lastProgressFrame, -1);
  EXPECT_EQ(audioOnly.lastProgressFps, -1);
  EXPECT_EQ(audioOnly.lastProgressQuality, -1.0f);
  EXPECT_NEAR(audioOnly.lastProgressDurationMs, 2000, 60);  // from the audio stream
}

TEST_F(RunBehaviour, PsnrAndQuantiserHistogramInTheReportLine) {
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = TempPath("psnr.avi");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"psnr", ""}, {"qphist", ""}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  std::string last;
  for (const auto& [level, text] : outcome.log)
    if (text.rfind("frame=", 0) == 0) last = text;
  ASSERT_FALSE(last.empty());
  // "frame=   50 fps=... q=... L" + 32 histogram digits + "PSNR=Y:.. U:.. V:.. *:.. "
  const size_t psnr = last.find("PSNR=Y:");
  ASSERT_NE(psnr, std::string::npos) << last;
  const double y = std::atof(last.c_str() + psnr + 7);
  EXPECT_GT(y, 25.0) << last;  // a real measurement of a decent encode, not 0 or inf
  EXPECT_LT(y, 80.0) << last;
  EXPECT_NE(last.find(" U:"), std::string::npos);
  EXPECT_NE(last.find(" *:"), std::string::npos);
  const size_t mark = last.find('L');
  ASSERT_NE(mark, std::string::npos);
  const std::string histogram = last.substr(mark + 1, 32);
  EXPECT_EQ(histogram.find_first_not_of("0123456789ABCDEF"), std::string::npos) << histogram;
  EXPECT_NE(histogram.find_first_not_of('0'), std::string::npos) << histogram;
}

TEST_F(RunBehaviour, VideoStatisticsFileHasOneLinePerEncodedFrame) {
  const std::string statistics = TempPath("vstats.log");
  Convert("mpeg4_video.avi", "vstats.avi", {{"vcodec", "mpeg4"}, {"vstats_file", statistics}});
  std::ifstream in(statistics);
  ASSERT_TRUE(in.good());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.rfind("frame= ", 0), 0u) << line;
    EXPECT_NE(line.find(" f_size= "), std::string::npos) << line;
    EXPECT_NE(line.find(" type= "), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 50);
}

TEST_F(RunBehaviour, VstatsWritesItsFileIntoTheCurrentDirectory) {
  namespace fs = std::filesystem;
  const fs::path folder = TempPath("vstats_here");
  fs::remove_all(folder);
  fs::create_directories(folder);
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = (folder / "out.avi").string();
  task.outputOptions = {{"vcodec", "mpeg4"}, {"vstats", ""}};
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  const Outcome outcome = RunTask(task);
  fs::current_path(previous);
  EXPECT_TRUE(outcome.ran) << outcome.error;
  std::vector<fs::path> statistics;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("vstats_", 0) == 0) statistics.push_back(entry.path());
  ASSERT_EQ(statistics.size(), 1u);
  std::ifstream in(statistics[0]);
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.rfind("frame= ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(lines, 50);
}

TEST_F(RunBehaviour, BitstreamFilterFailureIsLoggedAndWritingGoesOn) {
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = TempPath("bsf.avi");
  task.outputOptions = {{"vcodec", "copy"}};
  task.beforeRun = [](TCustomFFmpeg& engine) {
    // null passes everything; the H.264 filter cannot work on MPEG-4 Part 2.
    engine.OutputStreamSetup(0, 0)->BitstreamFilters = "null,h264_mp4toannexb";
  };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.Logged("h264_mp4toannexb failed for stream 0, codec copy"));
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.Video()->frames_or_samples, 50);
}

// An encoded stream's failure line names the encoder (not the codec family).
TEST_F(RunBehaviour, BitstreamFilterFailureNamesTheEncoder) {
  Task task;
  task.input = FixturePath("mpeg4_video.avi");
  task.output = TempPath("bsf_encoded.mkv");
  task.outputOptions = {{"vcodec", "libx264"}, {"vframes", "5"}};
  task.beforeRun = [](TCustomFFmpeg& engine) {
    engine.OutputStreamSetup(0, 0)->BitstreamFilters = "mpeg4_unpack_bframes";
  };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.Logged("mpeg4_unpack_bframes failed for stream 0, codec libx264"));
}

// The MPEG program stream muxer sizes the decoder buffer it announces in the system header from the
// encoder's rate-control buffer; without it every stream gets the muxer's 230 kB default, far more
// than a VCD player has.
TEST_F(RunBehaviour, TargetBufferSizeReachesTheSystemHeader) {
  const MediaFacts out = Convert("h264_aac.mp4", "vcd_buffer.mpg", {{"target", "pal-vcd"}, {"t", "1"}});
  ASSERT_TRUE(out.ok) << out.error;
  std::ifstream file(TempPath("vcd_buffer.mpg"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int videoBoundKb = -1;
  for (size_t i = 0; i + 12 < bytes.size() && videoBoundKb < 0; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xBB) continue;
    const size_t end = std::min(bytes.size(), i + 6 + ((bytes[i + 4] << 8) | bytes[i + 5]));
    // Six fixed bytes after the length, then three bytes per stream: id, '11', scale, 13-bit bound.
    for (size_t s = i + 12; s + 3 <= end; s += 3)
      if (bytes[s] >= 0xE0 && bytes[s] <= 0xEF) videoBoundKb = ((bytes[s + 1] & 0x1F) << 8) | bytes[s + 2];
  }
  // bufsize 327680 bits = 40 kB, plus the muxer's own 6 kB.
  EXPECT_EQ(videoBoundKb, 46);
}

}  // namespace
}  // namespace tessivane::transcodetest
