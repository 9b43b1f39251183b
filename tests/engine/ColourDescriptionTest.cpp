// The colour decisions of a conversion: what a source's untagged pictures are taken to be, and
// which matrix, range and tags an output gets for its size, container and codec.
#include "engine/ColourDescription.h"
#include "engine/TranscodeSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iterator>

#include "support/Fixtures.h"

namespace tessivane {
namespace {

TColourDescription Tags(AVColorPrimaries p, AVColorTransferCharacteristic t, AVColorSpace m, AVColorRange r) {
  return {p, t, m, r};
}
const TColourDescription kNone{};
const TColourDescription kHd709 = Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);

class ColourDecisions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::RequireLibraries(); }
};

struct KnownCase {
  const char* name;
  TColourDescription tagged;
  AVPixelFormat format;
  int width, height;
  TColourDescription expected;
};

TEST_F(ColourDecisions, UntaggedPicturesTakeTheUsualDescriptionOfTheirSize) {
  const KnownCase cases[] = {
      {"1080p", kNone, AV_PIX_FMT_YUV420P, 1920, 1080, kHd709},
      {"letterboxed film", kNone, AV_PIX_FMT_YUV420P, 1920, 800, kHd709},
      {"720p", kNone, AV_PIX_FMT_YUV420P, 1280, 720, kHd709},
      {"PAL", kNone, AV_PIX_FMT_YUV420P, 720, 576,
       Tags(AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG)},
      {"VGA", kNone, AV_PIX_FMT_YUV420P, 640, 480,
       Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG)},
      {"tags kept", Tags(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG),
       AV_PIX_FMT_YUV420P10LE, 3840, 2160,
       Tags(AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG)},
      {"matrix only", Tags(AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED),
       AV_PIX_FMT_YUV420P, 640, 360,
       Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG)},
      // The yuvj formats are full range whatever the tag says.
      {"yuvj", Tags(AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG),
       AV_PIX_FMT_YUVJ420P, 640, 480,
       Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG)},
      {"full range tag", Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG), AV_PIX_FMT_YUV420P,
       1920, 1080, Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG)},
      {"RGB", kNone, AV_PIX_FMT_RGB24, 1920, 1080,
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG)},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KnownColour(c.tagged, c.format, c.width, c.height), c.expected);
  }
}

struct OutputCase {
  const char* name;
  TColourDescription source;
  int srcW, srcH, outW, outH;
  AVPixelFormat outFormat;
  bool carries;
  TColourDescription asked;
  TColourDescription expected;
};

TEST_F(ColourDecisions, OutputMatrixFollowsTheSizeClassAndWhatReachesThePlayer) {
  const TColourDescription sd709 = kHd709;
  const TColourDescription hdFull = Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG);
  const TColourDescription ntsc =
      Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG);
  const TColourDescription hdAs601 = Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG);
  const OutputCase cases[] = {
      // HD into an SD preset: BT.601, tagged or not; primaries and transfer stay the source's.
      {"hd to sd, tags carried", kHd709, 1920, 1080, 480, 320, AV_PIX_FMT_YUV420P, true, kNone, hdAs601},
      {"hd to sd, no tags", kHd709, 1920, 1080, 480, 320, AV_PIX_FMT_YUV420P, false, kNone, hdAs601},
      {"hd to pal", kHd709, 1920, 1080, 720, 576, AV_PIX_FMT_YUV420P, false, kNone,
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG)},
      {"hd to hd", kHd709, 1920, 1080, 1280, 720, AV_PIX_FMT_YUV420P, true, kNone, kHd709},
      {"hd to hd, no tags", kHd709, 1920, 1080, 1280, 720, AV_PIX_FMT_YUV420P, false, kNone, kHd709},
      // A full-range source gives a limited-range output (the encoders' yuv420p).
      {"full range", hdFull, 1280, 720, 1280, 720, AV_PIX_FMT_YUV420P, true, kNone, kHd709},
      // SD tagged BT.709 keeps it only where a player reads the tag.
      {"sd709 kept", sd709, 640, 360, 320, 240, AV_PIX_FMT_YUV420P, true, kNone, sd709},
      {"sd709 into avi", sd709, 640, 360, 640, 360, AV_PIX_FMT_YUV420P, false, kNone,
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG)},
      // Both forms of BT.601 are the same matrix: an NTSC clip made PAL-sized is not converted.
      {"ntsc to pal size", ntsc, 720, 480, 720, 576, AV_PIX_FMT_YUV420P, false, kNone, ntsc},
      {"sd to hd", ntsc, 720, 480, 1280, 720, AV_PIX_FMT_YUV420P, true, kNone,
       Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG)},
      {"yuvj output", kHd709, 1920, 1080, 640, 480, AV_PIX_FMT_YUVJ420P, false, kNone,
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG)},
      {"asked", kHd709, 1920, 1080, 480, 320, AV_PIX_FMT_YUV420P, true,
       Tags(AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_GAMMA22, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG),
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_GAMMA22, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG)},
      {"rgb output", kHd709, 1920, 1080, 1920, 1080, AV_PIX_FMT_RGB24, true, kNone,
       Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED)},
      // A matrix the scaler cannot convert from is replaced by the usual one.
      {"ycgco source", Tags(AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_YCGCO, AVCOL_RANGE_MPEG), 1920, 1080, 1920,
       1080, AV_PIX_FMT_YUV420P, true, kNone, kHd709},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutputColour(c.source, c.srcW, c.srcH, c.outW, c.outH, c.outFormat, c.carries, c.asked), c.expected);
  }
  EXPECT_FALSE(NeedsColourConversion(ntsc, Tags(AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG,
                                                AVCOL_RANGE_MPEG)));
  EXPECT_TRUE(NeedsColourConversion(hdFull, kHd709));
  EXPECT_TRUE(NeedsColourConversion(kHd709, hdAs601));
}

