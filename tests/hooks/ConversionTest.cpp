// Whole conversions through the engine with deinterlacing and frame hooks; every output is read
// back by decoding it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HookTestSupport.h"
#include "engine/CustomFFmpeg.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using testing::DecodeFrameGray;
using testing::DecodeFrameRGB;
using testing::ReadBack;

using Options = std::vector<std::pair<std::string, std::string>>;

struct Result {
  std::string error;  // empty when the run ended normally
  std::vector<std::string> log;
};

// Runs one task on this thread the way the component does: reset, input, output options, output,
// run, codec closing, free.
Result Convert(const std::string& input, const std::string& output, const Options& options,
               const std::function<void(TCustomFFmpeg&)>& before_run = {}) {
  Result result;
  TCustomFFmpeg engine;
  engine.ResetForTask();
  // The handler holds a reference to result, which is declared before the engine and so outlives
  // it.
  engine.OnLog = [&](TCustomFFmpeg&, int, const std::string& text) { result.log.push_back(text); };
  try {
    // A refused open returns false; throwing its text here sends it through the same catch as the
    // engine's own exceptions.
    if (!engine.OpenInputFile(input)) throw FFMpegException(engine.LastErrorText);
    // Options go in before the output is opened, so that opening it can use them. before_run comes
    // after that, just before the run, and is where tests install their hooks.
    for (const auto& [name, value] : options) engine.SetOption(name, value);
    if (!engine.OpenOutputFile(output)) throw FFMpegException(engine.LastErrorText);
    if (before_run) before_run(engine);
    engine.Transcode();
    // Catches a run that returns without an exception but did not reach its normal end.
    if (!engine.Finished) result.error = "run did not finish";
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  // Placed after the catch so that a failed open or run is cleaned up too, codecs first and then
  // the rest.
  engine.CloseOpenCodecs();
  engine.FreeResources();
  return result;
}

// With a lossless encoder, differences between two outputs come from the hooks and pixel
// conversions, not from compression.
const Options kLossless = {{"vcodec", "ffv1"}};

// Takes the list by value, so the shared constant passed in stays unchanged.
Options With(Options options, const std::string& name, const std::string& value) {
  options.emplace_back(name, value);
  return options;
}

class HookConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RequireLibraries(); }
};

TEST_F(HookConversionTest, InvertModuleTurnsEveryPictureIntoItsNegative) {
  const std::string plain = testing::TempPath("hooks_plain.mkv");
  const std::string inverted = testing::TempPath("hooks_inverted.mkv");
  ASSERT_EQ(Convert(hooktest::SmallSource(), plain, kLossless).error, "");
  ASSERT_EQ(Convert(hooktest::SmallSource(), inverted, With(kLossless, "vhook", TESSIVANE_INVERT_MODULE)).error, "");
  const testing::MediaFacts plain_facts = ReadBack(plain), inverted_facts = ReadBack(inverted);
  ASSERT_TRUE(plain_facts.Video() && inverted_facts.Video());
  EXPECT_EQ(inverted_facts.Video()->frames_or_samples, plain_facts.Video()->frames_or_samples);
  // The first, middle and last of the 25 pictures.
  for (int index : {0, 12, 24}) {
    int w = 0, h = 0;
    const std::vector<uint8_t> a = DecodeFrameRGB(plain, index, &w, &h);
    const std::vector<uint8_t> b = DecodeFrameRGB(inverted, index, &w, &h);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    std::vector<uint8_t> negative(a.size());
    for (size_t i = 0; i < a.size(); ++i) negative[i] = static_cast<uint8_t>(255 - a[i]);
    // The small allowance is for rounding in the colour conversions. The second check shows that
    // the picture really changed: a mid-gray one of 127 is almost its own negative and would pass
    // the first check untouched.
    EXPECT_LT(testing::MeanAbsDiff(b, negative), 4.0) << "frame " << index;
    EXPECT_GT(testing::MeanAbsDiff(b, a), 40.0) << "frame " << index;
  }
}

