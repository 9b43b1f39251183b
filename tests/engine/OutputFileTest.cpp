// Creating output files and streams: containers and codecs of the presets, the fields each stream's
// codec context receives, header texts, failures that leave the tables as they were, and the
// removal of empty output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"
#include "engine/StreamSetup.h"
#include "probe/AVProbe.h"

namespace tessivane::testing {
namespace {

namespace fs = std::filesystem;

// Gives the codec context of an output stream, or null when there is no setup or its context is
// empty. The setup keeps ownership, so the pointer must not be used after the stream's resources
// are freed.
const AVCodecContext* SetupOf(TCustomFFmpeg& e, int file, int stream) {
  const TOutputStreamSetup* setup = e.OutputStreamSetup(file, stream);
  return setup ? setup->Codec.get() : nullptr;
}

// ---- the containers and codecs the presets use

struct Container {
  // Serves both as the file extension, from which the container is chosen, and as the name of the
  // test. It therefore has to be unique and purely alphanumeric.
  const char* name;
  const char* input;
  const char* vcodec;  // nullptr: no video ("vn" as the presets do for audio types)
  // Text in the form that the option s takes, null for the audio types. The test parses it with
  // the library to get the expected width and height.
  const char* size;
  // The name passed to acodec. It need not be the name of the encoder that is found; the test
  // compares codec ids and asks just that some encoder is set.
  const char* acodec;
  int sampleRate;
  int channels;
  int videoBitRate;
  int audioBitRate;
  // AV_CODEC_ID_NONE in the audio rows, where the video checks are skipped.
  AVCodecID videoId;
  AVCodecID audioId;
};

class PresetContainer : public ::testing::TestWithParam<Container> {};

TEST_P(PresetContainer, StreamsCarryTheRequestedSettings) {
  const Container& c = GetParam();
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath(c.input))) << e.LastErrorText;
  if (c.vcodec) {
    e.SetOption("vcodec", c.vcodec);
    e.SetOption("s", c.size);
    e.SetOption("b", std::to_string(c.videoBitRate));
  } else {
    e.SetOption("vn", "");
  }
  e.SetOption("acodec", c.acodec);
  e.SetOption("ar", std::to_string(c.sampleRate));
  e.SetOption("ac", std::to_string(c.channels));
  e.SetOption("ab", std::to_string(c.audioBitRate));
  const AVRational inputRate = e.r;
  const std::string path = TempPath(std::string("preset.") + c.name);
  ASSERT_TRUE(e.OpenOutputFile(path)) << e.LastErrorText;