// What OutputCarriesColour says of a muxer and codec is what a player reading such a file finds:
// a short clip tagged BT.709 is written with each pair the formats use and read back.
TEST_F(ColourDecisions, TagsReachThePlayerWhereTheTableSays) {
  struct Pair {
    const char* muxer;
    const char* extension;
    const char* encoder;
    AVCodecID codec;
  };
  const Pair pairs[] = {
      {"mp4", ".mp4", "mpeg4", AV_CODEC_ID_MPEG4},       {"mp4", ".mp4", "libx264", AV_CODEC_ID_H264},
      {"mov", ".mov", "mpeg4", AV_CODEC_ID_MPEG4},       {"3gp", ".3gp", "mpeg4", AV_CODEC_ID_MPEG4},
      {"3gp", ".3gp", "h263", AV_CODEC_ID_H263},         {"3g2", ".3g2", "h263", AV_CODEC_ID_H263},
      {"3g2", ".3g2", "libx264", AV_CODEC_ID_H264},      {"avi", ".avi", "mpeg4", AV_CODEC_ID_MPEG4},
      {"avi", ".avi", "libxvid", AV_CODEC_ID_MPEG4},     {"avi", ".avi", "libx264", AV_CODEC_ID_H264},
      {"avi", ".avi", "mpeg2video", AV_CODEC_ID_MPEG2VIDEO}, {"asf", ".wmv", "wmv2", AV_CODEC_ID_WMV2},
      {"matroska", ".mkv", "wmv2", AV_CODEC_ID_WMV2},    {"ipod", ".m4v", "mpeg4", AV_CODEC_ID_MPEG4},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.muxer) + " " + p.encoder);
    testing::MediaSpec spec;
    spec.path = testing::TempPath(std::string("carries_") + p.muxer + "_" + p.encoder + p.extension);
    spec.format = p.muxer;
    spec.video_codec = p.encoder;
    if (p.codec == AV_CODEC_ID_H263) spec.width = 176, spec.height = 144;
    spec.duration_s = 0.2;
    spec.color_primaries = AVCOL_PRI_BT709;
    spec.color_trc = AVCOL_TRC_BT709;
    spec.colorspace = AVCOL_SPC_BT709;
    spec.color_range = AVCOL_RANGE_MPEG;
    ASSERT_EQ(testing::MakeMedia(spec), "");
    const testing::ColourFacts facts = testing::ReadColourTags(spec.path);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.picture.matrix == AVCOL_SPC_BT709, OutputCarriesColour(p.muxer, p.codec))
        << "the pictures read back with matrix " << facts.picture.matrix;
  }
}

}  // namespace