// Share of the box area's pixels that are close to pure red.
double RedShare(const std::vector<uint8_t>& rgb, int w, int x0, int y0, int bw, int bh) {
  // The box must be non-empty and lie inside the picture: pixels are indexed directly and the
  // count is divided by the box area.
  int red = 0;
  for (int y = y0; y < y0 + bh; ++y)
    for (int x = x0; x < x0 + bw; ++x) {
      // Rows are packed without padding, three bytes a pixel. With w 160, the pixel at 10,10
      // starts at byte 3 * 1610 = 4830.
      const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
      if (p[0] > 220 && p[1] < 40 && p[2] < 40) ++red;
    }
  return static_cast<double>(red) / (bw * bh);
}

TEST_F(HookConversionTest, BoxModuleWordsPlaceTheBox) {
  const std::string left = testing::TempPath("hooks_box_left.mkv");
  const std::string right = testing::TempPath("hooks_box_right.mkv");
  const std::string module = TESSIVANE_BOX_MODULE;
  // The words after the module are x, y, width, height and colour. This run separates them with
  // bars and writes the colour with 0x; the next uses spaces and #, so both spellings are covered.
  ASSERT_EQ(Convert(hooktest::SmallSource(), left, With(kLossless, "vhook", module + "|8|8|32|24|0xFF0000")).error, "");
  ASSERT_EQ(Convert(hooktest::SmallSource(), right, With(kLossless, "vhook", module + " 112 88 32 24 #FF0000")).error,
            "");
  for (int index : {0, 20}) {
    int w = 0, h = 0;
    const std::vector<uint8_t> a = DecodeFrameRGB(left, index, &w, &h);
    const std::vector<uint8_t> b = DecodeFrameRGB(right, index, &w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    // Samples 28x20 pixels starting 2 inside the 32x24 box, because colour conversion can smear
    // the edges. Here that is x 10 to 37 of a box covering 8 to 39. The other run's place is
    // checked too, so a box drawn in both places fails.
    EXPECT_GT(RedShare(a, w, 10, 10, 28, 20), 0.95);
    EXPECT_LT(RedShare(a, w, 114, 90, 28, 20), 0.05);
    EXPECT_GT(RedShare(b, w, 114, 90, 28, 20), 0.95);
    EXPECT_LT(RedShare(b, w, 10, 10, 28, 20), 0.05);
  }
}

// Mean comb strength of a gray picture: how far each line lies from the mean of its neighbours.
double Comb(const std::vector<uint8_t>& gray, int w, int h) {
  // Sums twice that distance: lines of 0, 100, 0 give 200 for the middle one, an even ramp of 10,
  // 20, 30 gives 0. The first and last lines lack a neighbour, hence h - 2 in the divisor, and the
  // picture needs at least three lines.
  double sum = 0;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x)
      sum += std::abs(2 * gray[static_cast<size_t>(y) * w + x] - gray[static_cast<size_t>(y - 1) * w + x] -
                      gray[static_cast<size_t>(y + 1) * w + x]);
  return sum / (static_cast<double>(w) * (h - 2));
}