  ASSERT_EQ(e.Files.OutputFileCount, 1);
  AVFormatContext* oc = e.Files.OutputFiles[0].get();
  ASSERT_EQ(oc->nb_streams, c.vcodec ? 2u : 1u);
  EXPECT_NE(oc->pb, nullptr);
  EXPECT_TRUE(fs::exists(path));
  int index = 0;
  if (c.vcodec) {
    const AVCodecContext* video = SetupOf(e, 0, 0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(oc->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(oc->streams[0]->codecpar->codec_id, c.videoId);
    EXPECT_EQ(video->codec_id, c.videoId);
    int width = 0, height = 0;
    ASSERT_GE(ff::av_parse_video_size(&width, &height, c.size), 0);
    EXPECT_EQ(video->width, width);
    EXPECT_EQ(video->height, height);
    EXPECT_EQ(av_cmp_q(video->time_base, av_inv_q(inputRate)), 0);
    EXPECT_EQ(video->bit_rate, c.videoBitRate);
    ASSERT_NE(e.OutputStreamSetup(0, 0)->Encoder, nullptr);
    EXPECT_EQ(e.OutputStreamSetup(0, 0)->Encoder->id, c.videoId);
    EXPECT_NE(video->pix_fmt, AV_PIX_FMT_NONE);
    EXPECT_EQ((video->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, (oc->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    index = 1;
  }
  const AVCodecContext* audio = SetupOf(e, 0, index);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(oc->streams[index]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(oc->streams[index]->codecpar->codec_id, c.audioId);
  EXPECT_EQ(audio->sample_rate, c.sampleRate);
  EXPECT_EQ(audio->ch_layout.nb_channels, c.channels);
  EXPECT_EQ(audio->time_base.num, 1);
  EXPECT_EQ(audio->time_base.den, c.sampleRate);
  EXPECT_EQ(audio->bit_rate, c.audioBitRate);
  ASSERT_NE(e.OutputStreamSetup(0, index)->Encoder, nullptr);
  EXPECT_NE(audio->sample_fmt, AV_SAMPLE_FMT_NONE);
  // the per-stream settings were consumed
  EXPECT_TRUE(e.VideoCodecName.empty());
  EXPECT_TRUE(e.AudioCodecName.empty());
  EXPECT_EQ(e.vn, c.vcodec ? 0 : 1);  // consumed by a video stream only

  e.FreeResources();
  EXPECT_FALSE(fs::exists(path));  // nothing was written: the empty file does not stay behind
}

// Encoder names map to codec ids: libxvid has to give MPEG-4, and libfaac and mpeg4aac both AAC.
// The wav row asks for 352800 bit/s, which is exactly 22050 samples times 16 bits for one channel.
// The function at the end names the tests after their container.
INSTANTIATE_TEST_SUITE_P(Engine, PresetContainer,
                         ::testing::Values(Container{"mp4", "h264_aac.mp4", "mpeg4", "480x320", "libfaac", 44100, 2,
                                                     1200000, 80000, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC},
                                           Container{"3gp", "h263_amrnb.3gp", "h263", "176x144", "libamr_nb", 8000, 1,
                                                     200000, 12200, AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB},
                                           Container{"3g2", "h264_aac.mp4", "mpeg4", "320x240", "mpeg4aac", 22050, 1,
                                                     300000, 32000, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC},
                                           Container{"avi", "mpeg4_mp3.avi", "libxvid", "320x240", "libmp3lame", 44100,
                                                     2, 800000, 128000, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
                                           Container{"mov", "mpeg4_aac.mov", "mpeg4", "640x480", "libfaac", 48000, 2,
                                                     1500000, 128000, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC},
                                           Container{"wmv", "wmv2_wmav2.wmv", "wmv2", "320x240", "wmav2", 44100, 2,
                                                     600000, 64000, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2},
                                           Container{"aac", "h264_aac.mp4", nullptr, nullptr, "libfaac", 44100, 2, 0,
                                                     96000, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
                                           Container{"m4a", "h264_aac.mp4", nullptr, nullptr, "mpeg4aac", 44100, 2, 0,
                                                     128000, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
                                           Container{"mp3", "mpeg4_mp3.avi", nullptr, nullptr, "libmp3lame", 44100, 2,
                                                     0, 192000, AV_CODEC_ID_NONE, AV_CODEC_ID_MP3},
                                           Container{"wav", "pcm_s16le.wav", nullptr, nullptr, "pcm_s16le", 22050, 1, 0,
                                                     352800, AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE}),
                         [](const ::testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

// ---- stream kinds and failures

TEST(OpenOutputFile, KindsTheInputsLackAreNotCreated) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("aac.m4a")));
  ASSERT_TRUE(e.OpenOutputFile(TempPath("audio-only.mp4"))) << e.LastErrorText;
  AVFormatContext* oc = e.Files.OutputFiles[0].get();
  ASSERT_EQ(oc->nb_streams, 1u);  // mp4 has a default video codec, the input has no video
  EXPECT_EQ(oc->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(oc->streams[0]->codecpar->codec_id, AV_CODEC_ID_AAC);  // the container's own guess
}

TEST(OpenOutputFile, AudioContainersWithACoverPictureGetNoVideoOfTheirOwn) {
  // mp3, flac and aiff name PNG as their video codec for a cover picture: a video input still gives
  // an audio-only file, unless a video codec is asked for.
  for (const char* name : {"cover.mp3", "cover.flac", "cover.aiff"}) {
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
    ASSERT_TRUE(e.OpenOutputFile(TempPath(name))) << e.LastErrorText;
    AVFormatContext* oc = e.Files.OutputFiles[0].get();
    ASSERT_EQ(oc->nb_streams, 1u) << name;
    EXPECT_EQ(oc->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO) << name;
  }
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
  e.SetOption("vcodec", "png");
  ASSERT_TRUE(e.OpenOutputFile(TempPath("asked.mp3"))) << e.LastErrorText;
  ASSERT_EQ(e.Files.OutputFiles[0]->nb_streams, 2u);
  EXPECT_EQ(e.Files.OutputFiles[0]->streams[0]->codecpar->codec_id, AV_CODEC_ID_PNG);
}

TEST(OpenOutputFile, SubtitlesWithoutACodecNameTakeTheContainersCodec) {
  struct Case {
    const char* file;
    const char* scodec;
    AVCodecID id;  // AV_CODEC_ID_NONE: no subtitle stream
  };
  for (const Case& c : {Case{"subs.mkv", nullptr, AV_CODEC_ID_ASS}, Case{"subs2.mkv", "subrip", AV_CODEC_ID_SUBRIP},
                        Case{"subs.avi", nullptr, AV_CODEC_ID_NONE}}) {
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    ASSERT_TRUE(e.OpenInputFile(FixturePath("subtitles.mkv"))) << e.LastErrorText;
    if (c.scodec) e.SetOption("scodec", c.scodec);
    ASSERT_TRUE(e.OpenOutputFile(TempPath(c.file))) << e.LastErrorText;
    AVFormatContext* oc = e.Files.OutputFiles[0].get();
    ASSERT_EQ(oc->nb_streams, c.id == AV_CODEC_ID_NONE ? 2u : 3u) << c.file;
    if (c.id == AV_CODEC_ID_NONE) continue;
    EXPECT_EQ(oc->streams[2]->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(oc->streams[2]->codecpar->codec_id, c.id) << c.file;
    const TOutputStreamSetup* setup = e.OutputStreamSetup(0, 2);
    ASSERT_NE(setup->Encoder, nullptr) << c.file;
    EXPECT_EQ(setup->Encoder->id, c.id);
    // the run can encode it: both cues are in the file
    EXPECT_NO_THROW(e.Transcode());
    e.FreeResources();
    const std::vector<SubtitleCue> cues = DecodeSubtitles(TempPath(c.file));
    ASSERT_EQ(cues.size(), 2u) << c.file;
    EXPECT_NE(cues[0].text.find("Line 1"), std::string::npos) << cues[0].text;
    EXPECT_NE(cues[1].text.find("Line 2"), std::string::npos) << cues[1].text;
  }
}

TEST(OpenOutputFile, FailuresKeepTheTablesAsTheyWere) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  struct Case {
    const char* file;
    const char* vcodec;
    const char* rcOverride;
    std::string message;
  };
  const std::string unknown = TempPath("clip.xyz");
  const std::string ffm = TempPath("feed.ffm");
  const Case cases[] = {
      {"clip.xyz", nullptr, nullptr, "Unable to find a suitable output format for '" + unknown + "'"},
      {"feed.ffm", nullptr, nullptr, "Unable to find a suitable output format for '" + ffm + "'"},
      {"bad.mp4", "nosuch", nullptr, "new_video_stream fail: Unknown encoder 'nosuch'"},
      {"bad.mp4", "mp2", nullptr, "new_video_stream fail: Invalid encoder type 'mp2'"},
      {"bad.mp4", "mpeg4", "0,100", "new_video_stream fail: error parsing rc_override"},
  };
  ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
  for (const Case& c : cases) {
    if (c.vcodec) e.SetOption("vcodec", c.vcodec);
    if (c.rcOverride) e.SetOption("rc_override", c.rcOverride);
    e.SetOption("f", "mp4");  // a forced format is consumed even by a failure
    if (std::string(c.file) != "bad.mp4") e.OutputFormat = nullptr;
    EXPECT_FALSE(e.OpenOutputFile(TempPath(c.file))) << c.file;
    EXPECT_EQ(e.LastErrorText, c.message);
    EXPECT_EQ(e.Files.OutputFileCount, 0);
    EXPECT_EQ(e.Files.OutputFiles[0], nullptr);
    EXPECT_EQ(e.OutputStreamSetup(0, 0)->Codec, nullptr);
    EXPECT_EQ(e.OutputFormat, nullptr);
    EXPECT_TRUE(e.VideoCodecName.empty());
    EXPECT_FALSE(fs::exists(TempPath(c.file)));
    e.rc_override.clear();
  }
}

TEST(OpenOutputFile, AnInputFileIsNeverOpenedForWriting) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const std::string source = TempPath("source.wav");
  fs::copy_file(FixturePath("pcm_s16le.wav"), source, fs::copy_options::overwrite_existing);
  const auto size = fs::file_size(source);
  ASSERT_TRUE(e.OpenInputFile(source)) << e.LastErrorText;
  // the same file under another spelling of its name
  const std::string alias = (fs::path(source).parent_path() / "." / "source.wav").string();
  EXPECT_FALSE(e.OpenOutputFile(alias));
  EXPECT_EQ(e.LastErrorText, "Output '" + alias + "' is the same file as input #0");
  EXPECT_EQ(e.Files.OutputFileCount, 0);
  e.FreeResources();
  ASSERT_TRUE(fs::exists(source));
  EXPECT_EQ(fs::file_size(source), size);  // not truncated, and not removed as an empty output
}

TEST(OpenOutputFile, LoopingMuxersTakeTheOutputLoopCount) {
  struct Case {
    const char* loopOutput;  // nullptr: the default (-1, play once)
    int64_t loop;
  };
  for (const Case& c : {Case{nullptr, -1}, Case{"0", 0}, Case{"3", 3}}) {
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    if (c.loopOutput) e.SetOption("loop_output", c.loopOutput);
    e.SetOption("s", "64x48");
    ASSERT_TRUE(e.OpenOutputFile(TempPath("loop.gif"))) << e.LastErrorText;
    int64_t loop = 99;
    ASSERT_GE(ff::av_opt_get_int(e.Files.OutputFiles[0]->priv_data, "loop", 0, &loop), 0);
    EXPECT_EQ(loop, c.loop) << (c.loopOutput ? c.loopOutput : "default");
  }
}

TEST(OpenOutputFile, ImageSequenceFormatsNeedANumberPattern) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const std::string plain = TempPath("chunk.chk");
  e.SetOutputFormat("webm_chunk");  // the muxer of this release that numbers its files
  ASSERT_TRUE(e.OutputFormat->flags & AVFMT_NEEDNUMBER);
  EXPECT_FALSE(e.OpenOutputFile(plain));
  EXPECT_EQ(e.LastErrorText, OpenErrorText(plain, AVERROR(EDOM)));
  EXPECT_EQ(e.LastErrorText.rfind(plain + ": Incorrect image filename syntax.", 0), 0u);
  EXPECT_EQ(e.Files.OutputFileCount, 0);
  e.SetOutputFormat("webm_chunk");
  EXPECT_TRUE(e.OpenOutputFile(TempPath("chunk%03d.chk"))) << e.LastErrorText;
}

TEST(OpenOutputFile, EmptyFilesAreRemovedAndWrittenOnesStay) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("pcm_s16le.wav")));
  const std::string empty = TempPath("empty.wav");
  const std::string partial = TempPath("partial.wav");
  ASSERT_TRUE(e.OpenOutputFile(empty)) << e.LastErrorText;
  ASSERT_TRUE(e.OpenOutputFile(partial)) << e.LastErrorText;
  const uint8_t bytes[16] = {1, 2, 3};
  ff::avio_write(e.Files.OutputFiles[1]->pb, bytes, sizeof(bytes));
  ASSERT_TRUE(fs::exists(empty));
  e.FreeResources();
  EXPECT_FALSE(fs::exists(empty));
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(partial), sizeof(bytes));
  EXPECT_EQ(e.Files.OutputFileCount, 0);
}

TEST(OpenOutputFile, HeaderTextsGoIntoTheMetadata) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("aac.m4a")));
  e.SetOption("title", "My Title");
  e.SetOption("author", "Me");
  e.SetOption("copyright", "(c) 2008");
  e.SetOption("comment", "Hello");
  e.SetOption("album", "Album");
  e.SetOption("genre", std::string(40, 'g'));
  e.SetOption("timestamp", "2008-02-29 12:00:00Z");
  e.Year = 2008;
  e.Track = 0;  // not written
  ASSERT_TRUE(e.OpenOutputFile(TempPath("tags.m4a"))) << e.LastErrorText;
  std::map<std::string, std::string> tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::av_dict_get(e.Files.OutputFiles[0]->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    tags[entry->key] = entry->value;
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"title", "My Title"},
                                                      {"artist", "Me"},
                                                      {"copyright", "(c) 2008"},
                                                      {"comment", "Hello"},
                                                      {"album", "Album"},
                                                      {"genre", std::string(31, 'g')},
                                                      {"date", "2008"},
                                                      {"creation_time", "2008-02-29T12:00:00.000000Z"}}));
}

