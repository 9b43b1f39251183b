// The search for a quality value over fake encoders: scores and sizes from smooth curves shaped
// like real encoders' (SSIM falling and bytes halving as the value rises), so the right answer is
// known by trying every value.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quality/QualitySearch.h"
#include "quality/TargetQuality.h"

namespace {

using namespace tessivane::quality;

// An encoder whose SSIM is 1 - a e^(b v) and whose bytes are B e^(-c v); `wobble` adds a small
// non-monotone ripple to the score (sample encodes are not perfectly smooth).
struct FakeEncoder {
  double a = 0.00025, b = 0.2;  // 0.975 at 23, -0.87 dB of SSIM a step
  double bytes = 2e8, c = 0.115;
  double wobble = 0;
  // SSIM 1 - 0.00447 (v - 15)^0.818 instead: 0.978 at 22, 0.9635 at 28, the fall per step more
  // than halving between them (as libx265's on a detailed picture).
  bool bent = false;
  std::string metric = "ssim";

  double Score(int v) const {
    const double ssim = (bent ? 1 - 0.00447 * std::pow(std::max(0.5, v - 15.0), 0.818) : 1 - a * std::exp(b * v)) +
                        wobble * std::sin(v * 2.3);
    if (metric == "psnr") return 55 - 0.45 * v + wobble * std::sin(v * 2.3);
    return std::min(1.0, ssim);
  }
  int64_t Bytes(int v) const { return static_cast<int64_t>(bytes * std::exp(-c * v)); }

  // Counts what was asked.
  mutable std::vector<std::vector<int>> rounds;
  TRunTrials Runner() const {
    return [this](const std::vector<int>& values) -> std::optional<std::vector<TTrial>> {
      rounds.push_back(values);
      std::vector<TTrial> out;
      for (int v : values) out.push_back({v, Score(v), Bytes(v)});
      return out;
    };
  }
  // The right answer: the highest value whose score meets `wanted` (none: -1).
  int Highest(double wanted, int min, int max) const {
    int best = -1;
    for (int v = min; v <= max; ++v)
      if (Score(v) >= wanted) best = v;
    return best;
  }
};

TEST(QualitySearch, FindsTheHighestValueMeetingTheTargetInFewTrials) {
  struct Case {
    const char* name;
    FakeEncoder encoder;
    double wanted;
    int min, max, start;
    double slope = -0.9;  // the search's typical slope for the encoder
    size_t max_rounds = 3;
  };
  FakeEncoder av1;  // a longer scale with a gentler slope
  av1.a = 0.00045, av1.b = 0.115;
  FakeEncoder psnr;
  psnr.metric = "psnr";
  // x265-like: the fall per step flattens towards the worse end, so two trials that both missed
  // measure a slope far gentler than the one near the target.
  FakeEncoder bent;
  bent.bent = true;
  const std::vector<Case> cases = {
      {"x264 middle", {}, 0.985, 0, 51, 23},
      {"x264 high quality", {}, 0.995, 0, 51, 23},
      {"x264 low quality", {}, 0.95, 0, 51, 23},
      {"x264 start far off", {}, 0.985, 0, 51, 45},
      {"av1", av1, 0.98, 1, 63, 35, -0.5},
      {"av1 searched with a poor slope", av1, 0.98, 1, 63, 35, -0.9},
      {"psnr", psnr, 42.3, 0, 51, 23, -1.0},
      // Two misses measure too gentle a slope; with it the search would land far too low and
      // need a third round.
      {"x265 bending", bent, 0.98, 16, 51, 28, -0.55, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSearchSpec spec;
    spec.Metric = c.encoder.metric;
    spec.Wanted = c.wanted;
    spec.Min = c.min, spec.Max = c.max, spec.Start = c.start;
    spec.Slope = c.slope;
    const auto outcome = SearchQualityValue(spec, {}, c.encoder.Runner());
    ASSERT_TRUE(outcome.has_value());
    const int right = c.encoder.Highest(c.wanted, c.min, c.max);
    ASSERT_GT(right, c.min);
    EXPECT_EQ(outcome->Value, right);
    EXPECT_TRUE(outcome->Reached);
    EXPECT_EQ(outcome->Shortfall, "");
    EXPECT_DOUBLE_EQ(outcome->Predicted, c.encoder.Score(right));
    EXPECT_EQ(outcome->PredictedBytes, c.encoder.Bytes(right));
    // The boundary is confirmed on both sides: the next value was tried and missed.
    std::set<int> tried;
    for (const auto& round : c.encoder.rounds) tried.insert(round.begin(), round.end());
    EXPECT_TRUE(tried.count(right) && tried.count(right + 1));
    // Few encodes: at most two values a round, at most four rounds, no value twice.
    int total = 0;
    for (const auto& round : c.encoder.rounds) {
      EXPECT_LE(round.size(), 2u);
      total += static_cast<int>(round.size());
    }
    EXPECT_EQ(static_cast<int>(tried.size()), total);
    EXPECT_EQ(outcome->NewTrials, total);
    EXPECT_LE(c.encoder.rounds.size(), c.max_rounds);
    EXPECT_LE(total, 6);
  }
}

TEST(QualitySearch, ATargetOutOfReachIsReportedWithTheNearestValue) {
  FakeEncoder encoder;
  TSearchSpec spec;
  spec.Wanted = 0.99999;  // beyond even the best value
  const auto outcome = SearchQualityValue(spec, {}, encoder.Runner());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->Reached);
  EXPECT_EQ(outcome->Shortfall, "quality");
  EXPECT_EQ(outcome->Value, spec.Min);
  EXPECT_LT(outcome->Predicted, spec.Wanted);
  EXPECT_DOUBLE_EQ(outcome->Predicted, encoder.Score(spec.Min));
}

TEST(QualitySearch, TheSizeLimitTakesTheLowestValueThatFits) {
  FakeEncoder encoder;
  const int quality_value = encoder.Highest(0.985, 0, 51);
  struct Case {
    int64_t limit;
    bool reached;
    int value;  // expected; -1: the lowest fitting value, found by trying all
  };
  // A limit the target's value meets, one it does not (a higher value fits), one nothing meets.
  const std::vector<Case> cases = {{encoder.Bytes(quality_value) + 1, true, quality_value},
                                   {encoder.Bytes(quality_value + 4) + 10, false, quality_value + 4},
                                   {encoder.Bytes(51) - 1, false, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    encoder.rounds.clear();
    TSearchSpec spec;
    spec.Wanted = 0.985;
    spec.MaxBytes = c.limit;
    const auto outcome = SearchQualityValue(spec, {}, encoder.Runner());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Reached, c.reached);
    EXPECT_EQ(outcome->Value, c.value);
    EXPECT_EQ(outcome->Shortfall, c.reached ? "" : "size");
    if (c.value < 51) {
      EXPECT_LE(outcome->PredictedBytes, c.limit);
    }
  }
}

TEST(QualitySearch, KnownTrialsAreNotRunAgain) {
  FakeEncoder encoder;
  TSearchSpec spec;
  spec.Wanted = 0.985;
  const auto first = SearchQualityValue(spec, {}, encoder.Runner());
  ASSERT_TRUE(first.has_value());
  ASSERT_GT(first->NewTrials, 0);
  encoder.rounds.clear();
  const auto second = SearchQualityValue(spec, first->Trials, encoder.Runner());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Value, first->Value);
  EXPECT_EQ(second->NewTrials, 0);
  EXPECT_TRUE(encoder.rounds.empty());
  // Another target on the same trials needs only what they do not already bracket.
  spec.Wanted = 0.975;
  const auto third = SearchQualityValue(spec, first->Trials, encoder.Runner());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->Value, encoder.Highest(0.975, 0, 51));
  EXPECT_LT(third->NewTrials, first->NewTrials + 1);
}