TEST_F(HookConversionTest, DeinterlaceRemovesCombsAndKeepsFramesAndTiming) {
  const std::string source = testing::FixturePath("interlaced.mkv");
  const std::string plain = testing::TempPath("hooks_interlaced_plain.mkv");
  const std::string clean = testing::TempPath("hooks_interlaced_clean.mkv");
  ASSERT_EQ(Convert(source, plain, kLossless).error, "");
  const Result result = Convert(source, clean, With(kLossless, "deinterlace", ""));
  ASSERT_EQ(result.error, "");
  // A deinterlacing failure that is only logged must fail the test as well.
  for (const std::string& line : result.log) EXPECT_EQ(line.find("deinterlace error."), std::string::npos);

  const testing::MediaFacts a = ReadBack(plain), b = ReadBack(clean);
  ASSERT_TRUE(a.Video() && b.Video());
  EXPECT_EQ(b.Video()->frames_or_samples, a.Video()->frames_or_samples);
  // One picture out for each picture in: making a picture of every field would give 50.
  EXPECT_EQ(b.Video()->frames_or_samples, 25);
  EXPECT_DOUBLE_EQ(b.Video()->start_s, a.Video()->start_s);
  EXPECT_DOUBLE_EQ(b.Video()->duration_s, a.Video()->duration_s);

  for (int index : {3, 15}) {
    int w = 0, h = 0;
    const std::vector<uint8_t> combed = DecodeFrameGray(plain, index, &w, &h);
    const std::vector<uint8_t> smooth = DecodeFrameGray(clean, index, &w, &h);
    ASSERT_FALSE(combed.empty());
    ASSERT_EQ(combed.size(), smooth.size());
    // The plain run keeps the fixture's combs; the deinterlaced one has far fewer.
    EXPECT_LT(Comb(smooth, w, h), Comb(combed, w, h) / 3) << "frame " << index;
    // And it shows the top field's moment: close to the progressive pattern of that frame.
    std::vector<uint8_t> progressive(static_cast<size_t>(w) * h);
    // Rebuilds the luma of the same frame as it would look without interlacing.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        progressive[static_cast<size_t>(y) * w + x] = testing::PatternPixel(x, y, index, w, h).y;
    // Fewer combs alone could also come from blurring, so the result must lie nearer to the true
    // picture as well.
    EXPECT_LT(testing::MeanAbsDiff(smooth, progressive), testing::MeanAbsDiff(combed, progressive))
        << "frame " << index;
  }
}

TEST_F(HookConversionTest, CustomHookPaintsEveryDecodedPicture) {
  const std::string output = testing::TempPath("hooks_custom.mkv");
  std::vector<int> numbers;
  // The hook is set through before_run, once the output is open.
  const Result result = Convert(hooktest::SmallSource(), output, kLossless, [&](TCustomFFmpeg& engine) {
    engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int number, int64_t, bool&, bool&) {
      // The two bool arguments are left as they arrive. The checks below rely on their defaults:
      // each picture is written back and the run goes on to picture 25.
      numbers.push_back(number);
      // Top half black.
      for (int y = 0; y < bitmap.Height / 2; ++y)
        std::fill(bitmap.ScanLine(y), bitmap.ScanLine(y) + 3 * bitmap.Width, 0);
    };
  });
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(numbers.size(), 25u);
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
  int w = 0, h = 0;
  const std::vector<uint8_t> gray = DecodeFrameGray(output, 10, &w, &h);
  const std::vector<uint8_t> source = DecodeFrameGray(hooktest::SmallSource(), 10, &w, &h);
  ASSERT_EQ(gray.size(), source.size());
  double top = 0, bottom_diff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (y < h / 2 - 2) top += gray[i];
      if (y > h / 2 + 2) bottom_diff += std::abs(gray[i] - source[i]);
    }
  // Black is luma 16 in limited-range video, so the limit sits above that and not near 0.
  EXPECT_LT(top / (w * (h / 2 - 2)), 20.0);
  EXPECT_LT(bottom_diff / (w * (h / 2 - 3)), 3.0);
}

TEST_F(HookConversionTest, StreamCopyRefusesHooks) {
  const Options copy = {{"vcodec", "copy"}};
  EXPECT_EQ(Convert(hooktest::SmallSource(), testing::TempPath("hooks_copy_vhook.mkv"),
                    With(copy, "vhook", TESSIVANE_INVERT_MODULE))
                .error,
            "-vcodec copy and -vhook are incompatible (frames are not decoded)");
  // This hook is installed after the output has been opened, so the refusal has to come from
  // Transcode.
  EXPECT_EQ(Convert(hooktest::SmallSource(), testing::TempPath("hooks_copy_custom.mkv"), copy,
                    [](TCustomFFmpeg& engine) {
                      // An empty hook is enough: being set is what conflicts with copying, not
                      // what it does.
                      engine.OnCustomHook = [](TCustomFFmpeg&, THookBitmap&, int, int64_t, bool&, bool&) {};
                    })
                .error,
            "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
}

}  // namespace
}  // namespace tessivane