TEST(OpenOutputFile, TheTableHoldsTwentyFilesAndTwentyStreamsPerFile) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  for (int i = 0; i < kMaxOutputFiles; ++i)
    ASSERT_TRUE(e.OpenOutputFile(TempPath("many" + std::to_string(i) + ".wav"))) << e.LastErrorText;
  EXPECT_FALSE(e.OpenOutputFile(TempPath("many20.wav")));
  EXPECT_EQ(e.Files.OutputFileCount, kMaxOutputFiles);
  EXPECT_FALSE(fs::exists(TempPath("many20.wav")));

  AVFormatContext* last = e.Files.OutputFiles[kMaxOutputFiles - 1].get();
  ASSERT_EQ(last->nb_streams, 1u);
  for (unsigned i = 1; i < kMaxStreams; ++i) e.SetOption("newaudio", "");
  EXPECT_EQ(last->nb_streams, static_cast<unsigned>(kMaxStreams));
  EXPECT_THROW(e.SetOption("newaudio", ""), FFMpegException);
  EXPECT_EQ(last->nb_streams, static_cast<unsigned>(kMaxStreams));
  EXPECT_NE(SetupOf(e, kMaxOutputFiles - 1, kMaxStreams - 1), nullptr);
  e.FreeResources();
}

// ---- the fields of a video stream's codec context

