// The comparison of outputs with their sources: outputs made by the engine from a phone-shaped
// source (90 kHz time base, jittered timestamps, dropped frames), scored and checked against what
// the files hold when read back.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "metrics/Compare.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace {

using namespace tessivane;
namespace fixtures = tessivane::testing;
using metrics::CompareFiles;
using metrics::kPsnrCapDb;
using metrics::TCompareResult;
using metrics::TPictureFit;
using metrics::TRect;
using Options = std::vector<std::pair<std::string, std::string>>;

// Converts `input` into `output` with the engine and the given output options; "" or the reason.
std::string Encode(const std::string& input, const std::string& output, const Options& options) {
  TCustomFFmpeg engine;
  std::string error;
  try {
    engine.ResetForTask();
    if (!engine.OpenInputFile(input)) {
      error = "input: " + engine.LastErrorText;
    } else {
      for (const auto& [name, value] : options) engine.SetOption(name, value);
      if (!engine.OpenOutputFile(output))
        error = "output: " + engine.LastErrorText;
      else
        engine.Transcode();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  engine.CloseOpenCodecs();
  engine.FreeResources();
  return error;
}

int64_t DecodedVideoFrames(const std::string& path) {
  const fixtures::MediaFacts facts = fixtures::ReadBack(path);
  return facts.ok && facts.Video() ? facts.Video()->frames_or_samples : -1;
}

class Compare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures::RequireLibraries(); }
  void SetUp() override {
    ASSERT_TRUE(medialib::AVFilterLoaded()) << medialib::FilterLibraryError();
    source_ = fixtures::FieldFixturePath("phone_h264_90k.mp4");
  }
  // An output of the source made with the options (MPEG-4 Part 2, no sound, plus `options`).
  std::string Output(const std::string& name, Options options) {
    const std::string path = fixtures::TempPath(name);
    options.insert(options.begin(), {{"vcodec", "mpeg4"}, {"an", ""}});
    const std::string error = Encode(source_, path, options);
    EXPECT_EQ(error, "") << name;
    return path;
  }
  // The figures hold together: SSIM in [0, 1], PSNR in [0, cap], min <= worst 1 % <= mean, and
  // one value per decoded frame of the output.
  static void ExpectConsistent(const TCompareResult& r, const std::string& output) {
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Frames, DecodedVideoFrames(output));
    EXPECT_EQ(static_cast<int64_t>(r.FrameSsim.size()), r.Frames);
    EXPECT_EQ(static_cast<int64_t>(r.FramePsnr.size()), r.Frames);
    for (const auto* f : {&r.Ssim, &r.Psnr}) {
      EXPECT_LE(f->Min, f->Worst1Pct);
      EXPECT_LE(f->Worst1Pct, f->Mean);
    }
    EXPECT_GE(r.Ssim.Min, 0.0);
    EXPECT_LE(r.Ssim.Mean, 1.0);
    EXPECT_GT(r.Psnr.Min, 0.0);
    EXPECT_LE(r.Psnr.Mean, kPsnrCapDb);
  }
  std::string source_;
};

TEST_F(Compare, TheSourceAgainstItselfIsIdenticalOnEveryFrame) {
  const TCompareResult r = CompareFiles(source_, source_);
  ExpectConsistent(r, source_);
  EXPECT_GT(r.Frames, 20);
  EXPECT_DOUBLE_EQ(r.Ssim.Min, 1.0);
  // Infinite PSNR is written as the cap.
  EXPECT_DOUBLE_EQ(r.Psnr.Min, kPsnrCapDb);
  EXPECT_DOUBLE_EQ(r.Psnr.Mean, kPsnrCapDb);
  EXPECT_FALSE(r.Cropped);
  EXPECT_EQ(r.Fit.Area, (TRect{0, 0, 320, 240}));
}

TEST_F(Compare, ALowBitRateScoresBelowAHighOne) {
  const std::string high = Output("high.mp4", {{"b", "3000000"}});
  const std::string low = Output("low.mp4", {{"b", "20000"}});
  const TCompareResult h = CompareFiles(high, source_);
  const TCompareResult l = CompareFiles(low, source_);
  ExpectConsistent(h, high);
  ExpectConsistent(l, low);
  EXPECT_GT(h.Ssim.Mean, 0.97);
  EXPECT_LT(h.Ssim.Mean, 1.0);
  EXPECT_LT(h.Psnr.Mean, kPsnrCapDb);
  EXPECT_GT(h.Ssim.Mean, l.Ssim.Mean + 0.02);
  EXPECT_GT(h.Ssim.Worst1Pct, l.Ssim.Worst1Pct);
  EXPECT_GT(h.Psnr.Mean, l.Psnr.Mean + 3);
  EXPECT_GT(h.Psnr.Min, l.Psnr.Min);
}

