// The example modules on single pictures, called as the picture step calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HookTestSupport.h"
#include "engine/HookModules.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using hooktest::FramePtr;
using hooktest::MakeFrame;
using hooktest::PictureBytes;

class ExampleModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RequireLibraries(); }
  void TearDown() override {
    // Release is optional and null for a module without one, such as the invert module, so it is
    // tested before the call.
    for (TFrameHook& hook : hooks)
      if (hook.Release) hook.Release(hook.Context);
  }
  // The result refers into the hooks vector: a further Load may move the elements, so use it
  // before loading the next module.
  TFrameHook& Load(const std::vector<std::string>& words) {
    EXPECT_TRUE(AddFrameHookModule(hooks, words));
    return hooks.back();
  }
  static void Process(const TFrameHook& hook, AVFrame* frame) {
    TFrameHookPicture picture;
    // Only plane pointers and row sizes are handed over, so the module changes the frame's own
    // pixels in place.
    for (int i = 0; i < 4; ++i) {
      picture.data[i] = frame->data[i];
      picture.linesize[i] = frame->linesize[i];
    }
    hook.Process(hook.Context, &picture, frame->format, frame->width, frame->height, 0);
  }
  std::vector<TFrameHook> hooks;
};

TEST_F(ExampleModulesTest, InvertMirrorsEachComponentInItsRange) {
  const TFrameHook& invert = Load({TESSIVANE_INVERT_MODULE});
  struct Case {
    AVPixelFormat format;
    int luma_sum;    // Y' = sum - Y (RGB: 255 - value)
    int chroma_sum;  // C' = sum - C, clipped
  };
  // 251 is 16 + 235, which swaps the ends of the video range; 256 keeps neutral chroma at 128.
  // GRAY8 has no chroma, so its 0 is never used.
  for (const Case& c : {Case{AV_PIX_FMT_YUV420P, 251, 256}, Case{AV_PIX_FMT_YUVJ444P, 255, 256},
                        Case{AV_PIX_FMT_GRAY8, 255, 0}, Case{AV_PIX_FMT_RGB24, 255, 255}}) {
    FramePtr frame = MakeFrame(c.format, 10, 6);
    hooktest::FillFrame(frame.get(), [](int p, int x, int y) { return (p * 70 + x * 20 + y * 3) & 0xFF; });
    const std::vector<uint8_t> before = PictureBytes(frame.get());
    Process(invert, frame.get());
    const std::vector<uint8_t> after = PictureBytes(frame.get());
    // A 10x6 picture has 60 luma bytes at the front of PictureBytes; the 180 bytes of RGB24 all
    // follow the first sum.
    const size_t luma = c.format == AV_PIX_FMT_RGB24 ? before.size() : 60;
    for (size_t i = 0; i < before.size(); ++i) {
      const int sum = i < luma ? c.luma_sum : c.chroma_sum;
      // The fill also yields values outside the video range: luma 255 gives 251 - 255 = -4,
      // clipped to 0, and chroma 0 gives 256, clipped to 255.
      ASSERT_EQ(after[i], std::clamp(sum - before[i], 0, 255)) << ff::av_get_pix_fmt_name(c.format) << " byte " << i;
    }
  }
  // A format it does not know passes unchanged.
  FramePtr deep = MakeFrame(AV_PIX_FMT_YUV420P10LE, 10, 6);
  hooktest::FillFrame(deep.get(), [](int, int x, int) { return x; });
  const std::vector<uint8_t> before = PictureBytes(deep.get());
  Process(invert, deep.get());
  EXPECT_EQ(PictureBytes(deep.get()), before);
}

TEST_F(ExampleModulesTest, BoxPaintsItsClippedAreaOnly) {
  struct Case {
    std::vector<std::string> words;
    int x0, y0, x1, y1;  // painted luma area after clipping
  };
  const std::string box = TESSIVANE_BOX_MODULE;
  // Words are left, top, width, height and colour. Left -5 with width 12 ends at 7, and top 40
  // with height 30 ends at 70, cut to the picture height 48. Left 70 lies outside the 64 columns,
  // so nothing is painted. The colours are three spellings of the same green, as 65280 is
  // 0x00FF00.
  const std::vector<Case> cases = {{{box, "10", "6", "20", "12", "0x00FF00"}, 10, 6, 30, 18},
                                   {{box, "-5", "40", "12", "30", "#00FF00"}, 0, 40, 7, 48},
                                   {{box, "70", "0", "8", "8", "65280"}, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const TFrameHook& hook = Load(c.words);
    FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, 64, 48);
    // Luma 100 with chroma 128 is a plain grey, different from the green in every plane.
    hooktest::FillFrame(frame.get(), [](int p, int, int) { return p == 0 ? 100 : 128; });
    Process(hook, frame.get());
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        // Pure green in the video range: Y 145, U 54, V 34.
        ASSERT_EQ(frame->data[0][y * frame->linesize[0] + x], inside ? 145 : 100)
            << c.words[1] << " at " << x << "," << y;
      }
    // Chroma is halved both ways in this format: the corner 10,6 is found at 5,3. The case with no
    // painted area has no corner to look at.
    if (c.x1 > c.x0) {
      EXPECT_EQ(frame->data[1][(c.y0 / 2) * frame->linesize[1] + c.x0 / 2], 54);
      EXPECT_EQ(frame->data[2][(c.y0 / 2) * frame->linesize[2] + c.x0 / 2], 34);
    }
  }
  // Packed RGB gets the colour itself.
  const TFrameHook& rgb_box = Load({box, "1", "1", "2", "2", "0x123456"});
  FramePtr rgb = MakeFrame(AV_PIX_FMT_RGB24, 4, 4);
  hooktest::FillFrame(rgb.get(), [](int, int, int) { return 0; });
  Process(rgb_box, rgb.get());
  // One row down and three bytes in is pixel 1,1, the top left corner of the painted square.
  const uint8_t* p = rgb->data[0] + rgb->linesize[0] + 3;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ(rgb->data[0][0], 0);
}

TEST_F(ExampleModulesTest, BoxRefusesWordsItCannotRead) {
  const std::string box = TESSIVANE_BOX_MODULE;
  // Each list breaks another rule: too few words, a height that is no number, a negative width,
  // bad hex digits, a colour one above 0xFFFFFF, and a word too many.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{box, "1", "2", "3"},
                                             {box, "1", "2", "3", "x"},
                                             {box, "1", "2", "-3", "4"},
                                             {box, "1", "2", "3", "4", "0xGG0000"},
                                             {box, "1", "2", "3", "4", "0x1000000"},
                                             {box, "1", "2", "3", "4", "5", "6"}}) {
    // A vector of its own for each case, so that emptiness proves the refusal added nothing.
    std::vector<TFrameHook> refused;
    EXPECT_FALSE(AddFrameHookModule(refused, words)) << words.back();
    EXPECT_TRUE(refused.empty());
  }
}

}  // namespace
}  // namespace tessivane