TEST(NewVideoStream, CodecContextFields) {
  // One stream is given many options at once, and its context is then read field by field. The
  // input is 320x240 video without audio.
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mpeg4_video.avi")));
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("pix_fmt", "yuv422p");  // mpeg4 encodes yuv420p only: the encoder's first format
  e.SetOption("aspect", "16:9");
  e.SetOption("qscale", "4");
  e.SetOption("intra", "");
  e.SetOption("pass", "1");
  e.SetOption("psnr", "");
  e.SetOption("dc", "9");
  e.SetOption("vtag", "DIVX");
  e.SetOption("bufsize", "400000");
  e.SetOption("padtop", "8");
  e.SetOption("padbottom", "8");
  // An entry is start, end and quantizer, with a slash between entries. A positive third number is
  // a fixed quantizer; a negative one is a percentage for the quality factor, so -50 means 0.5.
  e.SetOption("rc_override", "0,100,5/200,300,-50");
  std::string matrix;
  // Values run from 8 to 71. The comma after the last one is harmless, as reading ends with the
  // 64th number.
  for (int i = 0; i < 64; ++i) matrix += std::to_string(i + 8) + ",";
  e.SetOption("intra_matrix", matrix);
  ASSERT_TRUE(e.OpenOutputFile(TempPath("fields.avi"))) << e.LastErrorText;
  const AVCodecContext* v = SetupOf(e, 0, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 256);  // 240 plus the padding
  // The pixel shape is worked out from the padded size: 16/9 times 256/320 is 64/45. Using the 240
  // lines of the input would give 4/3 instead.
  const AVRational sar = SampleAspectForDisplay(16.0 / 9.0, 320, 256);
  EXPECT_EQ(av_cmp_q(v->sample_aspect_ratio, sar), 0);
  EXPECT_TRUE(v->flags & AV_CODEC_FLAG_QSCALE);
  // The quantizer 4 is kept in the lambda units of the library, both in the context and, as a
  // float, in the setup.
  EXPECT_EQ(v->global_quality, 4 * kQP2Lambda);
  EXPECT_FLOAT_EQ(e.OutputStreamSetup(0, 0)->Quality, 4.0f * kQP2Lambda);
  // A group size of 0 makes each picture a key frame, which is how the option intra is carried
  // out.
  EXPECT_EQ(v->gop_size, 0);
  EXPECT_TRUE(v->flags & AV_CODEC_FLAG_PASS1);
  EXPECT_FALSE(v->flags & AV_CODEC_FLAG_PASS2);
  EXPECT_TRUE(v->flags & AV_CODEC_FLAG_PSNR);
  EXPECT_FALSE(v->flags & AV_CODEC_FLAG_GLOBAL_HEADER);  // avi asks for none
  // The field counts from 8 bits, so dc 9 gives 1 and the default of 8 gives 0.
  EXPECT_EQ(v->intra_dc_precision, 1);
  EXPECT_EQ(v->codec_tag, MKTAG('D', 'I', 'V', 'X'));
  EXPECT_EQ(v->rc_buffer_size, 400000);
  // Three quarters of the buffer are taken as filled at the start: 400000 times 3/4.
  EXPECT_EQ(v->rc_initial_buffer_occupancy, 300000);
  ASSERT_EQ(v->rc_override_count, 2);
  EXPECT_EQ(v->rc_override[0].start_frame, 0);
  EXPECT_EQ(v->rc_override[0].end_frame, 100);
  EXPECT_EQ(v->rc_override[0].qscale, 5);
  EXPECT_FLOAT_EQ(v->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(v->rc_override[1].start_frame, 200);
  // With a percentage the quantizer is 0, so the factor decides; the first entry has it the other
  // way round, with factor 1.
  EXPECT_EQ(v->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(v->rc_override[1].quality_factor, 0.5f);
  ASSERT_NE(v->intra_matrix, nullptr);
  EXPECT_EQ(v->intra_matrix[0], 8);
  EXPECT_EQ(v->intra_matrix[63], 71);
  EXPECT_EQ(v->inter_matrix, nullptr);
  // the context has its own copy: the engine's table can go
  e.intra_matrix.reset();
  EXPECT_EQ(v->intra_matrix[63], 71);
}

TEST(NewVideoStream, ContextsStartFromTheDefaultsOfTheirKind) {
  // Without "b" or "ab", a video stream has the bit rate the libraries give a video codec, an audio
  // stream the one of "ab" (the generic defaults would give video that audio value too).
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  auto kindDefault = [](const char* encoder) {
    CodecContextPtr ctx(ff::avcodec_alloc_context3(ff::avcodec_find_encoder_by_name(encoder)));
    return ctx->bit_rate;
  };
  const int64_t videoDefault = kindDefault("mpeg4");
  const int64_t audioDefault = CodecContextPtr(ff::avcodec_alloc_context3(nullptr))->bit_rate;  // "ab"
  ASSERT_NE(videoDefault, audioDefault);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->bit_rate, videoDefault);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO]->bit_rate, audioDefault);
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mpeg4_mp3.avi")));
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("acodec", "mp2");
  ASSERT_TRUE(e.OpenOutputFile(TempPath("defaults.avi"))) << e.LastErrorText;
  EXPECT_EQ(SetupOf(e, 0, 0)->bit_rate, videoDefault);
  EXPECT_EQ(SetupOf(e, 0, 1)->bit_rate, audioDefault);
}

