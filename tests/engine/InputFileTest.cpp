// Opening input files: the input's properties become the output side's defaults, the settings of
// "the next input file" are consumed, start time, offsets, discards, and the failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"
#include "engine/StreamSetup.h"

namespace tessivane::testing {
namespace {

// Gives the first stream of the kind, or null when the file has none. The stream belongs to the
// engine's input file, so the pointer ends with FreeResources.
const AVStream* StreamOfKind(const TCustomFFmpeg& e, int file, AVMediaType kind) {
  const AVFormatContext* ic = e.Files.InputFiles[file].get();
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == kind) return ic->streams[i];
  return nullptr;
}

// An MP3 file with album art: the MP3 stream of `source` (copied) and a 64x48 PNG cover picture.
std::string MakeMp3WithCover(const std::string& source, const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return "";
  // Takes ownership right after the open, so the early returns below need no cleanup of their own.
  // A failed avformat_open_input leaves nothing to free.
  InputFormatContextPtr input(ic);
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) return "";
  // Stays -1 when the source has no MP3 stream, which makes the helper return an empty path
  // further down.
  int audio = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_id == AV_CODEC_ID_MP3) audio = static_cast<int>(i);
  AVFormatContext* oc = nullptr;
  if (audio < 0 || ff::avformat_alloc_output_context2(&oc, nullptr, "mp3", path.c_str()) < 0) return "";
  FormatContextPtr output(oc);
  AVStream* as = ff::avformat_new_stream(oc, nullptr);
  ff::avcodec_parameters_copy(as->codecpar, ic->streams[audio]->codecpar);
  // The copied tag belongs to the source container; 0 lets the MP3 muxer choose its own.
  as->codecpar->codec_tag = 0;

  const AVCodec* png = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
  CodecContextPtr enc(ff::avcodec_alloc_context3(png));
  enc->width = 64;
  enc->height = 48;
  enc->pix_fmt = AV_PIX_FMT_RGB24;
  // A video encoder does not open without a time base, even for one still picture.
  enc->time_base = AVRational{1, 25};
  if (ff::avcodec_open2(enc.get(), png, nullptr) < 0) return "";
  FramePtr frame(ff::av_frame_alloc());
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = 64;
  frame->height = 48;
  ff::av_frame_get_buffer(frame.get(), 0);
  // Fills whole rows by linesize, which may be larger than the 64 * 3 = 192 bytes of pixels
  // because of alignment. Every channel at 128 gives plain grey.
  std::memset(frame->data[0], 128, static_cast<size_t>(frame->linesize[0]) * 48);
  ff::avcodec_send_frame(enc.get(), frame.get());
  frame.reset();
  // The null frame ends the input, so an encoder that holds frames back still hands out its packet
  // below.
  ff::avcodec_send_frame(enc.get(), nullptr);
  PacketPtr packet = PacketPtr::Alloc();
  const bool encoded = ff::avcodec_receive_packet(enc.get(), packet.get()) >= 0;
  // Created after the audio stream, so audio has index 0 and the cover index 1. The packets below
  // are numbered by that order.
  AVStream* cover = ff::avformat_new_stream(oc, nullptr);
  ff::avcodec_parameters_from_context(cover->codecpar, enc.get());
  cover->disposition = AV_DISPOSITION_ATTACHED_PIC;

  // Each step runs only if the one before succeeded, so no file is created when the picture could
  // not be encoded.
  bool ok = encoded && ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            ff::avformat_write_header(oc, nullptr) >= 0;
  if (ok) {
    packet->stream_index = 1;
    packet->pts = packet->dts = 0;
    // The cover goes out ahead of the audio because the MP3 muxer stores pictures in the tag at
    // the start of the file. av_write_frame leaves the packet with the caller, hence the unref
    // that follows.
    ok = ff::av_write_frame(oc, packet.get()) >= 0;
  }
  ff::av_packet_unref(packet.get());
  while (ok && ff::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == audio) {
      packet->stream_index = 0;
      // The muxer may change the time base while writing the header, so it is read from the stream
      // here and not assumed earlier.
      ff::av_packet_rescale_ts(packet.get(), ic->streams[audio]->time_base, as->time_base);
      // The interleaved write takes over the packet's data and leaves it blank, so the unref below
      // matters for the packets of other streams.
      ok = ff::av_interleaved_write_frame(oc, packet.get()) >= 0;
    }
    ff::av_packet_unref(packet.get());
  }
  if (ok) ok = ff::av_write_trailer(oc) >= 0;
  // Reached after a failed write as well, so the file does not stay open; pb is null if the open
  // itself never happened.
  if (oc->pb) ff::avio_closep(&oc->pb);
  return ok ? path : "";
}