TEST(QualitySearch, ARippleOrFailingTrialsDoNotMisleadIt) {
  FakeEncoder rippled;
  rippled.wobble = 0.0004;
  TSearchSpec spec;
  spec.Wanted = 0.985;
  const auto outcome = SearchQualityValue(spec, {}, rippled.Runner());
  ASSERT_TRUE(outcome.has_value());
  // Whatever the ripple, the value chosen met the target on its trial and the next one missed.
  EXPECT_GE(outcome->Predicted, spec.Wanted);
  std::map<int, double> scores;
  for (const TTrial& t : outcome->Trials) scores[t.Value] = t.Score;
  ASSERT_TRUE(scores.count(outcome->Value + 1));
  EXPECT_LT(scores[outcome->Value + 1], spec.Wanted);

  const TRunTrials failing = [](const std::vector<int>&) { return std::nullopt; };
  EXPECT_FALSE(SearchQualityValue(spec, {}, failing).has_value());
}

// SVT-AV1 at its preset 8 on the textured 1080p scenes (bench/target_quality.sh): SSIM measured at
// five values, read on the near-linear scale between them and past them at the measured ends'
// slopes. Its fall per step is a fifth of libx264's and bends (0.07 dB a step near 35, 0.11 near
// 22), so a first round three steps wide learns little.
struct MeasuredCurve {
  std::map<int, double> ssim = {{22, 0.98028}, {23, 0.97973}, {24, 0.97926}, {32, 0.97501}, {35, 0.97370}};
  double Linear(int v) const {
    auto hi = ssim.lower_bound(v);
    if (hi != ssim.end() && hi->first == v) return LinearScore("ssim", hi->second);
    if (hi == ssim.begin()) hi = std::next(hi);
    if (hi == ssim.end()) hi = std::prev(hi);
    const auto lo = std::prev(hi);
    const double a = LinearScore("ssim", lo->second), b = LinearScore("ssim", hi->second);
    return a + (b - a) * (v - lo->first) / (hi->first - lo->first);
  }
  double Score(int v) const { return 1 - std::pow(10.0, -Linear(v) / 10); }
  mutable std::vector<std::vector<int>> rounds;
  TRunTrials Runner() const {
    return [this](const std::vector<int>& values) -> std::optional<std::vector<TTrial>> {
      rounds.push_back(values);
      std::vector<TTrial> out;
      for (int v : values) out.push_back({v, Score(v), static_cast<int64_t>(3e7 * std::exp(-0.09 * (v - 22)))});
      return out;
    };
  }
};