// The first part copies both streams without encoders, the second adds an encoded stream to the
// same open file.
TEST(NewVideoStream, StreamCopyAndXvidSuccessor) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("mpeg4_mp3.avi")));
  e.SetOption("vcodec", "copy");
  e.SetOption("acodec", "copy");
  ASSERT_TRUE(e.OpenOutputFile(TempPath("copy.avi"))) << e.LastErrorText;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(e.OutputStreamSetup(0, i)->StreamCopy);
    EXPECT_EQ(e.OutputStreamSetup(0, i)->Encoder, nullptr);
  }
  EXPECT_EQ(SetupOf(e, 0, 0)->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(SetupOf(e, 0, 1)->ch_layout.nb_channels, 2);  // channels also for a copied stream
  // The copy flags are used up by the streams they were set for; otherwise the stream added below
  // would be copied as well.
  EXPECT_EQ(e.VideoStreamCopy, 0);
  EXPECT_EQ(e.AudioStreamCopy, 0);

  e.SetOption("vcodec", "libxvid");
  e.SetOption("newvideo", "");
  // The new stream follows the two copied ones, so its index is 2.
  const TOutputStreamSetup* added = e.OutputStreamSetup(0, 2);
  ASSERT_NE(added->Encoder, nullptr);
  EXPECT_EQ(added->Codec->codec_id, AV_CODEC_ID_MPEG4);
  // Which encoder answers depends on the library build. When the built-in one stands in for
  // libxvid, the stream is tagged XVID so that players treat it the same way.
  if (std::string(added->Encoder->name) == "mpeg4")
    EXPECT_EQ(added->Codec->codec_tag, MKTAG('X', 'V', 'I', 'D'));
  else
    EXPECT_STREQ(added->Encoder->name, "libxvid");
}

TEST(NewVideoStream, ClosestRateOfTheEncoderAndLanguageCodes) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("vcodec", "mpeg1video");  // lists its rates
  e.SetOption("s", "352x288");
  e.SetOption("r", "24.8");
  e.SetOption("acodec", "mp2");
  e.SetOption("alang", "english");
  ASSERT_TRUE(e.OpenOutputFile(TempPath("rates.mpg"))) << e.LastErrorText;
  const AVCodecContext* v = SetupOf(e, 0, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(av_cmp_q(v->time_base, AVRational{1, 25}), 0);
  const AVDictionaryEntry* language = ff::av_dict_get(e.Files.OutputFiles[0]->streams[1]->metadata, "language", nullptr, 0);
  ASSERT_NE(language, nullptr);
  EXPECT_STREQ(language->value, "eng");
  EXPECT_TRUE(e.alang.empty());
}

TEST(StreamSetupMath, ClosestSupportedRate) {
  // These functions are called without an engine, so the test itself has to make sure that the
  // libraries are loaded.
  RequireLibraries();
  // Lists end with a 0/0 entry, as the encoders supply them. 25 is about 1.02 away from 24000/1001
  // but 4.97 from 30000/1001, so the first is chosen.
  const AVRational film[] = {{24000, 1001}, {30000, 1001}, {0, 0}};
  EXPECT_EQ(av_cmp_q(ClosestSupportedRate({25, 1}, film), AVRational{24000, 1001}), 0);
  EXPECT_EQ(av_cmp_q(ClosestSupportedRate({30, 1}, film), AVRational{30000, 1001}), 0);
  const AVRational ties[] = {{24, 1}, {26, 1}, {0, 0}};
  EXPECT_EQ(av_cmp_q(ClosestSupportedRate({25, 1}, ties), AVRational{24, 1}), 0);  // the first on ties
  // A null list means that the encoder sets no restriction, and the rate is returned as asked.
  EXPECT_EQ(av_cmp_q(ClosestSupportedRate({25, 1}, nullptr), AVRational{25, 1}), 0);
}