// A scaler asked for again with the same geometry, formats, flags and colours is the one made
// before, whatever flags it set on itself when it was made (planar RGB output sets full chroma
// interpolation); a scaler made for every picture costs more than the scaling.
TEST_F(ColourDecisions, AScalerAskedForAgainIsReused) {
  const TColourDescription sd601 = Tags(AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG);
  const struct {
    const char* name;
    AVPixelFormat to;
    TColourDescription toColour;
  } cases[] = {
      {"same matrix", AV_PIX_FMT_YUV420P, kHd709},
      {"to the matrix step's RGB", run::kMatrixFormat, run::RgbBetween(kHd709)},
      {"other matrix", AV_PIX_FMT_YUV420P, sd601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwsContext* first =
        run::ColourScaler(nullptr, 1280, 720, AV_PIX_FMT_YUV420P, kHd709, 480, 320, c.to, c.toColour, SWS_BICUBIC);
    ASSERT_NE(first, nullptr);
    SwsContext* again =
        run::ColourScaler(first, 1280, 720, AV_PIX_FMT_YUV420P, kHd709, 480, 320, c.to, c.toColour, SWS_BICUBIC);
    EXPECT_EQ(again, first);
    // Another size is another scaler.
    SwsContext* other =
        run::ColourScaler(again, 1280, 720, AV_PIX_FMT_YUV420P, kHd709, 320, 240, c.to, c.toColour, SWS_BICUBIC);
    ASSERT_NE(other, nullptr);
    int64_t width = 0;
    EXPECT_GE(ff::av_opt_get_int(other, "dstw", 0, &width), 0);
    EXPECT_EQ(width, 320);
    ff::sws_freeContext(other);
  }
}

// The matrix step gives each colour the Y, Cb, Cr the other matrix gives it, within a level of
// rounding: pictures of 2x2 blocks of one colour (so 4:2:0 sharing loses nothing), both ranges,
// both directions, the three subsamplings.
TEST_F(ColourDecisions, TheMatrixStepGivesTheOtherMatrixsLevels) {
  // Bars of 100 % and 75 %, skin, dark and light greys, and colours near the edges of the gamut.
  const int32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0xFFFFFF, 0x000000,
                             0x0000BF, 0x00BF00, 0xBF0000, 0x00BFBF, 0x6080C0, 0x101010, 0xEBEBEB, 0x3050F0,
                             0xF05030, 0x20E040};
  const struct {
    const char* name;
    AVColorSpace from, to;
    AVColorRange range;
    AVPixelFormat format;
  } cases[] = {
      {"709 to 601, 4:2:0", AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P},
      {"601 to 709, 4:2:0", AVCOL_SPC_BT470BG, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P},
      {"709 to 601, full range", AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P},
      {"2020 to 709, 4:2:2", AVCOL_SPC_BT2020_NCL, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV422P},
      {"240M to 601, 4:4:4", AVCOL_SPC_SMPTE240M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV444P},
  };
  const int n = static_cast<int>(std::size(colours));
  const int width = 2 * n, height = 6;  // odd rows of chroma are not all there: 6 lines, 3 rows
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MatrixStepTakes(c.format));
    TColourDescription from{}, to{};
    from.Matrix = c.from;
    to.Matrix = c.to;
    from.Range = to.Range = c.range;
    FramePtr picture(ff::av_frame_alloc());
    picture->format = c.format;
    picture->width = width;
    picture->height = height;
    ASSERT_GE(ff::av_frame_get_buffer(picture.get(), 0), 0);
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(c.format);
    const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::array<int, 3> yuv = YuvOfRgb(colours[x / 2], from);
        picture->data[0][y * picture->linesize[0] + x] = static_cast<uint8_t>(yuv[0]);
        picture->data[1][(y >> sy) * picture->linesize[1] + (x >> sx)] = static_cast<uint8_t>(yuv[1]);
        picture->data[2][(y >> sy) * picture->linesize[2] + (x >> sx)] = static_cast<uint8_t>(yuv[2]);
      }
    TMatrixStep(c.from, c.to, c.range == AVCOL_RANGE_JPEG)
        .Apply(picture->data, picture->linesize, width, height, c.format);
    int worst = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::array<int, 3> want = YuvOfRgb(colours[x / 2], to);
        const int got[3] = {picture->data[0][y * picture->linesize[0] + x],
                            picture->data[1][(y >> sy) * picture->linesize[1] + (x >> sx)],
                            picture->data[2][(y >> sy) * picture->linesize[2] + (x >> sx)]};
        for (int k = 0; k < 3; ++k) {
          EXPECT_LE(std::abs(got[k] - want[k]), 2) << "colour " << std::hex << colours[x / 2] << std::dec << " plane " << k;
          worst = std::max(worst, std::abs(got[k] - want[k]));
        }
      }
    EXPECT_LE(worst, 2);
  }
  // Formats the step does not take go through RGB in the scaler.
  for (const AVPixelFormat other : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24})
    EXPECT_FALSE(MatrixStepTakes(other)) << ff::av_get_pix_fmt_name(other);
}

}  // namespace tessivane
