/*
 * Drives the picture step one decoded frame at a time and checks what it does to the frame and to
 * the engine. A test connects modules, callbacks or deinterlacing, calls Run with a picture time,
 * then looks at the frame's planes, the state in hooks and the collected errors. That state lasts
 * through the test, so the order of pictures matters: answers, range index, buffers and
 * switched-off hooks carry over. A reference cloned before Run keeps the decoder's buffers in
 * view, because Run may point the frame at other memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "HookTestSupport.h"
#include "engine/CustomFFmpeg.h"
#include "engine/Deinterlace.h"
#include "engine/HookModules.h"
#include "engine/HookPicture.h"
#include "engine/HookRanges.h"
#include "engine/TranscodeRun.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

using hooktest::FramePtr;
using hooktest::MakeFrame;
using hooktest::PictureBytes;

constexpr int kW = 64;
constexpr int kH = 48;

// BT.601 video-range YUV of a few colours.
struct Colour {
  int r, g, b, y, u, v;
};
constexpr Colour kRed{255, 0, 0, 81, 90, 240};
constexpr Colour kBlue{0, 0, 255, 41, 240, 110};

// Fills each plane with one value, so a changed byte is easy to spot and conversions have no edges
// to blur.
FramePtr FlatYuvFrame(const Colour& c, int w = kW, int h = kH) {
  FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, w, h);
  hooktest::FillFrame(frame.get(), [&](int p, int, int) { return p == 0 ? c.y : (p == 1 ? c.u : c.v); });
  return frame;
}

// A reference to the decoded frame's own buffers, to check they were never written.
FramePtr KeepOriginal(const AVFrame* frame) { return FramePtr(ff::av_frame_clone(frame)); }

class PictureStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RequireLibraries();
    // Only error lines are kept; Logged and the checks for an empty list therefore ignore warnings
    // and notes.
    engine.OnLog = [this](TCustomFFmpeg&, int level, const std::string& text) {
      if (level == kLogError) errors.push_back(text);
    };
  }
  void Run(AVFrame* frame, int64_t pts_us) {
    // The picture time travels in the stream state, in microseconds, so it must be set before the
    // step runs.
    ist.FramePts = pts_us;
    PrepareHookedPicture(engine, hooks, ist, frame);
  }
  void AddProbeModule() {
    ASSERT_TRUE(AddFrameHookModule(engine.FrameHooks, {TESSIVANE_PROBE_MODULE}));
    // Adding to the list does not switch the modules on; this flag does, as the vhook option
    // would.
    engine.UsingVhook = 1;
  }
  // Whether the probe module saw the picture (it adds one to the first luma byte of its copy).
  static bool Hooked(const AVFrame* frame, const AVFrame* original) {
    // Both signs are required: other planes than the decoder's, and the probe's mark on the first
    // byte. The cast makes 255 + 1 wrap to 0 as it does in the picture.
    return frame->data[0] != original->data[0] && frame->data[0][0] == static_cast<uint8_t>(original->data[0][0] + 1);
  }
  // Compares whole messages, so the wording and punctuation must match exactly.
  bool Logged(const std::string& text) const {
    for (const std::string& e : errors)
      if (e == text) return true;
    return false;
  }

  TCustomFFmpeg engine;
  THookState hooks;  // the picture step's state of one run
  TInputStreamState ist;
  std::vector<std::string> errors;
};

TEST_F(PictureStepTest, WithoutDeinterlacingOrHooksThePictureIsNotCopied) {
  FramePtr frame = FlatYuvFrame(kRed);
  // The pointers are kept before the run because a copy would show as a changed address even when
  // the pixels are equal.
  uint8_t* const planes = frame->data[0];
  AVBufferRef* const buffer = frame->buf[0];
  Run(frame.get(), 40000);
  EXPECT_EQ(frame->data[0], planes);
  EXPECT_EQ(frame->buf[0], buffer);
  EXPECT_EQ(hooks.HookBuffer, nullptr);
  // Pictures are counted even when there is nothing to do to them.
  EXPECT_EQ(hooks.HookFrameNumber, 1);
  // Frame-hook modules loaded but switched off: still no copy.
  AddProbeModule();
  engine.UsingVhook = 0;
  Run(frame.get(), 80000);
  EXPECT_EQ(frame->data[0], planes);
  EXPECT_EQ(hooks.HookFrameNumber, 2);
}

TEST_F(PictureStepTest, HookRangesChooseThePicturesAndSwitchModulesOffPastTheLastRange) {
  AddProbeModule();
  SetHookRanges(engine, "1000-2000,5000-6000");
  struct Step {
    int64_t pts_ms;
    bool hooked;
  };
  // Both bounds belong to a range: 1000 and 6000 are hooked. 3000 lies between the ranges and is
  // only skipped, but 6001 is past the last end and stops the modules, so the later 1500 stays
  // unhooked although it lies in the first range.
  const std::vector<Step> steps = {{500, false}, {1000, true}, {1500, true},  {3000, false},
                                   {5500, true}, {6000, true}, {6001, false}, {1500, false}};
  for (const Step& s : steps) {
    FramePtr frame = FlatYuvFrame(kRed);
    FramePtr original = KeepOriginal(frame.get());
    Run(frame.get(), s.pts_ms * 1000);
    EXPECT_EQ(Hooked(frame.get(), original.get()), s.hooked) << "picture at " << s.pts_ms << " ms";
    EXPECT_EQ(PictureBytes(original.get()), PictureBytes(FlatYuvFrame(kRed).get())) << "decoder buffer written";
    // By now the step has moved on from the range that ended at 2000 and stands on the second one.
    if (s.pts_ms == 5500) {
      EXPECT_EQ(hooks.HookRangeIndex, 1);
    }
  }
  EXPECT_EQ(engine.UsingVhook, 0);
  EXPECT_EQ(hooks.HookAction, haStop);
}

TEST_F(PictureStepTest, BeforeHookAnswersCarryOverFromPictureToPicture) {
  AddProbeModule();
  // Per call: the action to answer with (-1: leave it as handed in).
  const std::vector<int> answers = {-1, haIgnore, -1, haContinue, haStop, -1};
  // Picture 2 answers haIgnore and picture 3 leaves that in place, so both go unhooked. Picture 4
  // returns to haContinue, and picture 5 stops the modules, itself included.
  const std::vector<bool> hooked = {true, false, false, true, false, false};
  std::vector<THookAction> seen;
  std::vector<int64_t> times;
  engine.OnBeforeHook = [&](TCustomFFmpeg&, int64_t pts, THookAction& action) {
    seen.push_back(action);
    times.push_back(pts);
    // The current call has already been added to seen, so its answer sits one below the size. The
    // sixth answer is never read.
    const int answer = answers[seen.size() - 1];
    if (answer >= 0) action = static_cast<THookAction>(answer);
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    FramePtr frame = FlatYuvFrame(kRed);
    FramePtr original = KeepOriginal(frame.get());
    Run(frame.get(), static_cast<int64_t>(i) * 40000);
    EXPECT_EQ(Hooked(frame.get(), original.get()), hooked[i]) << "picture " << i + 1;
  }
  // Not asked again once it answered haStop.
  EXPECT_EQ(seen, (std::vector<THookAction>{haContinue, haContinue, haIgnore, haIgnore, haContinue}));
  EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000, 120000, 160000}));
  EXPECT_EQ(engine.UsingVhook, 0);
}

TEST_F(PictureStepTest, BeforeHookThatRaisesStopsTheModules) {
  AddProbeModule();
  int calls = 0;
  engine.OnBeforeHook = [&](TCustomFFmpeg&, int64_t, THookAction&) {
    ++calls;
    throw std::runtime_error("boom");
  };
  // The first picture already goes unhooked: an exception counts as a stop at once, and the two
  // later pictures do not reach the callback.
  for (int i = 0; i < 3; ++i) {
    FramePtr frame = FlatYuvFrame(kRed);
    FramePtr original = KeepOriginal(frame.get());
    Run(frame.get(), i * 40000);
    EXPECT_FALSE(Hooked(frame.get(), original.get()));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Logged("Error occurs OnBeforeHook: boom"));
  EXPECT_EQ(hooks.HookAction, haStop);
  EXPECT_EQ(engine.UsingVhook, 0);
}

TEST_F(PictureStepTest, CustomHookGetsTheBgrPictureAndItsPaintReachesTheOutputs) {
  AddProbeModule();
  bool before_asked = false;
  engine.OnBeforeHook = [&](TCustomFFmpeg&, int64_t, THookAction&) { before_asked = true; };
  std::vector<int> numbers;
  std::vector<int64_t> times;
  std::vector<uint8_t> seen_pixel;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int number, int64_t pts, bool& update, bool&) {
    EXPECT_TRUE(update);
    numbers.push_back(number);
    times.push_back(pts);
    // The pixel at 10,10 is copied before the painting below overwrites it; byte 30 is column 10
    // at three bytes a pixel.
    seen_pixel.assign(bitmap.ScanLine(10) + 30, bitmap.ScanLine(10) + 33);
    for (int y = 0; y < bitmap.Height; ++y)
      for (int x = 0; x < bitmap.Width; ++x) {
        uint8_t* p = bitmap.ScanLine(y) + 3 * x;
        p[0] = static_cast<uint8_t>(kBlue.b);
        p[1] = static_cast<uint8_t>(kBlue.g);
        p[2] = static_cast<uint8_t>(kBlue.r);
      }
  };
  FramePtr frame = FlatYuvFrame(kRed);
  FramePtr original = KeepOriginal(frame.get());
  Run(frame.get(), 123456);
  ASSERT_NE(hooks.HookBitmap, nullptr);
  // The bitmap takes the size of the picture, always as 24-bit BGR whatever the picture's format;
  // here its 192-byte rows are a multiple of 4 already.
  EXPECT_EQ(hooks.HookBitmap->Width, kW);
  EXPECT_EQ(hooks.HookBitmap->Height, kH);
  EXPECT_EQ(hooks.HookBitmap->BitsPerPixel, 24);
  EXPECT_EQ(hooks.HookBitmap->Stride % 4, 0);
  EXPECT_EQ(numbers, std::vector<int>{1});
  EXPECT_EQ(times, std::vector<int64_t>{123456});
  // Red as B, G, R.
  ASSERT_EQ(seen_pixel.size(), 3u);
  // Going from YUV to BGR rounds, so the checks allow a small distance from pure red.
  EXPECT_NEAR(seen_pixel[0], 0, 3);
  EXPECT_NEAR(seen_pixel[1], 0, 3);
  EXPECT_NEAR(seen_pixel[2], 255, 3);
  // The picture now shows blue; the decoder's buffer still holds red.
  EXPECT_NEAR(frame->data[0][10 * frame->linesize[0] + 30], kBlue.y, 2);
  // The chroma planes have half the size, so 15,5 is the sample that covers luma 30,10.
  EXPECT_NEAR(frame->data[1][5 * frame->linesize[1] + 15], kBlue.u, 3);
  EXPECT_NEAR(frame->data[2][5 * frame->linesize[2] + 15], kBlue.v, 3);
  EXPECT_EQ(PictureBytes(original.get()), PictureBytes(FlatYuvFrame(kRed).get()));
  // With the custom hook connected, neither the before-hook nor the modules are consulted.
  EXPECT_FALSE(before_asked);
  // Had the probe module run after the painting, it would have raised this byte by one.
  EXPECT_NE(frame->data[0][0], static_cast<uint8_t>(kBlue.y + 1));
  EXPECT_TRUE(errors.empty());
}

TEST_F(PictureStepTest, CustomHookThatLeavesUpdateFalseChangesNothing) {
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool& update, bool&) {
    // The bitmap is wiped on purpose: if it were written back despite update being false, the
    // picture would turn black.
    std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0);
    update = false;
  };
  FramePtr frame = FlatYuvFrame(kRed);
  Run(frame.get(), 0);
  EXPECT_EQ(PictureBytes(frame.get()), PictureBytes(FlatYuvFrame(kRed).get()));
}

TEST_F(PictureStepTest, CustomHookThatRaisesIsLoggedUnlockedAndStaysConnected) {
  int calls = 0;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    ++calls;
    std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0);
    // The exception comes after the bitmap was changed but before the handler returned, so the
    // black must not reach the picture.
    throw std::runtime_error("bad paint");
  };
  for (int i = 0; i < 2; ++i) {
    FramePtr frame = FlatYuvFrame(kRed);
    Run(frame.get(), i * 40000);
    // Not written back.
    EXPECT_EQ(PictureBytes(frame.get()), PictureBytes(FlatYuvFrame(kRed).get()));
  }
  // Unlike the before-hook, a custom hook that raises is called again for the next picture.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Logged("Error occurs OnCustomHook: bad paint"));
  EXPECT_TRUE(static_cast<bool>(engine.OnCustomHook));
  ASSERT_TRUE(hooks.HookBitmap->CanvasLock.try_lock());
  hooks.HookBitmap->CanvasLock.unlock();
}

TEST_F(PictureStepTest, CanvasIsLockedDuringTheCallAgainstOtherThreadsOnly) {
  bool locked_elsewhere = true;
  bool handler_could_lock = false;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    // The attempt needs a second thread, since the lock lets the thread that holds it take it
    // again. Joining before the handler returns makes sure it ran while the engine held the lock.
    std::thread other([&] {
      locked_elsewhere = !bitmap.CanvasLock.try_lock();
      if (!locked_elsewhere) bitmap.CanvasLock.unlock();
    });
    other.join();
    // A handler that takes the canvas lock around its own drawing must not block on the engine's hold.
    handler_could_lock = bitmap.CanvasLock.try_lock();
    if (handler_could_lock) bitmap.CanvasLock.unlock();
  };
  FramePtr frame = FlatYuvFrame(kRed);
  Run(frame.get(), 0);
  EXPECT_TRUE(locked_elsewhere);
  EXPECT_TRUE(handler_could_lock);
}

TEST_F(PictureStepTest, CustomHookThatStopsOnPictureTenIsWrittenBackThenNeverCalledAgain) {
  std::vector<int> numbers;
  // Setting stop leaves update as it was, true, which is why picture 10 is still written back
  // before the hook goes.
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int number, int64_t, bool&, bool& stop) {
    numbers.push_back(number);
    if (number == 10) {
      std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0);  // black
      stop = true;
    }
  };
  for (int i = 1; i <= 12; ++i) {
    FramePtr frame = FlatYuvFrame(kRed);
    uint8_t* const planes = frame->data[0];
    Run(frame.get(), i * 40000);
    if (i == 10) {
      // Black is luma 16 in the video range, not 0.
      EXPECT_NEAR(frame->data[0][0], 16, 2) << "picture 10 not written back";
    }
    if (i > 10) {
      // An unchanged plane address shows the step no longer makes a copy once nothing is left to
      // call.
      EXPECT_EQ(frame->data[0], planes) << "picture " << i << " copied after the hook stopped";
    }
  }
  std::vector<int> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back(i);
  EXPECT_EQ(numbers, expected);
  // The engine itself clears the callback on a stop; a handler that is to run again must be
  // connected anew.
  EXPECT_FALSE(static_cast<bool>(engine.OnCustomHook));
  EXPECT_EQ(hooks.HookAction, haStop);
  EXPECT_EQ(engine.UsingVhook, 0);
}

TEST_F(PictureStepTest, BgrSourceNeedsNoConversion) {
  FramePtr frame = MakeFrame(AV_PIX_FMT_BGR24, kW, kH);
  hooktest::FillFrame(frame.get(), [](int, int x, int y) { return (x * 7 + y * 13) & 0xFF; });
  const std::vector<uint8_t> before = PictureBytes(frame.get());
  std::vector<uint8_t> seen;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    for (int y = 0; y < bitmap.Height; ++y) seen.insert(seen.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + 3 * kW);
    bitmap.ScanLine(3)[6] = 0xEE;
  };
  Run(frame.get(), 0);
  EXPECT_EQ(seen, before);
  // The source already has the bitmap's pixel layout, so neither scaler context nor the
  // intermediate picture is created.
  EXPECT_EQ(hooks.ToRgbContext, nullptr);
  EXPECT_EQ(hooks.FromRgbContext, nullptr);
  EXPECT_EQ(hooks.HookRgbBuffer, nullptr);
  std::vector<uint8_t> expected = before;
  // PictureBytes has no row padding: three rows of 192 bytes plus 6 give index 582.
  expected[3 * 3 * kW + 6] = 0xEE;
  EXPECT_EQ(PictureBytes(frame.get()), expected);
}

TEST_F(PictureStepTest, BitmapKeepsTheFirstGeometryWhenThePictureGrows) {
  int calls = 0;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    ++calls;
    std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0);
  };
  FramePtr small = FlatYuvFrame(kRed, 32, 24);
  // The first picture fixes the bitmap at 32x24; the larger one that follows does not make it
  // grow.
  Run(small.get(), 0);
  FramePtr large = FlatYuvFrame(kRed, 96, 72);
  Run(large.get(), 40000);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(hooks.HookBitmap->Width, 32);
  EXPECT_EQ(hooks.HookBitmap->Height, 24);
  // The common area went black, the rest stays red.
  EXPECT_NEAR(large->data[0][10 * large->linesize[0] + 10], 16, 2);
  EXPECT_NEAR(large->data[0][60 * large->linesize[0] + 90], kRed.y, 2);
}

TEST_F(PictureStepTest, SteadyStreamAllocatesNothingPerPicture) {
  AddProbeModule();
  engine.deinterlace = 1;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    bitmap.ScanLine(0)[0] = 1;
  };
  std::vector<FramePtr> frames;
  // The frames are made ahead of time because building them allocates and would spoil the count.
  for (int i = 0; i < 12; ++i) frames.push_back(FlatYuvFrame(kRed));
  // Two pictures warm the step up: the buffers, scaler contexts and bitmap are created here,
  // before counting begins.
  Run(frames[0].get(), 0);
  Run(frames[1].get(), 40000);
  const uint8_t* buffer = hooks.HookBuffer.get();
  const uint8_t* rgb = hooks.HookRgbBuffer.get();
  const SwsContext* to_rgb = hooks.ToRgbContext.get();
  const SwsContext* from_rgb = hooks.FromRgbContext.get();
  const THookBitmap* bitmap = hooks.HookBitmap.get();
  ASSERT_TRUE(buffer && rgb && to_rgb && from_rgb && bitmap);
  // The counter itself counts.
  hooktest::StartCountingAllocations();
  // A text of 100 characters does not fit inside the string object, so this surely allocates.
  // Without this check a counter that is not active would let the zero below pass.
  std::unique_ptr<std::string> counted = std::make_unique<std::string>(100, 'x');
  ASSERT_GE(hooktest::StopCountingAllocations(), 1);
  hooktest::StartCountingAllocations();
  for (int i = 2; i < 12; ++i) Run(frames[static_cast<size_t>(i)].get(), i * 40000);
  EXPECT_EQ(hooktest::StopCountingAllocations(), 0);
  // Unchanged addresses show that the same objects were used again, not freed and replaced.
  EXPECT_EQ(hooks.HookBuffer.get(), buffer);
  EXPECT_EQ(hooks.HookRgbBuffer.get(), rgb);
  EXPECT_EQ(hooks.ToRgbContext.get(), to_rgb);
  EXPECT_EQ(hooks.FromRgbContext.get(), from_rgb);
  EXPECT_EQ(hooks.HookBitmap.get(), bitmap);
}

TEST_F(PictureStepTest, DeinterlacingReplacesThePicturesPlanes) {
  engine.deinterlace = 1;
  FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, kW, kH);
  // A moving edge: the bottom field saw it 8 pixels further right.
  hooktest::FillFrame(frame.get(), [](int p, int x, int y) {
    // Chroma stays flat, so only luma carries the comb.
    if (p) return 128;
    const int edge = (y & 1) ? 40 : 32;
    return x < edge ? 200 : 30;
  });
  FramePtr original = KeepOriginal(frame.get());
  Run(frame.get(), 0);
  ASSERT_NE(frame->data[0], original->data[0]);
  // The frame no longer holds a reference for its first plane; the pixels now live in memory the
  // frame does not own.
  EXPECT_EQ(frame->buf[0], nullptr);
  // The comb between x 32 and 40 is gone: every line follows the top field; still areas keep their values.
  for (int y = 0; y < kH; ++y) {
    // At column 36 the top field already shows 30 while the bottom field still shows 200. Columns
    // 20 and 50 lie on the same side of both edges and must not change.
    EXPECT_EQ(frame->data[0][y * frame->linesize[0] + 36], 30) << "line " << y;
    EXPECT_EQ(frame->data[0][y * frame->linesize[0] + 20], 200) << "line " << y;
    EXPECT_EQ(frame->data[0][y * frame->linesize[0] + 50], 30) << "line " << y;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(PictureStepTest, FailedDeinterlacingLeavesThePictureOrGivesHooksAPlainCopy) {
  engine.deinterlace = 1;
  FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P10LE, kW, kH);
  hooktest::FillFrame(frame.get(), [](int, int x, int) { return x; });
  uint8_t* const planes = frame->data[0];
  Run(frame.get(), 0);
  EXPECT_TRUE(Logged("deinterlace error."));
  // With nothing else to do, a refused picture keeps the decoder's planes and no copy takes their
  // place.
  EXPECT_EQ(frame->data[0], planes);

  AddProbeModule();
  FramePtr hooked = MakeFrame(AV_PIX_FMT_YUV420P10LE, kW, kH);
  hooktest::FillFrame(hooked.get(), [](int, int x, int) { return x; });
  FramePtr original = KeepOriginal(hooked.get());
  // Deinterlacing is still on and fails again, but a module needs planes it may write to, so this
  // time the picture is copied as it is.
  Run(hooked.get(), 40000);
  EXPECT_TRUE(Hooked(hooked.get(), original.get()));
  // The fill puts 0 in the first byte, so a 1 here would be the probe's mark in the wrong buffer.
  EXPECT_EQ(original->data[0][0], 0) << "the module wrote into the decoder's buffer";
}

TEST_F(PictureStepTest, FailedBufferAllocationPassesThePictureUnprocessed) {
  AddProbeModule();
  FramePtr frame = FlatYuvFrame(kRed);
  uint8_t* const planes = frame->data[0];
  // A 64x48 picture in this format takes 4608 bytes, well above the limit, so the step's own
  // buffer cannot be had. The frame is built first because it would fail as well.
  ff::av_max_alloc(1024);
  Run(frame.get(), 0);
  // The limit holds for the whole process, so it is lifted before anything else can allocate
  // through the library.
  ff::av_max_alloc(INT_MAX);
  EXPECT_TRUE(Logged("hook buf malloc error."));
  EXPECT_EQ(frame->data[0], planes);
  // The first byte is still the decoded luma, so the probe was not let loose on the decoder's
  // planes either.
  EXPECT_EQ(frame->data[0][0], kRed.y);
}

TEST_F(PictureStepTest, MissingConversionBackSwitchesTheCustomHookOff) {
  // A format the scaler reads but cannot write.
  AVPixelFormat format = AV_PIX_FMT_NONE;
  for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d; d = ff::av_pix_fmt_desc_next(d)) {
    const AVPixelFormat f = ff::av_pix_fmt_desc_get_id(d);
    // Which formats qualify depends on the library in use, so one is searched for. Hardware
    // formats hold no plain pixels, and the size check drops those that cannot be laid out in
    // memory.
    if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && ff::sws_isSupportedInput(f) && !ff::sws_isSupportedOutput(f) &&
        ff::av_image_get_buffer_size(f, kW, kH, 1) > 0) {
      format = f;
      break;
    }
  }
  ASSERT_NE(format, AV_PIX_FMT_NONE);
  int calls = 0;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap& bitmap, int, int64_t, bool&, bool&) {
    ++calls;
    std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0);
  };
  FramePtr frame = MakeFrame(format, kW, kH);
  hooktest::FillFrame(frame.get(), [](int, int x, int y) { return (x + y) & 0xFF; });
  const std::vector<uint8_t> before = PictureBytes(frame.get());
  Run(frame.get(), 0);
  EXPECT_TRUE(Logged("Cannot initialize the fromRGB conversion context"));
  // The handler painted the bitmap black, but without a way back the picture keeps its bytes.
  EXPECT_EQ(PictureBytes(frame.get()), before);
  EXPECT_FALSE(static_cast<bool>(engine.OnCustomHook));
  FramePtr next = MakeFrame(format, kW, kH);
  Run(next.get(), 40000);
  // The one call came from the first picture: the missing way back shows only after the handler
  // has run, and the second picture finds no handler.
  EXPECT_EQ(calls, 1);
}

TEST_F(PictureStepTest, MissingConversionToBgrSwitchesTheCustomHookOffWithoutCallingIt) {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d; d = ff::av_pix_fmt_desc_next(d)) {
    const AVPixelFormat f = ff::av_pix_fmt_desc_get_id(d);
    // Here the scaler must be unable to read the format, the opposite side of the conversion from
    // the test above.
    if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && !ff::sws_isSupportedInput(f) &&
        ff::av_image_get_buffer_size(f, kW, kH, 1) > 0) {
      format = f;
      break;
    }
  }
  if (format == AV_PIX_FMT_NONE) GTEST_SKIP() << "the scaler reads every software format";
  int calls = 0;
  engine.OnCustomHook = [&](TCustomFFmpeg&, THookBitmap&, int, int64_t, bool&, bool&) { ++calls; };
  FramePtr frame = MakeFrame(format, kW, kH);
  ASSERT_NE(frame, nullptr);
  Run(frame.get(), 0);
  EXPECT_TRUE(Logged("Cannot initialize the toRGB conversion context"));
  // Without a way to BGR there is no picture to show, so the hook is dropped before its first
  // call.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(static_cast<bool>(engine.OnCustomHook));
  EXPECT_EQ(hooks.HookAction, haStop);
}

}  // namespace
}  // namespace tessivane