TEST(QualitySearch, TheEncodersFirstRoundSpansAboutOneAndAHalfDecibels) {
  // Wide enough on SVT-AV1's fine scale to bracket a usual target at once; two or three steps on
  // the others' (their default values lie 1 ... 2 dB short of such targets).
  EXPECT_EQ(TypicalFirstSpread("libx264", "ssim"), -2);
  EXPECT_EQ(TypicalFirstSpread("libx265", "ssim"), -3);
  EXPECT_EQ(TypicalFirstSpread("libsvtav1", "ssim"), -13);
  EXPECT_EQ(TypicalFirstSpread("libsvtav1", "psnr"), -10);
  for (const char* encoder : {"libx264", "libx265", "libsvtav1", "libaom-av1", "libvpx-vp9"})
    for (const char* metric : {"ssim", "psnr"}) {
      SCOPED_TRACE(std::string(encoder) + " " + metric);
      const double db = -TypicalFirstSpread(encoder, metric) * std::abs(TypicalSlope(encoder, metric));
      EXPECT_LE(TypicalFirstSpread(encoder, metric), -2);
      EXPECT_GT(db, 1.0);
      EXPECT_LT(db, 2.0 + std::abs(TypicalSlope(encoder, metric)));
    }

  // On the measured SVT-AV1 curve, SSIM 0.98 from its default 35: the right value (22) in two
  // rounds of three trials with the encoder's own spread, against three rounds with three steps.
  for (const int spread : {TypicalFirstSpread("libsvtav1", "ssim"), -3}) {
    SCOPED_TRACE(spread);
    MeasuredCurve curve;
    TSearchSpec spec;
    spec.Wanted = 0.98;
    spec.Min = 1, spec.Max = 63, spec.Start = 35;
    spec.Slope = TypicalSlope("libsvtav1", "ssim");
    spec.FirstSpread = spread;
    const auto outcome = SearchQualityValue(spec, {}, curve.Runner());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Value, 22);
    EXPECT_TRUE(outcome->Reached);
    if (spread == -3) {
      EXPECT_GE(curve.rounds.size(), 3u);
    } else {
      EXPECT_LE(curve.rounds.size(), 2u);
      EXPECT_LE(outcome->NewTrials, 3);
    }
  }
}