TEST(OpenInputFile, ACoverPictureIsNoVideo) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const std::string song = MakeMp3WithCover(FixturePath("mpeg4_mp3.avi"), TempPath("song.mp3"));
  ASSERT_FALSE(song.empty());
  ASSERT_TRUE(e.OpenInputFile(song)) << e.LastErrorText;
  // The demuxer presents the picture as a video stream, so the kind alone does not tell it from
  // real video; the attached-picture flag checked below does.
  const AVStream* cover = StreamOfKind(e, 0, AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(cover, nullptr);
  ASSERT_TRUE(cover->disposition & AV_DISPOSITION_ATTACHED_PIC);
  EXPECT_EQ(cover->discard, AVDISCARD_ALL);
  // the picture gives no output defaults (its rate of 90000 fps would make encoders refuse)
  EXPECT_EQ(e.FrameWidth, 0);
  // A denominator of 0 and a pixel format of -1 are the values of settings no input has filled in.
  EXPECT_EQ(e.r.den, 0);
  EXPECT_EQ(e.pix_fmt, -1);
  EXPECT_EQ(e.ac, 2);
  EXPECT_EQ(e.ar, 44100);
  // and a video container gets the audio alone
  e.SetOption("vcodec", "mpeg4");
  // A video encoder is named above, yet the output must have one stream, because the cover does
  // not count as a source for it.
  ASSERT_TRUE(e.OpenOutputFile(TempPath("song.mp4"))) << e.LastErrorText;
  ASSERT_EQ(e.Files.OutputFiles[0]->nb_streams, 1u);
  EXPECT_EQ(e.Files.OutputFiles[0]->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_NO_THROW(e.Transcode());
  // Lets go of the engine's files before the result is opened for reading.
  e.FreeResources();
  const MediaFacts facts = ReadBack(TempPath("song.mp4"));
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_EQ(facts.streams.size(), 1u);
  ASSERT_NE(facts.Audio(), nullptr);
  EXPECT_NEAR(facts.Audio()->duration_s, 2.0, 0.2);
}

// The options set first all differ from the file's properties, so each expected value below must
// have come from the input.
TEST(OpenInputFile, InputPropertiesBecomeTheOutputDefaults) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  // Output-side values given before the open are replaced by the input's.
  e.SetOption("s", "640x480");
  e.SetOption("ac", "1");
  e.SetOption("ar", "8000");
  e.SetOption("r", "50");
  ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4"))) << e.LastErrorText;
  EXPECT_EQ(e.Files.InputFileCount, 1);
  EXPECT_EQ(e.FrameWidth, 320);
  EXPECT_EQ(e.FrameHeight, 240);
  // 320 / 240 = 1.3333.
  EXPECT_NEAR(e.aspect, 4.0 / 3.0, 1e-4);  // square pixels
  EXPECT_EQ(e.pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(e.r.num, 25);
  EXPECT_EQ(e.r.den, 1);
  EXPECT_EQ(e.ac, 2);
  EXPECT_EQ(e.ar, 44100);
  EXPECT_NEAR(e.ExpectedDuration, 2000, 100);
  // one decoder context per stream, filled from the stream
  ASSERT_EQ(e.Files.InputCodecs[0].size(), 2u);
  // Looked up by kind, so the test does not depend on the order of the streams in the file.
  const AVStream* video = StreamOfKind(e, 0, AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  const AVCodecContext* decoder = e.InputCodec(0, video->index);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(decoder->width, 320);
  // av_cmp_q gives 0 for equal fractions. The decoder needs the stream's time base to read packet
  // timestamps in the right unit.
  EXPECT_EQ(av_cmp_q(decoder->pkt_timebase, video->time_base), 0);
  // File 0 has streams 0 and 1, and file 1 was never opened. Both lookups are out of range and
  // give null instead of reading past the tables.
  EXPECT_EQ(e.InputCodec(0, 2), nullptr);
  EXPECT_EQ(e.InputCodec(1, 0), nullptr);
}

TEST(OpenInputFile, RelativeNameWithAColonOpensTheLocalFile) {
  // "12:30.mp4" in the current folder is a file, not the protocol "12".
  const std::filesystem::path folder = std::filesystem::path(TempDir()) / "colon-input";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(FixturePath("h264_aac.mp4"), folder / "12:30.mp4",
                             std::filesystem::copy_options::overwrite_existing);
  // The current folder is shared by the whole process. It is put back before the ASSERT, because a
  // failing ASSERT leaves the function at once and later tests would run in the wrong folder.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  LoggedEngine le;
  const bool opened = le.engine.OpenInputFile("12:30.mp4");
  std::filesystem::current_path(saved);
  ASSERT_TRUE(opened) << le.engine.LastErrorText;
  EXPECT_EQ(le.engine.FrameWidth, 320);
}

TEST(OpenInputFile, AudioOnlyInputKeepsTheVideoDefaults) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mono_8000.wav"))) << e.LastErrorText;
  EXPECT_EQ(e.ac, 1);
  EXPECT_EQ(e.ar, 8000);
  EXPECT_EQ(e.FrameWidth, 0);
  EXPECT_EQ(e.aspect, 0.0f);
  EXPECT_EQ(e.pix_fmt, -1);
}

TEST(OpenInputFile, AVideoStreamOfUnknownSizeLeavesTheAspect) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.v = -1;  // a failed stream probe is ignored: the file opens with a video stream of size 0
  // A value no default would give: with a size of 0 there is no ratio to compute, so it has to
  // survive the open.
  e.aspect = 2.0f;
  // Naming the format skips detection, which a file of garbage would not pass.
  e.SetInputFormat("h264");
  ASSERT_TRUE(e.OpenInputFile(FixturePath("garbage.bin"))) << e.LastErrorText;
  const AVStream* video = StreamOfKind(e, 0, AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->codecpar->width, 0);
  EXPECT_EQ(e.FrameWidth, 0);
  EXPECT_FLOAT_EQ(e.aspect, 2.0f);
}