// Frames are paired by time: at another rate each output frame still meets the source picture
// it shows (pairing by frame number would drift apart within the second), and the source is
// scaled to the output's size.
TEST_F(Compare, AnOutputAtAnotherRateAndSizeStillMatches) {
  const struct {
    const char* name;
    Options options;
  } cases[] = {
      {"rate15_small.mp4", {{"r", "15"}, {"s", "160x120"}, {"b", "2000000"}}},
      {"rate50.mp4", {{"r", "50"}, {"b", "4000000"}}},
      {"rate25_large.mp4", {{"r", "25"}, {"s", "480x360"}, {"b", "4000000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = Output(c.name, c.options);
    const TCompareResult r = CompareFiles(output, source_);
    ExpectConsistent(r, output);
    EXPECT_GT(r.Ssim.Mean, 0.95);
    EXPECT_GT(r.Ssim.Min, 0.9);
    EXPECT_FALSE(r.Cropped);
  }
}

// A letterbox: only the picture area inside the black bands is compared, with the whole source
// scaled onto it; a crop: the source's centre is what the output shows.
TEST_F(Compare, TheSourceIsFittedTheWayTheOutputWas) {
  const std::string padded =
      Output("letterbox.mp4", {{"s", "320x180"}, {"padtop", "30"}, {"padbottom", "30"}, {"b", "3000000"}});
  const TCompareResult p = CompareFiles(padded, source_);
  ExpectConsistent(p, padded);
  EXPECT_EQ(p.Fit.Area, (TRect{0, 30, 320, 180}));
  EXPECT_EQ(p.Fit.Source, (TRect{0, 0, 320, 240}));
  EXPECT_GT(p.Ssim.Mean, 0.95);
  // Scored over the whole frame instead, the bands and the squeezed picture show.
  metrics::TCompareOptions whole;
  whole.Fit = TPictureFit{{0, 0, 320, 240}, {0, 0, 320, 240}};
  const TCompareResult w = CompareFiles(padded, source_, whole);
  ASSERT_EQ(w.Error, "");
  EXPECT_LT(w.Ssim.Mean, p.Ssim.Mean - 0.1);

  const std::string cropped =
      Output("cropped.mp4", {{"croptop", "30"}, {"cropbottom", "30"}, {"s", "320x180"}, {"b", "3000000"}});
  const TCompareResult c = CompareFiles(cropped, source_);
  ExpectConsistent(c, cropped);
  EXPECT_TRUE(c.Cropped);
  EXPECT_EQ(c.Fit.Source, (TRect{0, 30, 320, 180}));
  EXPECT_GT(c.Ssim.Mean, 0.95);

  // Squeezed to another shape without cropping: the whole source is kept.
  const std::string squeezed = Output("squeezed.mp4", {{"s", "320x180"}, {"b", "3000000"}});
  const TCompareResult s = CompareFiles(squeezed, source_);
  ExpectConsistent(s, squeezed);
  EXPECT_FALSE(s.Cropped);
  EXPECT_GT(s.Ssim.Mean, 0.95);
}

// Anamorphic source pixels (720x576 shown 16:9) onto square ones of the same shape: a plain scale.
TEST_F(Compare, AnAnamorphicSourceIsScaledByItsDisplayAspect) {
  const std::string dvd = fixtures::FieldFixturePath("dvd_anamorphic.mpg");
  const std::string output = fixtures::TempPath("dvd_wide.mp4");
  ASSERT_EQ(Encode(dvd, output, {{"vcodec", "mpeg4"}, {"an", ""}, {"s", "320x180"}, {"b", "3000000"}}), "");
  const TCompareResult r = CompareFiles(output, dvd);
  ExpectConsistent(r, output);
  EXPECT_FALSE(r.Cropped);
  EXPECT_GT(r.Ssim.Mean, 0.9);
}

TEST_F(Compare, FilesThatCannotBeComparedSayWhy) {
  const std::string missing = fixtures::TempPath("no-such-file.mp4");
  const struct {
    std::string output, source, words;
  } cases[] = {
      {missing, source_, "the output cannot be read: " + missing + ": no such file or directory"},
      {source_, missing, "the source cannot be read: " + missing + ": no such file or directory"},
      {source_, fixtures::FixturePath("aac.m4a"), "the source has no video stream"},
      {fixtures::FixturePath("garbage.bin"), source_, "the output cannot be read"},
  };
  for (const auto& c : cases) {
    const TCompareResult r = CompareFiles(c.output, c.source);
    EXPECT_NE(r.Error.find(c.words), std::string::npos) << r.Error;
    EXPECT_EQ(r.Frames, 0);
  }
}

TEST_F(Compare, ProgressReportsTheOutputsTimeAndCanStop) {
  int calls = 0;
  int64_t last_done = -1, total = 0;
  metrics::TCompareOptions options;
  options.OnProgress = [&](const metrics::TCompareProgress& p) {
    EXPECT_GE(p.DoneUs, last_done);
    last_done = p.DoneUs;
    total = p.TotalUs;
    return ++calls < 5;
  };
  const TCompareResult r = CompareFiles(source_, source_, options);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(r.Error, "the comparison was stopped");
  EXPECT_GT(total, 900000);
  EXPECT_GT(last_done, 0);
}

TEST(CompareSummaries, MeanMinimumAndTheWorstOnePercent) {
  std::vector<double> many(200, 0.9);
  many[17] = 0.5;
  many[150] = 0.7;
  const struct {
    std::vector<double> values;
    double mean, min, worst;
  } cases[] = {
      {{}, 0, 0, 0},
      {{0.8}, 0.8, 0.8, 0.8},
      {{0.9, 0.5, 0.7}, 0.7, 0.5, 0.5},  // fewer than 100 frames: the worst one
      {many, (198 * 0.9 + 0.5 + 0.7) / 200, 0.5, 0.6},  // 200 frames: the worst two
  };
  for (const auto& c : cases) {
    const metrics::TMetricFigures f = metrics::Summarise(c.values);
    EXPECT_NEAR(f.Mean, c.mean, 1e-12) << c.values.size();
    EXPECT_NEAR(f.Min, c.min, 1e-12) << c.values.size();
    EXPECT_NEAR(f.Worst1Pct, c.worst, 1e-12) << c.values.size();
  }
}

}  // namespace