TEST(QualityBytes, TheWholeOutputIsPredictedFromTheSourcesOwnBytesAndTheKeyframeInterval) {
  // A minute of a source whose two samples (1.875 s each, a sixteenth of it together) hold a
  // quarter of its bytes between keyframes (a fast scene in one of them).
  const int64_t minute = 60'000'000, sample = 1'875'000;
  const int64_t source_total = 160000;
  // Their encodes: 24,000 and 6,000 bytes between keyframes, a keyframe of 50,000 bytes starting
  // each, 16,000 bytes of sound and container each.
  const std::vector<TSampleBytes> samples = {{sample, 30000, 24000 + 50000 + 16000, 24000 + 50000, 50000, 1},
                                             {sample, 10000, 6000 + 50000 + 16000, 6000 + 50000, 50000, 1}};
  // Between keyframes: the source's scale (4) and the length's (16) met halfway, 8; six keyframes
  // at the interval; the sound and container by the length.
  const int64_t whole = 30000 * 8 + 6 * 50000 + 32000 * 16;
  EXPECT_EQ(PredictOutputBytes(samples, source_total, minute, 6), whole);
  // Without the source's bytes, by the length alone: the fast scene counts as half the minute.
  EXPECT_EQ(PredictOutputBytes(samples, 0, minute, 6), 30000 * 16 + 6 * 50000 + 32000 * 16);
  // A keyframe inside a sample (a cut) counts as the sample's share of the whole's cuts.
  std::vector<TSampleBytes> cut = samples;
  cut[0].OutputKeyframes = 2;
  cut[0].OutputKeyBytes = 100000;
  cut[0].OutputVideoBytes += 50000;
  cut[0].OutputBytes += 50000;
  EXPECT_EQ(PredictOutputBytes(cut, source_total, minute, 6), 30000 * 8 + (6 + 16) * 50000 + 32000 * 16);
  // No interval given (0): the samples' keyframes scale with the length.
  EXPECT_EQ(PredictOutputBytes(samples, source_total, minute, 0), 30000 * 8 + 2 * 50000 * 16 + 32000 * 16);
  // Nothing measured: nothing predicted; a sample as long as the source: itself.
  EXPECT_EQ(PredictOutputBytes({}, source_total, minute, 6), 0);
  const std::vector<TSampleBytes> all = {{minute, source_total, 1000000, 900000, 50000, 1}};
  EXPECT_EQ(PredictOutputBytes(all, source_total, minute, 1), 1000000);

  // The whole output's keyframes: the preset's interval, else the encoder's 250 pictures; SVT-AV1
  // (one keyframe, its samples' put much of their bytes into theirs) leaves them to the length.
  tessivane::jobs::TJobRecord job;
  job.Preset.emplace();
  job.Preset->Video.emplace();
  job.Preset->Video->Encoder = "libx264";
  EXPECT_EQ(IntervalKeyframes(job, 1500), 6);
  EXPECT_EQ(IntervalKeyframes(job, 1501), 7);
  job.Preset->Video->Encoder = "libsvtav1";
  EXPECT_EQ(IntervalKeyframes(job, 1500), 0);
  job.Preset->Video->KeyframeInterval = 120;
  EXPECT_EQ(IntervalKeyframes(job, 1500), 13);
  EXPECT_EQ(IntervalKeyframes(job, 0), 1);

  // The source's bytes per sample leave its keyframes out (their size tells of detail, not motion).
  std::vector<TPacketInfo> packets;
  for (int i = 0; i < 100; ++i) packets.push_back({i * 40000, i % 10 == 0 ? 5000 : 100, i % 10 == 0});
  EXPECT_EQ(BytesWithin({{0, 400000}, {2'000'000, 2'000'000}}, packets), (std::vector<int64_t>{900, 4500}));
}

TEST(QualitySamples, StartMiddleAndTheLargestPacketsNeverOverlappingOnKeyframesNearBy) {
  // 4 minutes at 25 fps; the packets are large between 160 and 164 s (a scene with motion);
  // keyframes every 2.2 s.
  std::vector<TPacketInfo> packets;
  for (int i = 0; i < 6000; ++i) {
    const int64_t t = i * 40000;
    packets.push_back({t, t >= 160'000'000 && t < 164'000'000 ? 90000 : 8000, i % 55 == 0});
  }
  const std::vector<TSample> samples = ChooseSamples(240'000'000, packets);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].StartUs, 0);
  EXPECT_NEAR(static_cast<double>(samples[1].StartUs), 118.6e6, 1.2e6);
  EXPECT_GE(samples[2].StartUs + samples[2].LengthUs, 161'000'000);
  EXPECT_LE(samples[2].StartUs, 163'000'000);
  int64_t total = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].LengthUs, 2'400'000);  // 1 % of the length
    EXPECT_EQ(samples[i].StartUs % 2'200'000, 0) << samples[i].StartUs;  // on a keyframe
    total += samples[i].LengthUs;
    if (i) {
      EXPECT_GE(samples[i].StartUs, samples[i - 1].StartUs + samples[i - 1].LengthUs);
    }
  }
  // Without keyframes near by, the places themselves.
  for (TPacketInfo& p : packets) p.Key = p.TimeUs == 0;
  const std::vector<TSample> unkeyed = ChooseSamples(240'000'000, packets);
  ASSERT_EQ(unkeyed.size(), 3u);
  EXPECT_EQ(unkeyed[1].StartUs, 118'800'000);
  EXPECT_EQ(unkeyed[2].StartUs, 160'000'000);
  // A minute: the middle and the motion, the shortest samples; an hour: the longest.
  std::vector<TPacketInfo> minute(packets.begin(), packets.begin() + 1500);
  for (TPacketInfo& p : minute) p.Bytes = p.TimeUs >= 40'000'000 && p.TimeUs < 44'000'000 ? 90000 : 8000;
  const std::vector<TSample> short_ones = ChooseSamples(60'000'000, minute);
  ASSERT_EQ(short_ones.size(), 2u);
  EXPECT_EQ(short_ones[0], (TSample{29'000'000, 2'000'000}));
  EXPECT_EQ(short_ones[1], (TSample{40'000'000, 2'000'000}));
  const std::vector<TSample> hour = ChooseSamples(3'600'000'000, packets);
  ASSERT_EQ(hour.size(), 3u);
  EXPECT_EQ(hour[0].LengthUs, 6'000'000);
  // A short one is one sample from its start.
  const std::vector<TSample> one = ChooseSamples(5'000'000, {});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (TSample{0, 5'000'000}));
}

}  // namespace
