// The field corpus really has the properties of the recordings it stands for: the conversion
// suites trust these files to carry phone time bases, odd AVI rates, full-range JPEG and so on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace tessivane::testing {
namespace {

// Opens a file and reads its stream information for the length of a test. `input` owns the context
// and `ic` is a borrowed copy of the pointer, null when either step failed. First and Count
// dereference `ic` without a check, so each test asserts that it is not null beforehand.
struct Opened {
  InputFormatContextPtr input;
  AVFormatContext* ic = nullptr;
  explicit Opened(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so ownership is taken only after
    // success.
    if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) >= 0) input.reset(raw);
    if (input && ff::avformat_find_stream_info(input.get(), nullptr) < 0) input.reset();
    ic = input.get();
  }
  // Skips attached pictures, which FFmpeg presents as video streams, while Count includes them.
  // For song_cover.mp3 Count finds one video stream, but First would return null.
  const AVStream* First(AVMediaType kind) const {
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == kind && !(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return ic->streams[i];
    return nullptr;
  }
  int Count(AVMediaType kind) const {
    int n = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) n += ic->streams[i]->codecpar->codec_type == kind;
    return n;
  }
};

class FieldCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RequireLibraries(); }
};

TEST_F(FieldCorpus, EveryFileOpensAndDecodesCleanly) {
  for (const std::string& name : FieldFixtureNames()) {
    // Adds the file name to every failure message inside the loop.
    SCOPED_TRACE(name);
    const MediaFacts f = ReadBack(FieldFixturePath(name));
    ASSERT_TRUE(f.ok) << f.error;
    for (const StreamFacts& s : f.streams) EXPECT_EQ(s.decode_errors, 0) << s.kind << " " << s.codec;
  }
}

TEST_F(FieldCorpus, PhoneClipHasA90kHzTimeBaseAndJitteredTimestamps) {
  Opened in(FieldFixturePath("phone_h264_90k.mp4"));
  ASSERT_NE(in.ic, nullptr);
  const AVStream* v = in.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->time_base.den, 90000);
  EXPECT_EQ(v->time_base.num, 1);
  // The average is below 29.97 (two dropped frames), and the frame durations are not all equal.
  EXPECT_GT(av_q2d(v->avg_frame_rate), 27.0);
  EXPECT_LT(av_q2d(v->avg_frame_rate), 29.97);
  PacketPtr pkt = PacketPtr::Alloc();
  // Collects the distinct gaps between successive timestamps, in ticks of 1/90000 s. A steady 30
  // frames per second would leave a single value, 3000, so more than ten values show real jitter.
  std::set<int64_t> steps;
  int64_t last = AV_NOPTS_VALUE;
  while (ff::av_read_frame(in.ic, pkt.get()) >= 0) {
    // Packets of other streams and packets without a timestamp are passed over, as they would
    // produce meaningless gaps.
    if (pkt->stream_index == v->index && pkt->pts != AV_NOPTS_VALUE) {
      if (last != AV_NOPTS_VALUE) steps.insert(pkt->pts - last);
      last = pkt->pts;
    }
    // av_read_frame hands over a reference with each packet, so it is released for skipped streams
    // too.
    ff::av_packet_unref(pkt.get());
  }
  EXPECT_GT(steps.size(), 10u);
}

TEST_F(FieldCorpus, CameraClipHasTheAviRatePairFullRangeJpegAndU8Pcm) {
  Opened in(FieldFixturePath("camera_mjpeg.avi"));
  ASSERT_NE(in.ic, nullptr);
  const AVStream* v = in.First(AVMEDIA_TYPE_VIDEO);
  const AVStream* a = in.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  // A tick of 33333/500000 s lasts 0.066666 s, which makes about 15.0002 frames per second instead
  // of exactly 15.
  EXPECT_EQ(v->time_base.num, 33333);
  EXPECT_EQ(v->time_base.den, 500000);
  EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_MJPEG);
  // The J formats are FFmpeg's full-range variants, so the pixel format alone carries the range.
  EXPECT_EQ(v->codecpar->format, AV_PIX_FMT_YUVJ422P);
  EXPECT_EQ(a->codecpar->codec_id, AV_CODEC_ID_PCM_U8);
  // The rate is 11024 and not the common 11025, so code that assumes a standard rate would be off.
  EXPECT_EQ(a->codecpar->sample_rate, 11024);
  EXPECT_EQ(a->codecpar->ch_layout.nb_channels, 1);
}