// Settings given before an input describe that input. They have to be cleared by the open, or a
// decoder name would later be taken as the encoder of the output.
TEST(OpenInputFile, NextFileSettingsAreConsumed) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetInputFormat("wav");
  e.SetOption("re", "");
  e.SetOption("vc", "3");
  e.SetOption("acodec", "pcm_s16le");
  e.SetOption("vcodec", "h264");
  ASSERT_TRUE(e.OpenInputFile(FixturePath("pcm_s16le.wav"))) << e.LastErrorText;
  EXPECT_EQ(e.InputFormat, nullptr);
  EXPECT_EQ(e.OutputFormat, nullptr);
  EXPECT_EQ(e.re, 0);
  EXPECT_EQ(e.vc, 0);
  EXPECT_TRUE(e.AudioCodecName.empty());
  EXPECT_TRUE(e.VideoCodecName.empty());
  EXPECT_EQ(e.Files.InputRateEmu[0], 1);  // rate emulation stays with the file
  // The chosen decoder is also passed on to the demuxer's context.
  EXPECT_EQ(e.Files.InputFiles[0]->audio_codec_id, AV_CODEC_ID_PCM_S16LE);
}

TEST(OpenInputFile, StartTimeSeeksOnceAndOffsetsFollowCopyts) {
  struct Case {
    const char* ss;
    const char* itsoffset;
    bool copyts;
  };
  // Offsets are in microseconds. For a file starting at 0 the four cases give -1000000, 2000000,
  // 2000000 and -500000: without copyts the start time is subtracted, with copyts the offset is
  // just itsoffset.
  for (const Case& c : {Case{"1", "0", false}, Case{"0", "2", false}, Case{"1", "2", true}, Case{"0", "-0.5", true}}) {
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    e.SetOption("ss", c.ss);
    e.SetOption("itsoffset", c.itsoffset);
    if (c.copyts) e.SetOption("copyts", "");
    // Saved before the open, which sets ss back to 0.
    const int64_t ss = e.ss;
    const int64_t itsoffset = e.itsoffset;
    ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4"))) << e.LastErrorText;
    EXPECT_EQ(e.ss, 0) << c.ss;  // the output side does not apply it again
    // An unknown start time is a huge negative marker, not a time, so it counts as 0 in the sum.
    const int64_t start = e.Files.InputFiles[0]->start_time == AV_NOPTS_VALUE ? 0 : e.Files.InputFiles[0]->start_time;
    EXPECT_EQ(e.Files.InputTsOffsets[0], c.copyts ? itsoffset : itsoffset - (ss + start)) << c.ss << " " << c.itsoffset;
    // Unlike ss, this setting is kept after the open.
    EXPECT_EQ(e.itsoffset, itsoffset);
  }
}

TEST(OpenInputFile, StartTimeMovesTheReadPosition) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("ss", "1.2");
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mpeg4_video.avi"))) << e.LastErrorText;
  PacketPtr packet = PacketPtr::Alloc();
  ASSERT_EQ(ff::av_read_frame(e.Files.InputFiles[0].get(), packet.get()), 0);
  const AVStream* st = e.Files.InputFiles[0]->streams[packet->stream_index];
  // AVI stores no presentation times, so pts may be missing and dts takes its place.
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  const double seconds = ts * av_q2d(st->time_base);
  EXPECT_GT(seconds, 0.3);  // not the first frame any more (key frames every 12 frames or so)
  // The seek goes back to a key frame, so the first packet may lie before the requested 1.2 s but
  // not after it; the small margin covers rounding.
  EXPECT_LE(seconds, 1.2 + 1e-6);
}