TEST(StreamSetupMath, NegotiatedFrameRates) {
  RequireLibraries();
  struct Case {
    AVRational asked, got;
  };
  // 500000/33333 is about 15.0002 and becomes 15/1. 90000/2999 is about 30.01, close enough to be
  // taken as 30, while 48 is four percent away from 50 and stays. An unknown or negative rate
  // turns into 25/1.
  for (const Case& c : {Case{{500000, 33333}, {15, 1}},    // the AVI rate pair: reduced
                        Case{{90000, 2999}, {30, 1}},      // a phone's 30.01 fps: snapped
                        Case{{2997, 100}, {30000, 1001}},  // 29.97 written with two decimals
                        Case{{25, 2}, {25, 2}},            // 12.5 fps fits as it is
                        Case{{48, 1}, {48, 1}},            // not within 0.5 % of 50
                        Case{{0, 0}, {25, 1}},             // unknown
                        Case{{-30, 1}, {25, 1}}}) {
    const AVRational got = NegotiateFrameRate(c.asked, nullptr);
    EXPECT_EQ(av_cmp_q(got, c.got), 0) << c.asked.num << "/" << c.asked.den << " gave " << got.num << "/" << got.den;
    // The numerator has to fit into 16 bits, whatever large pair a container reports.
    EXPECT_LE(got.num, 65535);
  }
  const AVRational list[] = {{24, 1}, {25, 1}, {30, 1}, {0, 0}};
  // With a list, the result is the nearest entry even when it is far away: 15 becomes 24.
  EXPECT_EQ(av_cmp_q(NegotiateFrameRate({15, 1}, list), AVRational{24, 1}), 0);
}

TEST(StreamSetupMath, SlideShowRatesAreRaisedToWholeMultiplesFromOneFps) {
  RequireLibraries();
  struct Case {
    AVRational asked, got;
  };
  for (const Case& c : {Case{{1, 20}, {1, 1}},      // 0.05 fps: each picture 20 frames
                        Case{{1, 100}, {1, 1}},     // 0.01 fps
                        Case{{3, 10}, {6, 5}},      // 0.3 fps: 4 frames a picture at 1.2 fps
                        Case{{2, 3}, {4, 3}},       // 0.667 fps: 2 frames a picture
                        Case{{1, 1000}, {1, 1}},    // the slowest usable rate
                        Case{{1, 2000}, {1, 2000}}, // no usable rate: kept, for the setup to refuse
                        Case{{99, 100}, {99, 50}},  // just below 1 fps: doubled
                        Case{{1, 1}, {1, 1}}}) {    // 1 fps itself stays
    const AVRational got = NegotiateFrameRate(c.asked, nullptr);
    EXPECT_EQ(av_cmp_q(got, c.got), 0) << c.asked.num << "/" << c.asked.den << " gave " << got.num << "/" << got.den;
    // A whole number of output frames per source picture.
    if (c.asked.den == 2000) continue;
    const double frames = av_q2d(got) / av_q2d(c.asked);
    EXPECT_NEAR(frames, std::round(frames), 1e-9) << c.asked.num << "/" << c.asked.den;
  }
  // An encoder with a list gets its member nearest to the raised rate.
  const AVRational mpeg[] = {{24000, 1001}, {25, 1}, {0, 0}};
  EXPECT_EQ(av_cmp_q(NegotiateFrameRate({1, 20}, mpeg), AVRational{24000, 1001}), 0);
}

