// Which input streams feed which outputs (programs, one input feeding two outputs), metadata maps,
// and subtitles end to end.
#include <gtest/gtest.h>

#include <fstream>

#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::MediaFacts;
using testing::ReadBack;
using testing::TempPath;

class StreamChoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

TEST_F(StreamChoice, MetaDataMapCopiesTheHeaderTexts) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("metadata.mp4");
  task.outputOptions = {{"map_meta_data", "0:0"}, {"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const auto tags = testing::ReadMetadata(task.output);
  ASSERT_TRUE(tags.count("title"));
  EXPECT_EQ(tags.at("title"), "Fixture Title");
  EXPECT_EQ(tags.at("album"), "Fixture Album");
  EXPECT_EQ(tags.at("genre"), "Test");
}

TEST_F(StreamChoice, MetaDataMapWithABadIndexIsRefused) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("metadata_bad.mp4");
  task.outputOptions = {{"map_meta_data", "0:3"}, {"vcodec", "mpeg4"}};
  const Outcome outcome = RunTask(task);
  EXPECT_FALSE(outcome.ran);
  EXPECT_EQ(outcome.error, "Invalid input file index 3 map_meta_data(0,3)");
}

TEST_F(StreamChoice, ProgramIdChoosesItsStreamsOrNone) {
  testing::MediaSpec spec;
  spec.path = TempPath("program.ts");
  spec.video_codec = "mpeg2video";
  spec.audio_codec = "mp2";
  spec.sample_rate = 48000;
  spec.duration_s = 1.0;
  ASSERT_EQ(testing::MakeMedia(spec), "");
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, spec.path.c_str(), nullptr, nullptr), 0);
  ff::avformat_find_stream_info(ic, nullptr);
  ASSERT_GE(ic->nb_programs, 1u);
  const int program = ic->programs[0]->id;
  ff::avformat_close_input(&ic);

  Task task;
  task.input = spec.path;
  task.inputOptions = {{"programid", std::to_string(program)}};
  task.output = TempPath("program_out.avi");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "pcm_s16le"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.streams.size(), 2u);
  EXPECT_GT(out.Video()->frames_or_samples, 20);

  task.inputOptions = {{"programid", std::to_string(program + 100)}};
  const Outcome none = RunTask(task);
  EXPECT_FALSE(none.ran);
  EXPECT_EQ(none.error, "Could not find input stream matching output stream #0.0");
}

TEST_F(StreamChoice, OneInputStreamFeedsTwoOutputStreams) {
  // Without maps the second audio output finds no free audio stream and takes the last one again.
  CountingEngine engine;
  engine.ResetForTask();
  ASSERT_TRUE(engine.OpenInputFile(FixturePath("pcm_s16le.wav"))) << engine.LastErrorText;
  engine.SetOption("acodec", "pcm_s16le");
  const std::string output = TempPath("two_audio.mkv");
  ASSERT_TRUE(engine.OpenOutputFile(output)) << engine.LastErrorText;
  engine.SetOption("acodec", "libmp3lame");
  engine.SetOption("newaudio", "");
  EXPECT_NO_THROW(engine.Transcode());
  engine.CloseOpenCodecs();
  engine.FreeResources();
  const MediaFacts out = ReadBack(output);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.streams.size(), 2u);
  EXPECT_EQ(out.streams[0].codec, "pcm_s16le");
  EXPECT_EQ(out.streams[1].codec, "mp3");
  EXPECT_NEAR(out.streams[0].duration_s, 2.0, 0.03);
  EXPECT_NEAR(out.streams[1].duration_s, 2.0, 0.08);
}

TEST_F(StreamChoice, MapsWithASyncStreamAreListed) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("mapped.mp4");
  task.outputOptions = {{"map", "0:0:0:1"}, {"map", "0:1"}, {"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.Logged("  Stream #0.0 -> #0.0"));
  EXPECT_TRUE(outcome.Logged(" [sync #0.1]"));
  EXPECT_TRUE(outcome.Logged("  Stream #0.1 -> #0.1"));
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok);
  // The video follows the audio clock, which runs alongside its own: the length stays.
  EXPECT_NEAR(out.Video()->duration_s, 2.0, 0.1);
}

TEST_F(StreamChoice, OneStreamCopiedAndEncodedAtOnce) {
  CountingEngine engine;
  engine.ResetForTask();
  ASSERT_TRUE(engine.OpenInputFile(FixturePath("mpeg4_video.avi"))) << engine.LastErrorText;
  engine.SetOption("vcodec", "copy");
  const std::string output = TempPath("copy_and_encode.mkv");
  ASSERT_TRUE(engine.OpenOutputFile(output)) << engine.LastErrorText;
  engine.SetOption("vcodec", "ffv1");
  engine.SetOption("newvideo", "");
  EXPECT_NO_THROW(engine.Transcode());
  engine.CloseOpenCodecs();
  engine.FreeResources();
  const MediaFacts out = ReadBack(output);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.streams.size(), 2u);
  EXPECT_EQ(out.streams[0].codec, "mpeg4");
  EXPECT_EQ(out.streams[1].codec, "ffv1");
  EXPECT_EQ(out.streams[0].frames_or_samples, 50);
  EXPECT_EQ(out.streams[1].frames_or_samples, 50);
}

TEST_F(StreamChoice, TextSubtitlesAreDecodedEncodedAndWritten) {
  const std::string srt = TempPath("cues.srt");
  {
    std::ofstream out(srt);
    out << "1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n"
           "2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n\n"
           "3\n00:00:03,500 --> 00:00:04,000\nThird cue\n\n";
  }
  Task task;
  task.input = srt;
  task.output = TempPath("cues.mkv");
  task.outputOptions = {{"scodec", "ass"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.opened) << outcome.error;
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.streams.size(), 1u);
  EXPECT_EQ(out.streams[0].kind, "subtitle");
  EXPECT_EQ(out.streams[0].codec, "ass");
  EXPECT_EQ(out.streams[0].frames_or_samples, 3);
  EXPECT_EQ(out.streams[0].decode_errors, 0);
  EXPECT_NEAR(out.streams[0].start_s, 0.5, 0.01);
}

}  // namespace
}  // namespace tessivane::transcodetest
