// The true-peak limiter of the loudness normalisation: it keeps every sample in place (its
// look-ahead delay is taken back), passes what needs no limiting with just the gain, and keeps
// the true peak (as libebur128 measures it) under the ceiling however far the gain pushes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/Loudness.h"

namespace {

using tessivane::TLoudnessMeter;
using tessivane::TTruePeakLimiter;

constexpr int kRate = 48000;

std::vector<int16_t> Sine(double amplitude, double hz, int frames, int channels) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * (c + 1) * i / kRate)));
  return s;
}

// Runs the limiter over `in` in uneven pieces (as the encoder's blocks come) and flushes it.
std::vector<int16_t> Limit(TTruePeakLimiter& limiter, const std::vector<int16_t>& in, int channels) {
  std::vector<int16_t> out;
  const size_t frames = in.size() / channels;
  size_t done = 0;
  for (size_t piece = 1; done < frames; piece = piece * 3 % 1999 + 1) {
    const size_t n = std::min(piece, frames - done);
    limiter.Process(in.data() + done * channels, n, out);
    done += n;
  }
  limiter.Flush(out);
  return out;
}

double TruePeakDb(const std::vector<int16_t>& samples, int channels) {
  TLoudnessMeter meter(channels, kRate, 0);
  std::vector<float> f(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) f[i] = static_cast<float>(samples[i] / 32768.0);
  meter.Add(f.data(), f.size() / channels);
  return meter.TruePeak();
}

TEST(TruePeakLimiterTest, QuietSignalKeepsItsPlaceAndOnlyTakesTheGain) {
  for (int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    const auto in = Sine(0.1, 220, 9000, channels);
    TTruePeakLimiter limiter(channels, kRate, 2.0, -1.0);
    const auto out = Limit(limiter, in, channels);
    ASSERT_EQ(out.size(), in.size()) << "frames lost or added";
    EXPECT_EQ(limiter.HeldFrames(), 0u);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], 2 * in[i], 1.0) << "sample " << i;
    EXPECT_EQ(limiter.MaxReductionDb(), 0.0);
  }
}

TEST(TruePeakLimiterTest, TruePeakStaysUnderTheCeiling) {
  struct Case {
    const char* what;
    std::vector<int16_t> in;
    double gain, ceiling_db;
  };
  // Near-Nyquist tones have inter-sample peaks well above their samples.
  std::vector<int16_t> clicks = Sine(0.05, 440, 24000, 2);
  for (size_t i = 1000; i < 24000; i += 2400) clicks[i * 2] = clicks[i * 2 + 1] = 32000;
  const std::vector<Case> cases = {
      {"loud tone", Sine(0.9, 997, 24000, 2), 4.0, -1.0},
      {"high tone", Sine(0.7, 11025, 24000, 2), 2.0, -1.0},
      {"clicks", clicks, 8.0, -2.0},
      {"short", Sine(0.9, 1000, 100, 2), 4.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTruePeakLimiter limiter(2, kRate, c.gain, c.ceiling_db);
    const auto out = Limit(limiter, c.in, 2);
    ASSERT_EQ(out.size(), c.in.size());
    if (c.in.size() >= 4800) {
      EXPECT_LT(TruePeakDb(out, 2), c.ceiling_db);
    }
    for (int16_t v : out) ASSERT_LT(std::abs(static_cast<int>(v)), 32767 * std::pow(10.0, c.ceiling_db / 20.0) + 1);
    EXPECT_LT(limiter.MaxReductionDb(), 0.0);
  }
}

}  // namespace
