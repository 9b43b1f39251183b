/*
 * Checks the deinterlacer on its own: which pixel formats it takes, and what it makes of pictures
 * whose right result is known beforehand. Picture tests build a source and a target of equal
 * format and size, fill the source by a formula and compare the bytes that come out. The rule
 * behind the expected values is that even lines, the top field, set the moment and odd lines are
 * brought to it. A return value below zero means the picture was refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HookTestSupport.h"
#include "engine/Deinterlace.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using hooktest::FramePtr;
using hooktest::MakeFrame;
using hooktest::PictureBytes;

class DeinterlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RequireLibraries(); }
  static int Run(const AVFrame* src, AVFrame* dst) {
    // Format and size come from the source alone, so the target must have been made with the same
    // ones or the planes will not match.
    return DeinterlacePicture(dst->data, dst->linesize, src->data, src->linesize,
                              static_cast<AVPixelFormat>(src->format), src->width, src->height);
  }
};

TEST_F(DeinterlaceTest, AcceptsWholeByteEightBitFormatsOnly) {
  const std::vector<std::pair<AVPixelFormat, bool>> cases = {
      {AV_PIX_FMT_YUV420P, true},      {AV_PIX_FMT_YUV422P, true}, {AV_PIX_FMT_YUV444P, true},
      {AV_PIX_FMT_YUVJ420P, true},     {AV_PIX_FMT_GRAY8, true},   {AV_PIX_FMT_NV12, true},
      {AV_PIX_FMT_YUYV422, true},      {AV_PIX_FMT_RGB24, true},   {AV_PIX_FMT_BGRA, true},
      {AV_PIX_FMT_YUV420P10LE, false}, {AV_PIX_FMT_PAL8, false},   {AV_PIX_FMT_RGB565LE, false},
      {AV_PIX_FMT_MONOWHITE, false},   {AV_PIX_FMT_VAAPI, false},  {AV_PIX_FMT_NONE, false}};
  // AV_PIX_FMT_NONE has no descriptor and so no name to print; the message supplies its own word
  // for it.
  for (const auto& [format, expected] : cases)
    EXPECT_EQ(CanDeinterlace(format), expected)
        << (format == AV_PIX_FMT_NONE ? "none" : ff::av_get_pix_fmt_name(format));
}

// Pictures without vertical change pass exactly, whatever the format and height: the filter's
// weights add up to one.
TEST_F(DeinterlaceTest, PicturesWithoutVerticalChangePassUnchanged) {
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24,
                               AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA}) {
    // Heights 1 to 3 leave the filter few or no neighbouring lines; 7 gives the 4:2:0 chroma
    // planes 4 rows, as halves round up.
    for (int height : {1, 2, 3, 7, 8, 48}) {
      FramePtr src = MakeFrame(format, 34, height);
      FramePtr dst = MakeFrame(format, 34, height);
      // The value depends on plane and column but not on the line, so a mixed-up column or plane
      // shows while vertical filtering must not.
      hooktest::FillFrame(src.get(), [](int p, int x, int) { return (x * 37 + p * 11) & 0xFF; });
      ASSERT_EQ(Run(src.get(), dst.get()), 0);
      EXPECT_EQ(PictureBytes(dst.get()), PictureBytes(src.get()))
          << ff::av_get_pix_fmt_name(format) << " height " << height;
    }
  }
}

TEST_F(DeinterlaceTest, BottomFieldFollowsTheTopFieldUpToTheEdges) {
  for (int height : {2, 5, 8}) {
    FramePtr src = MakeFrame(AV_PIX_FMT_GRAY8, 16, height);
    FramePtr dst = MakeFrame(AV_PIX_FMT_GRAY8, 16, height);
    hooktest::FillFrame(src.get(), [](int, int, int y) { return (y & 1) ? 50 : 200; });
    ASSERT_EQ(Run(src.get(), dst.get()), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(dst->data[0][y * dst->linesize[0] + x], 200) << "height " << height << " line " << y;
  }
}

TEST_F(DeinterlaceTest, RefusedPictureLeavesTheTargetAlone) {
  FramePtr src = MakeFrame(AV_PIX_FMT_YUV420P10LE, 16, 8);
  FramePtr dst = MakeFrame(AV_PIX_FMT_YUV420P10LE, 16, 8);
  hooktest::FillFrame(src.get(), [](int, int, int) { return 1; });
  // Source and target differ (1 and 9), so a copy made despite the refusal would show in the first
  // byte.
  hooktest::FillFrame(dst.get(), [](int, int, int) { return 9; });
  EXPECT_LT(Run(src.get(), dst.get()), 0);
  EXPECT_EQ(dst->data[0][0], 9);
  // The planes are real and the format is accepted; the width of 0 is what has to cause this
  // refusal.
  FramePtr empty = MakeFrame(AV_PIX_FMT_YUV420P, 16, 8);
  EXPECT_LT(DeinterlacePicture(empty->data, empty->linesize, empty->data, empty->linesize, AV_PIX_FMT_YUV420P, 0, 8),
            0);
}

TEST_F(DeinterlaceTest, InterlacedPatternComesOutAsTheTopFieldsMoment) {
  // The fixture generator's interlaced pattern: odd lines half a frame later.
  const int w = 160, h = 120;
  for (double frame : {2.0, 7.0}) {
    FramePtr src = MakeFrame(AV_PIX_FMT_GRAY8, w, h);
    FramePtr dst = MakeFrame(AV_PIX_FMT_GRAY8, w, h);
    hooktest::FillFrame(src.get(), [&](int, int x, int y) {
      return testing::PatternPixel(x, y, frame + ((y & 1) ? 0.5 : 0.0), w, h).y;
    });
    ASSERT_EQ(Run(src.get(), dst.get()), 0);
    double before = 0, after = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int want = testing::PatternPixel(x, y, frame, w, h).y;
        // Even source lines already equal the wanted picture, so this sum comes from the odd lines
        // alone.
        before += std::abs(src->data[0][y * src->linesize[0] + x] - want);
        after += std::abs(dst->data[0][y * dst->linesize[0] + x] - want);
      }
    // The odd lines are rebuilt from their neighbours and cannot match exactly, hence a bound:
    // less than a third of the original error may remain.
    EXPECT_LT(after, before / 3) << "frame " << frame;
  }
}

}  // namespace
}  // namespace tessivane
