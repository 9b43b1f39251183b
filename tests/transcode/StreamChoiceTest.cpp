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

// Most tests describe a run as a Task and check its Outcome. The two that give one input stream to
// two outputs drive a CountingEngine directly, because they must set options both before and after
// OpenOutputFile; they then have to call Transcode, CloseOpenCodecs and FreeResources themselves
// before reading the file back.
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
  // The first number is the output file and the second the input file, as the message expected in
  // the next test shows.
  task.outputOptions = {{"map_meta_data", "0:0"}, {"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  const auto tags = testing::ReadMetadata(task.output);
  ASSERT_TRUE(tags.count("title"));
  // at() throws for a missing key, which gtest reports as a failure of this test.
  EXPECT_EQ(tags.at("title"), "Fixture Title");
  EXPECT_EQ(tags.at("album"), "Fixture Album");
  EXPECT_EQ(tags.at("genre"), "Test");
}

TEST_F(StreamChoice, MetaDataMapWithABadIndexIsRefused) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("metadata_bad.mp4");
  // The task has one input, so 0 is the only valid index and 3 is out of range.
  task.outputOptions = {{"map_meta_data", "0:3"}, {"vcodec", "mpeg4"}};
  const Outcome outcome = RunTask(task);
  EXPECT_FALSE(outcome.ran);
  EXPECT_EQ(outcome.error, "Invalid input file index 3 map_meta_data(0,3)");
}

TEST_F(StreamChoice, ProgramIdChoosesItsStreamsOrNone) {
  testing::MediaSpec spec;
  // An MPEG transport stream is used because the container itself groups its streams into
  // programs.
  spec.path = TempPath("program.ts");
  spec.video_codec = "mpeg2video";
  spec.audio_codec = "mp2";
  spec.sample_rate = 48000;
  spec.duration_s = 1.0;
  ASSERT_EQ(testing::MakeMedia(spec), "");
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, spec.path.c_str(), nullptr, nullptr), 0);
  InputFormatContextPtr input(ic);
  // The program table of a transport stream arrives in packets, so some data has to be read before
  // the programs can be relied on.
  ff::avformat_find_stream_info(ic, nullptr);
  ASSERT_GE(ic->nb_programs, 1u);
  // The id is taken from the file, so the test does not depend on the number the muxer chose.
  const int program = ic->programs[0]->id;
  input.reset();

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

  // Only the input options change. The file has no program with this id, so none of its streams
  // qualifies and the first output stream finds no source.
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
  // An option affects the output stream created next: this codec goes to the stream made by
  // OpenOutputFile, and the one set after it goes to the stream made by newaudio. Swapping the
  // calls would swap the codecs checked below.
  engine.SetOption("acodec", "pcm_s16le");
  const std::string output = TempPath("two_audio.mkv");
  ASSERT_TRUE(engine.OpenOutputFile(output)) << engine.LastErrorText;
  engine.SetOption("acodec", "libmp3lame");
  engine.SetOption("newaudio", "");
  // EXPECT rather than ASSERT lets the test go on to the two cleanup calls even when Transcode
  // throws.
  EXPECT_NO_THROW(engine.Transcode());
  engine.CloseOpenCodecs();
  engine.FreeResources();
  const MediaFacts out = ReadBack(output);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.streams.size(), 2u);
  EXPECT_EQ(out.streams[0].codec, "pcm_s16le");
  EXPECT_EQ(out.streams[1].codec, "mp3");
  EXPECT_NEAR(out.streams[0].duration_s, 2.0, 0.03);
  // The tolerance is wider than for PCM because MP3 works in whole frames and adds encoder delay;
  // a frame of 1152 samples lasts about 26 ms at 44100 Hz.
  EXPECT_NEAR(out.streams[1].duration_s, 2.0, 0.08);
}

TEST_F(StreamChoice, MapsWithASyncStreamAreListed) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("mapped.mp4");
  // In 0:0:0:1 the first pair names the source, file 0 stream 0, and the second pair the stream it
  // is synchronised to, file 0 stream 1. The plain 0:1 has no sync part.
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
  // Set before the output opens, so the first video stream is the copied one; ffv1 followed by
  // newvideo makes the encoded one.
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
  // The same count on both sides shows that neither copying nor encoding lost or repeated a frame
  // of the shared input.
  EXPECT_EQ(out.streams[0].frames_or_samples, 50);
  EXPECT_EQ(out.streams[1].frames_or_samples, 50);
}