TEST_F(FieldCorpus, StreamsOfTheOtherRecordingsAreAsDeclared) {
  {
    Opened in(FieldFixturePath("phone_portrait.mp4"));
    ASSERT_NE(in.ic, nullptr);
    const AVStream* v = in.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    size_t size = 0;
    EXPECT_NE(ff::av_stream_get_side_data(v, AV_PKT_DATA_DISPLAYMATRIX, &size), nullptr);
    // A display matrix is nine 32-bit integers, hence 36 bytes.
    EXPECT_EQ(size, 36u);
  }
  {
    Opened in(FieldFixturePath("dvd_anamorphic.mpg"));
    ASSERT_NE(in.ic, nullptr);
    const AVStream* v = in.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codecpar->width, 720);
    // av_cmp_q compares by value and returns 0 for equal fractions. With 64:45 pixels, 720 columns
    // are shown as 720 * 64 / 45 = 1024, which is 16:9 over 576 lines.
    EXPECT_EQ(av_cmp_q(v->codecpar->sample_aspect_ratio, AVRational{64, 45}), 0);
  }
  {
    Opened in(FieldFixturePath("two_audio.mkv"));
    ASSERT_NE(in.ic, nullptr);
    ASSERT_EQ(in.Count(AVMEDIA_TYPE_AUDIO), 2);
    // The default flag sits on index 2 and not on index 1, so choosing by order and choosing by
    // flag lead to different streams.
    EXPECT_FALSE(in.ic->streams[1]->disposition & AV_DISPOSITION_DEFAULT);
    EXPECT_TRUE(in.ic->streams[2]->disposition & AV_DISPOSITION_DEFAULT);
    EXPECT_EQ(in.ic->nb_chapters, 2u);
  }
  {
    Opened in(FieldFixturePath("timecode.mov"));
    ASSERT_NE(in.ic, nullptr);
    EXPECT_EQ(in.Count(AVMEDIA_TYPE_DATA), 1);
  }
  {
    Opened in(FieldFixturePath("song_cover.mp3"));
    ASSERT_NE(in.ic, nullptr);
    ASSERT_EQ(in.Count(AVMEDIA_TYPE_VIDEO), 1);
    EXPECT_TRUE(in.ic->streams[1]->disposition & AV_DISPOSITION_ATTACHED_PIC);
  }
  {
    Opened in(FieldFixturePath("film_23976.mkv"));
    ASSERT_NE(in.ic, nullptr);
    EXPECT_EQ(in.First(AVMEDIA_TYPE_AUDIO)->codecpar->ch_layout.nb_channels, 8);
    // The exact fraction matters here: 23976/1000 is close but would not compare equal.
    EXPECT_EQ(av_cmp_q(in.First(AVMEDIA_TYPE_VIDEO)->r_frame_rate, AVRational{24000, 1001}), 0);
  }
  {
    Opened in(FieldFixturePath("empty_video.mkv"));
    ASSERT_NE(in.ic, nullptr);
    ASSERT_NE(in.First(AVMEDIA_TYPE_VIDEO), nullptr);
    // The container declares a video stream, and reading it back shows that no picture comes out
    // of it. Code that relies on the stream list alone would miss this.
    const MediaFacts f = ReadBack(FieldFixturePath("empty_video.mkv"));
    ASSERT_NE(f.Video(), nullptr);
    EXPECT_EQ(f.Video()->frames_or_samples, 0);
  }
  {
    Opened in(FieldFixturePath("unlabelled_3ch.wav"));
    ASSERT_NE(in.ic, nullptr);
    // With an unspecified order only the number of channels is known, not which speaker each one
    // belongs to.
    EXPECT_EQ(in.First(AVMEDIA_TYPE_AUDIO)->codecpar->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
    EXPECT_EQ(in.First(AVMEDIA_TYPE_AUDIO)->codecpar->ch_layout.nb_channels, 3);
  }
  {
    // The cut recording holds fewer pictures than the whole one.
    const MediaFacts whole = ReadBack(FieldFixturePath("camera_mjpeg.avi"));
    const MediaFacts cut = ReadBack(FieldFixturePath("camera_cut.avi"));
    // Both files must read back well first, because the counts of a failed read would make the
    // comparison below meaningless.
    ASSERT_TRUE(whole.ok && cut.ok) << cut.error;
    ASSERT_NE(cut.Video(), nullptr);
    EXPECT_GT(cut.Video()->frames_or_samples, 0);
    EXPECT_LT(cut.Video()->frames_or_samples, whole.Video()->frames_or_samples);
  }
  {
    Opened in(FieldFixturePath("deep_422_10bit.mkv"));
    ASSERT_NE(in.ic, nullptr);
    // P10LE stores 10-bit samples in 16-bit little-endian words, so each sample takes two bytes.
    EXPECT_EQ(in.First(AVMEDIA_TYPE_VIDEO)->codecpar->format, AV_PIX_FMT_YUV422P10LE);
    EXPECT_EQ(in.First(AVMEDIA_TYPE_AUDIO)->codecpar->sample_rate, 96000);
  }
}

}  // namespace
}  // namespace tessivane::testing