TEST(StreamSetupMath, SourceSizesAreFittedToWhatTheCodecsPlayersTake) {
  RequireLibraries();
  struct Case {
    AVCodecID codec;
    int w, h, wantW, wantH;
  };
  for (const Case& c : {Case{AV_CODEC_ID_MPEG4, 4095, 3904, 1132, 1080},   // a damaged MPEG-2 header
                        Case{AV_CODEC_ID_MPEG4, 3840, 2160, 1920, 1080},   // 4K into DivX / Xvid
                        Case{AV_CODEC_ID_MPEG4, 2160, 3840, 1080, 1920},   // the same turned upright
                        Case{AV_CODEC_ID_MPEG4, 1920, 1080, 1920, 1080},   // fits
                        Case{AV_CODEC_ID_MPEG4, 1080, 1920, 1080, 1920},   // fits on its side
                        Case{AV_CODEC_ID_MPEG4, 720, 576, 720, 576},       // far inside
                        Case{AV_CODEC_ID_MPEG4, 8000, 100, 1920, 24},      // a long strip keeps its shape
                        Case{AV_CODEC_ID_H264, 4095, 3904, 2416, 2304},    // level 5.1
                        Case{AV_CODEC_ID_H264, 3840, 2160, 3840, 2160},    // 4K fits H.264
                        Case{AV_CODEC_ID_MPEG2VIDEO, 4095, 3904, 1208, 1152},
                        Case{AV_CODEC_ID_RAWVIDEO, 4095, 3904, 4095, 3904}}) {  // no players' limit
    int w = c.w, h = c.h;
    FitPictureSize(PlayerPictureLimit(c.codec), &w, &h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " codec " << c.codec;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " codec " << c.codec;
    // The aspect is kept within the rounding of a pixel.
    EXPECT_NEAR(double(w) / h, double(c.w) / c.h, double(c.w) / c.h * 2.0 / std::min(w, h)) << c.w << "x" << c.h;
    // A source picture that had to be fitted is one its decoder does not conceal damage in.
    EXPECT_EQ(BeyondPlayerLimit(c.codec, c.w, c.h), c.w != c.wantW || c.h != c.wantH) << c.w << "x" << c.h;
  }
}

TEST(StreamSetupMath, NegotiatedPixelFormatsAndSizes) {
  RequireLibraries();
  // The four lists stand for kinds of encoders: many formats, a single one, full range alone, and
  // RGB or grey. Each ends with AV_PIX_FMT_NONE.
  const AVPixelFormat x264[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                AV_PIX_FMT_NONE};
  const AVPixelFormat mpeg4[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  const AVPixelFormat jpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NONE};
  const AVPixelFormat rgb[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_GRAY8, AV_PIX_FMT_NONE};
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUVJ422P, mpeg4), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUVJ420P, x264), AV_PIX_FMT_YUV420P);  // not the deprecated twin
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUV422P10LE, x264), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUV422P, x264), AV_PIX_FMT_YUV420P);  // what devices play
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_PAL8, mpeg4), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_NONE, mpeg4), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUV420P, jpeg), AV_PIX_FMT_YUVJ420P);
  // RGB24 wins over the grey format in the same list, so colour is kept when the exact layout is
  // not available.
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_BGR24, rgb), AV_PIX_FMT_RGB24);
  // Without a list there is nothing to choose from, and the format passes through.
  EXPECT_EQ(NegotiatePixelFormat(AV_PIX_FMT_YUV444P, nullptr), AV_PIX_FMT_YUV444P);
  bool full = false;
  EXPECT_EQ(RangeTwin(AV_PIX_FMT_YUVJ422P, &full), AV_PIX_FMT_YUV422P);
  EXPECT_TRUE(full);
  // The flag is an output in both directions: it was true from the call before and has to be set
  // back to false here.
  EXPECT_EQ(RangeTwin(AV_PIX_FMT_YUV420P, &full), AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(full);

  struct Size {
    AVCodecID codec;
    AVPixelFormat format;
    int w, h, wantW, wantH;
  };
  // Sizes are cut down to what the chroma layout can divide: both sides for 4:2:0, the width alone
  // for 4:2:2, none for 4:4:4. H.263 has a fixed set of sizes, so 320x240 becomes 352x288 and
  // 100x80 becomes 128x96. H.263+ needs a width divisible by 4, hence 322 to 320. 1x1 goes up to
  // 2x2, not down to zero.
  for (const Size& c : {Size{AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 321, 241, 320, 240},
                        Size{AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV444P, 321, 241, 321, 241},
                        Size{AV_CODEC_ID_H264, AV_PIX_FMT_YUV422P, 321, 241, 320, 241},
                        Size{AV_CODEC_ID_H263, AV_PIX_FMT_YUV420P, 320, 240, 352, 288},
                        Size{AV_CODEC_ID_H263, AV_PIX_FMT_YUV420P, 176, 144, 176, 144},
                        Size{AV_CODEC_ID_H263, AV_PIX_FMT_YUV420P, 100, 80, 128, 96},
                        Size{AV_CODEC_ID_H263P, AV_PIX_FMT_YUV420P, 322, 240, 320, 240},
                        Size{AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 1, 1, 2, 2}}) {
    // The function changes its arguments in place, so copies are passed and the original size
    // stays available for the messages.
    int w = c.w, h = c.h;
    NegotiatePictureSize(c.codec, c.format, &w, &h);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " codec " << c.codec;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " codec " << c.codec;
  }
}

TEST(StreamSetupMath, SampleAspectForDisplay) {
  RequireLibraries();
  struct Case {
    double aspect;
    int width, height;
    AVRational sar;
  };
  // The shape of a pixel is the display aspect times height over width: 4/3 times 576/720 gives
  // 16/15. The first case is computed in float and must still come out as a clean 4/3. A missing
  // aspect or width gives 0/1, which means unknown.
  for (const Case& c :
       {Case{16.0f / 9.0f, 320, 240, {4, 3}}, Case{4.0 / 3.0, 320, 240, {1, 1}}, Case{4.0 / 3.0, 720, 576, {16, 15}},
        Case{16.0 / 9.0, 720, 576, {64, 45}}, Case{0.0, 320, 240, {0, 1}}, Case{1.5, 0, 240, {0, 1}}}) {
    const AVRational sar = SampleAspectForDisplay(c.aspect, c.width, c.height);
    // Numerator and denominator are compared separately, so the fraction also has to be in lowest
    // terms.
    EXPECT_EQ(sar.num, c.sar.num) << c.aspect << " " << c.width << "x" << c.height;
    EXPECT_EQ(sar.den, c.sar.den) << c.aspect << " " << c.width << "x" << c.height;
  }
}

TEST(StreamSetupMath, RateControlOverrides) {
  std::vector<RcOverride> overrides;
  ASSERT_TRUE(ParseRcOverride("0,100,5/200,300,-50", overrides));
  ASSERT_EQ(overrides.size(), 2u);
  EXPECT_EQ(overrides[1].end_frame, 300);
  EXPECT_FLOAT_EQ(overrides[1].quality_factor, 0.5f);
  // In order: a missing third number, a wrong separator, a start that is no number, and a valid
  // entry followed by an incomplete one. The last shows that one bad entry refuses the whole text.
  for (const char* bad : {"0,100", "0;100,5", "x,1,2", "0,100,5/7"})
    EXPECT_FALSE(ParseRcOverride(bad, overrides)) << bad;
}

// ---- what an audio encoder takes, decided when its stream is created