TEST_F(StreamChoice, TextSubtitlesAreDecodedEncodedAndWritten) {
  const std::string srt = TempPath("cues.srt");
  {
    // The stream lives in its own block so that it is flushed and closed before the engine opens
    // the file.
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
  // One for each of the three cues written above.
  EXPECT_EQ(out.streams[0].frames_or_samples, 3);
  EXPECT_EQ(out.streams[0].decode_errors, 0);
  // The first cue starts at 00:00:00,500, and that offset must survive instead of being shifted to
  // zero.
  EXPECT_NEAR(out.streams[0].start_s, 0.5, 0.01);
}

// A Matroska file with one DVD (bitmap) subtitle shown from 1 s to 4 s.
std::string MakeBitmapSubtitleFile(const std::string& path) {
  AVFormatContext* oc = nullptr;
  // The function returns an empty string on success and otherwise the name of the step that
  // failed, which the calling test prints through its comparison.
  if (ff::avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()) < 0) return "output";
  const OutputFormatContextPtr output(oc);
  const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  const CodecContextPtr encoder(ff::avcodec_alloc_context3(codec));
  AVCodecContext* enc = encoder.get();
  enc->time_base = AVRational{1, 1000};
  // The canvas must contain the rectangle set below, which reaches 8 + 16 = 24 across and 8 + 8 =
  // 16 down.
  enc->width = 64;
  enc->height = 48;
  std::string error;
  // The error is kept rather than returned, and each later stage runs only while it is still
  // empty.
  if (ff::avcodec_open2(enc, codec, nullptr) < 0) error = "encoder";
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (error.empty()) {
    ff::avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = AVRational{1, 1000};
    // The || stops the header from being written when the file could not be opened.
    if (ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || ff::avformat_write_header(oc, nullptr) < 0)
      error = "header";
  }
  if (error.empty()) {
    // One byte per pixel, 128 in all, each holding palette index 1, the opaque white entry.
    std::vector<uint8_t> pixels(16 * 8, 1);
    uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    AVSubtitleRect rect{};
    rect.x = 8;
    rect.y = 8;
    rect.w = 16;
    rect.h = 8;
    rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    // For a bitmap, data[0] holds the pixel indices and data[1] the palette. Both point at local
    // buffers, so the subtitle must not be passed to avsubtitle_free.
    rect.data[0] = pixels.data();
    rect.linesize[0] = 16;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle subtitle{};
    subtitle.start_display_time = 0;  // the encoders want the delay in the packet's time
    subtitle.end_display_time = 3000;
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    subtitle.pts = 0;
    std::vector<uint8_t> buffer(65536);
    const int size = ff::avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), &subtitle);
    PacketPtr packet = PacketPtr::Alloc();
    // The size is tested first, so an encoder error never reaches the allocation.
    if (size <= 0 || ff::av_new_packet(packet.get(), size) < 0) {
      error = "encode";
    } else {
      std::copy(buffer.begin(), buffer.begin() + size, packet->data);
      // Times are in milliseconds: 1000 puts the start at 1 s, and the duration of 3000 ends it at
      // 4 s.
      packet->pts = packet->dts = 1000;
      packet->duration = 3000;
      packet->stream_index = 0;
      if (ff::av_interleaved_write_frame(oc, packet.get()) < 0) error = "write";
    }
    // This point is reached only after the header was written, so the trailer follows even when
    // encoding or writing the packet failed.
    ff::av_write_trailer(oc);
  }
  return error;
}

TEST_F(StreamChoice, DvbSubtitlesGoOutTwiceToShowAndToClear) {
  const std::string source = TempPath("bitmap_subtitle.mkv");
  ASSERT_EQ(MakeBitmapSubtitleFile(source), "");
  Task task;
  task.input = source;
  task.output = TempPath("dvb.ts");
  task.outputOptions = {{"scodec", "dvbsub"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.opened) << outcome.error;
  ASSERT_TRUE(outcome.ran) << outcome.error;

  // Read the packets back: one that shows the subtitle at 1 s, one that clears it at 4 s.
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, task.output.c_str(), nullptr, nullptr), 0);
  InputFormatContextPtr input(ic);
  // The packets read while probing are buffered, so the loop below still gets them from the
  // beginning.
  ff::avformat_find_stream_info(ic, nullptr);
  ASSERT_EQ(ic->nb_streams, 1u);
  EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_DVB_SUBTITLE);
  PacketPtr packet = PacketPtr::Alloc();
  std::vector<double> times;
  while (ff::av_read_frame(ic, packet.get()) >= 0) {
    // Timestamps become seconds through the stream's time base; with 1/90000, a pts of 90000 is
    // 1.0.
    if (packet->pts != AV_NOPTS_VALUE) times.push_back(packet->pts * av_q2d(ic->streams[0]->time_base));
    ff::av_packet_unref(packet.get());
  }
  // The container's start time is in microseconds. It has to be read before input.reset() frees
  // the context, and it serves as the origin because a transport stream need not start at zero.
  const double start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time / 1e6 : 0.0;
  input.reset();
  // Stops the test before the indexing below if either packet is missing.
  ASSERT_EQ(times.size(), 2u);
  // Shown for the subtitle's 3 s (to the DVD format's 1024/90000 s steps), then cleared.
  EXPECT_NEAR(times[1] - times[0], 3.0, 1024.0 / 90000);
  EXPECT_NEAR(times[0] - start, 0.0, 0.001);
}

}  // namespace
}  // namespace tessivane::transcodetest