TEST(OpenInputFile, DisabledKindsAreDiscardedAtTheDemuxer) {
  struct Case {
    const char* option;
    AVDiscard video;
    AVDiscard audio;
  };
  // "sn" concerns subtitles, so both streams of this file keep the default.
  for (const Case& c : {Case{"an", AVDISCARD_DEFAULT, AVDISCARD_ALL}, Case{"vn", AVDISCARD_ALL, AVDISCARD_DEFAULT},
                        Case{"sn", AVDISCARD_DEFAULT, AVDISCARD_DEFAULT}}) {
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    e.SetOption(c.option, "");
    ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4"))) << e.LastErrorText;
    EXPECT_EQ(StreamOfKind(e, 0, AVMEDIA_TYPE_VIDEO)->discard, c.video) << c.option;
    EXPECT_EQ(StreamOfKind(e, 0, AVMEDIA_TYPE_AUDIO)->discard, c.audio) << c.option;
  }
  LoggedEngine le;
  le.engine.SetOption("vdt", "8");
  ASSERT_TRUE(le.engine.OpenInputFile(FixturePath("h264_aac.mp4")));
  // The number given to "vdt" is used as the discard level: 8 is AVDISCARD_NONREF, which drops
  // frames no other frame refers to.
  EXPECT_EQ(StreamOfKind(le.engine, 0, AVMEDIA_TYPE_VIDEO)->discard, AVDISCARD_NONREF);
}

TEST(OpenInputFile, FailuresLeaveAMessageAndNoFile) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const std::string missing = TempPath("does-not-exist.avi");
  EXPECT_FALSE(e.OpenInputFile(missing));
  EXPECT_EQ(e.LastErrorText, missing + ": no such file or directory");

  EXPECT_FALSE(e.OpenInputFile(FixturePath("text.avi")));
  // The wording for an unreadable file comes from the library, so the test asks just for some
  // text.
  EXPECT_FALSE(e.LastErrorText.empty());

  e.SetOption("vcodec", "nosuchdecoder");
  e.SetOption("re", "");
  EXPECT_FALSE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
  EXPECT_EQ(e.LastErrorText, "Unknown decoder 'nosuchdecoder'");
  // A failed open consumes the next-file settings too; otherwise the bad decoder name would make
  // the following open fail as well.
  EXPECT_TRUE(e.VideoCodecName.empty());
  EXPECT_EQ(e.re, 0);

  e.SetOption("acodec", "h264");
  EXPECT_FALSE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
  EXPECT_EQ(e.LastErrorText, "Invalid decoder type 'h264'");
  // Checked after all four failures: none of them may take a place in the table.
  EXPECT_EQ(e.Files.InputFileCount, 0);
  EXPECT_EQ(e.Files.InputFiles[0], nullptr);
}

TEST(OpenInputFile, TheTableHoldsTwentyFilesAndTheLongestDuration) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mono_8000.wav")));
  // The later, shorter file must not lower this value: the longest input decides.
  const int first = e.ExpectedDuration;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("interlaced.mkv")));  // 1 s: shorter, keeps the longer one
  EXPECT_EQ(e.ExpectedDuration, first);
  // Starts at 2 because two files are open already; the loop fills the rest of the table, and the
  // open after it is refused with a message.
  for (int i = 2; i < kMaxInputFiles; ++i) ASSERT_TRUE(e.OpenInputFile(FixturePath("mono_8000.wav"))) << i;
  EXPECT_FALSE(e.OpenInputFile(FixturePath("mono_8000.wav")));
  EXPECT_EQ(e.Files.InputFileCount, kMaxInputFiles);
  EXPECT_FALSE(e.LastErrorText.empty());
  e.FreeResources();
  EXPECT_EQ(e.Files.InputFileCount, 0);
  // The last slot is checked as well as the count, so the release has to reach the end of the
  // table.
  EXPECT_EQ(e.Files.InputFiles[kMaxInputFiles - 1], nullptr);
}

TEST(OpenInputFile, RealMediaExtensionsAreRecognisedInAnyCase) {
  // The accepted endings are r, rm, rmv and rmvb, in either case.
  for (const char* name : {"a.rm", "a.RMVB", "/x/a.r", "a.Rmv", "a.rmvb"})
    EXPECT_TRUE(HasRealMediaExtension(name)) << name;
  // Refused are an empty ending, a longer one, a dot that belongs to a folder name, and a name
  // without a dot.
  for (const char* name : {"a.mp4", "a.rmvbx", "a.", "a.ram", "/x.rm/file", "rm"})
    EXPECT_FALSE(HasRealMediaExtension(name)) << name;
}

}  // namespace
}  // namespace tessivane::testing