// The stream's context holds the encoder's own rate and channels from its creation on (the run
// opens the encoder with them and the file carries them), the asked ones stay on the setup for
// the copy decision, and a change is said once.
TEST(NewAudioStream, TheEncodersChoiceIsMadeAtCreationAndIsWhatTheFileCarries) {
  struct Case {
    const char* acodec;
    const char* ext;
    int askedRate, askedChannels;
    int rate, channels;  // what the encoder takes
  };
  const Case cases[] = {
      {"mp2", "mp2", 11025, 6, 16000, 2},  // neither listed: the nearest rate, the largest layout below
      {"mp2", "mp2", 44100, 2, 44100, 2},  // both taken as they are
      {"aac", "m4a", 48000, 6, 48000, 6},  // AAC's own 5.1 layout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.acodec) + " " + std::to_string(c.askedRate) + " Hz " +
                 std::to_string(c.askedChannels) + " ch");
    LoggedEngine le;
    TCustomFFmpeg& e = le.engine;
    ASSERT_TRUE(e.OpenInputFile(FixturePath("aac_51_48k.mp4"))) << e.LastErrorText;
    e.SetOption("acodec", c.acodec);
    e.SetOption("ar", std::to_string(c.askedRate));
    e.SetOption("ac", std::to_string(c.askedChannels));
    const std::string path = TempPath(std::string("negotiated.") + c.ext);
    ASSERT_TRUE(e.OpenOutputFile(path)) << e.LastErrorText;
    const TOutputStreamSetup* setup = e.OutputStreamSetup(0, 0);
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(setup->Codec, nullptr);
    EXPECT_EQ(setup->Codec->sample_rate, c.rate);
    EXPECT_EQ(setup->Codec->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(setup->Codec->time_base.den, c.rate);
    EXPECT_EQ(setup->AskedSampleRate, c.askedRate);
    EXPECT_EQ(setup->AskedChannels, c.askedChannels);
    const std::string rateLine = "Sample rate " + std::to_string(c.askedRate) + " Hz is not one the " +
                                 setup->Encoder->name + " encoder takes: " + std::to_string(c.rate) + " Hz is used";
    const std::string channelLine = std::to_string(c.askedChannels) + " audio channels are not what the " +
                                    setup->Encoder->name + " encoder takes: " + std::to_string(c.channels) +
                                    " are used";
    EXPECT_EQ(le.Logged(kLogInfo, rateLine), c.rate != c.askedRate);
    EXPECT_EQ(le.Logged(kLogInfo, channelLine), c.channels != c.askedChannels);
    const size_t linesBefore = le.lines.size();
    ASSERT_NO_THROW(e.Transcode());
    // The run decides nothing again: no second line about the same choice.
    for (size_t i = linesBefore; i < le.lines.size(); ++i) {
      EXPECT_NE(le.lines[i].second, rateLine);
      EXPECT_NE(le.lines[i].second, channelLine);
    }
    e.FreeResources();
    const MediaFacts facts = ReadBack(path);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Audio(), nullptr);
    EXPECT_EQ(facts.Audio()->sample_rate, c.rate);
    EXPECT_EQ(facts.Audio()->channels, c.channels);
  }
}

// ---- what the component's read-back check is given of an output

TEST(OutputPlan, NamesEachStreamAndWhatItsSourcesPromise) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  EXPECT_FALSE(e.OutputPlan().Open);
  const std::string source = FixturePath("h264_aac.mp4");
  ASSERT_TRUE(e.OpenInputFile(source)) << e.LastErrorText;
  e.SetOption("ss", "0.5");
  e.SetOption("t", "1");
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("acodec", "copy");
  ASSERT_TRUE(e.OpenOutputFile(TempPath("plan.mkv"))) << e.LastErrorText;
  const TOutputPlan plan = e.OutputPlan();
  ASSERT_TRUE(plan.Open);
  ASSERT_EQ(plan.Streams.size(), 2u);
  EXPECT_EQ(plan.Streams[0].Kind, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(plan.Streams[0].CodecId, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(plan.Streams[1].Kind, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(plan.Streams[1].CodecId, 0);  // copied: no encoder's codec to check
  ASSERT_EQ(plan.Sources.size(), 1u);
  EXPECT_EQ(plan.Sources[0].Format, e.Files.InputFiles[0].get());
  EXPECT_FALSE(plan.Sources[0].SoundStartsOutput);  // the output has video
  EXPECT_EQ(plan.StartUs, 500000);
  EXPECT_EQ(plan.RecordingUs, 1000000);
  EXPECT_FALSE(plan.TimestampsMoved);
  EXPECT_EQ(plan.SourcePath, source);
  EXPECT_FALSE(e.OutputPlan(1).Open);
  e.FreeResources();

  // A sound-only output starts at the source's first sound unless its timestamps are kept.
  for (const bool keep : {false, true}) {
    LoggedEngine sound;
    TCustomFFmpeg& s = sound.engine;
    ASSERT_TRUE(s.OpenInputFile(source)) << s.LastErrorText;
    if (keep) s.SetOption("copyts", "");
    s.SetOption("vn", "");
    s.SetOption("acodec", "mp2");
    ASSERT_TRUE(s.OpenOutputFile(TempPath("plan.mp2"))) << s.LastErrorText;
    const TOutputPlan soundPlan = s.OutputPlan();
    ASSERT_EQ(soundPlan.Sources.size(), 1u);
    EXPECT_EQ(soundPlan.Sources[0].SoundStartsOutput, !keep);
    EXPECT_EQ(soundPlan.TimestampsMoved, keep);
    s.FreeResources();
  }
}

}  // namespace
}  // namespace tessivane::testing
