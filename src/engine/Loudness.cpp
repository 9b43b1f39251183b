#include "engine/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/CustomFFmpeg.h"

namespace tessivane {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The interpolator of the peak detector: 4 points per sample period from 16 neighbours
// (Hann-windowed sinc).
constexpr int kPhases = 4;
constexpr int kTaps = 16;
constexpr int kHalfTaps = kTaps / 2;

struct Interpolator {
  double coefficient[kPhases][kTaps];
  Interpolator() {
    for (int k = 0; k < kPhases; ++k)
      for (int j = 0; j < kTaps; ++j) {
        const double u = j - kHalfTaps + static_cast<double>(k) / kPhases;
        const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
        const double window = 0.5 * (1.0 + std::cos(M_PI * u / (kHalfTaps + 0.5)));
        coefficient[k][j] = sinc * window;
      }
  }
};

const Interpolator& TheInterpolator() {
  static const Interpolator interpolator;
  return interpolator;
}

// The limiter aims this far under its ceiling: the meters' interpolators differ a little from its
// own, and a peak exactly at the ceiling is not under it.
constexpr double kHeadroomDb = 0.1;

double ToDb(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : kMinusInfinity; }

// The meter's name for the channel of an FFmpeg native layout bit.
int MeterChannel(uint64_t bit) {
  switch (bit) {
    case AV_CH_FRONT_LEFT:
      return EBUR128_LEFT;
    case AV_CH_FRONT_RIGHT:
      return EBUR128_RIGHT;
    case AV_CH_LOW_FREQUENCY:
      return EBUR128_UNUSED;
    case AV_CH_BACK_LEFT:
    case AV_CH_SIDE_LEFT:
      return EBUR128_LEFT_SURROUND;
    case AV_CH_BACK_RIGHT:
    case AV_CH_SIDE_RIGHT:
      return EBUR128_RIGHT_SURROUND;
    default:
      return EBUR128_CENTER;  // weight 1, as the front channels
  }
}

}  // namespace

struct TLoudnessMeter::State {
  ebur128_state* meter = nullptr;
  ~State() {
    if (meter) ebur128_destroy(&meter);
  }
};

TLoudnessMeter::TLoudnessMeter(int channels, int sampleRate, uint64_t channelMask, bool truePeak)
    : state_(std::make_unique<State>()), channels_(channels) {
  if (channels <= 0 || sampleRate <= 0) {
    status_ = TStatus::Refused("Loudness: cannot measure " + std::to_string(channels) + " channels");
    return;
  }
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                                      truePeak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I);
  if (!meter) {
    status_ = TStatus::Refused("Loudness: the meter cannot be made");
    return;
  }
  state_->meter = meter;
  // A mono programme is its one channel at weight 1: what a mono file measures. Where it is
  // written to two channels the measurement is of those two (the caller maps it first).
  if (channels == 1) {
    ebur128_set_channel(meter, 0, EBUR128_CENTER);
    return;
  }
  if (channelMask == 0 || __builtin_popcountll(channelMask) != channels) return;  // the meter's default order
  unsigned index = 0;
  for (int bit = 0; bit < 64; ++bit)
    if (channelMask & (1ULL << bit)) ebur128_set_channel(meter, index++, MeterChannel(1ULL << bit));
}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::Add(const float* interleaved, size_t frames) {
  if (frames > 0 && state_->meter) ebur128_add_frames_float(state_->meter, interleaved, frames);
}

void TLoudnessMeter::Add(const int16_t* interleaved, size_t frames) {
  if (frames > 0 && state_->meter) ebur128_add_frames_short(state_->meter, interleaved, frames);
}

double TLoudnessMeter::IntegratedLoudness() const {
  double loudness = kMinusInfinity;
  if (!state_->meter || ebur128_loudness_global(state_->meter, &loudness) != EBUR128_SUCCESS ||
      !std::isfinite(loudness))
    return kMinusInfinity;
  return loudness;
}

double TLoudnessMeter::TruePeak() const {
  double highest = 0.0;
  // A meter without the true-peak mode answers none (ebur128_true_peak refuses).
  for (int c = 0; state_->meter && c < channels_; ++c) {
    double peak = 0.0;
    if (ebur128_true_peak(state_->meter, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
      highest = std::max(highest, peak);
  }
  return ToDb(highest);
}

TTruePeakLimiter::TTruePeakLimiter(int channels, int sampleRate, double gain, double ceilingDb)
    : channels_(std::max(1, channels)),
      gain_(gain),
      ceiling_(std::pow(10.0, (ceilingDb - kHeadroomDb) / 20.0)),
      window_(std::max<size_t>(16, static_cast<size_t>(sampleRate) / 200)),  // 5 ms
      delay_(window_ + kHalfTaps - 1),
      release_(1.0 - std::exp(-1.0 / (0.1 * std::max(1, sampleRate)))),  // 100 ms
      history_(static_cast<size_t>(kTaps) * channels_, 0.0),
      delayLine_((delay_ + 1) * channels_, 0.0),
      averaged_(window_, 1.0),
      averageSum_(static_cast<double>(window_)) {}

double TTruePeakLimiter::MaxReductionDb() const { return lowest_ < 1.0 ? ToDb(lowest_) : 0.0; }

void TTruePeakLimiter::Step(const double* frame, std::vector<int16_t>& out) {
  const size_t n = static_cast<size_t>(count_);
  const size_t channels = static_cast<size_t>(channels_);
  // The newest frame into the interpolator's history and the delay line.
  historyPos_ = (historyPos_ + 1) % kTaps;
  std::copy_n(frame, channels, history_.begin() + static_cast<ptrdiff_t>(historyPos_ * channels));
  std::copy_n(frame, channels, delayLine_.begin() + static_cast<ptrdiff_t>((n % (delay_ + 1)) * channels));

  // The highest point between frames n-8 and n-7, on any channel.
  const Interpolator& ip = TheInterpolator();
  double segment = 0.0;
  for (size_t c = 0; c < channels; ++c) {
    for (int k = 0; k < kPhases; ++k) {
      double value = 0.0;
      for (int j = 0; j < kTaps; ++j) {
        const size_t slot = (historyPos_ + kTaps - static_cast<size_t>(j)) % kTaps;
        value += history_[slot * channels + c] * ip.coefficient[k][j];
      }
      segment = std::max(segment, std::abs(value));
    }
  }
  // Frame n-8 touches the segments before and after it.
  const double peak = std::max(segment, lastSegment_);
  lastSegment_ = segment;
  const double needed = peak > ceiling_ ? ceiling_ / peak : 1.0;

  // Sliding minimum over the look-ahead, then its moving average: a reduction is complete when
  // its frame reaches the output, window_ - 1 frames later.
  while (!minimum_.empty() && minimum_.back().second >= needed) minimum_.pop_back();
  minimum_.emplace_back(count_, needed);
  while (minimum_.front().first + window_ <= count_) minimum_.pop_front();
  const double smallest = minimum_.front().second;
  averaged_.push_back(smallest);
  averageSum_ += smallest - averaged_.front();
  averaged_.pop_front();
  const double target = std::min(1.0, averageSum_ / static_cast<double>(window_));
  envelope_ = target < envelope_ ? target : envelope_ + (target - envelope_) * release_;
  lowest_ = std::min(lowest_, envelope_);

  ++count_;
  if (n < delay_) {
    ++held_;
    return;
  }
  const double* leaving = &delayLine_[((n + 1) % (delay_ + 1)) * channels];
  for (size_t c = 0; c < channels; ++c) {
    const double value = std::nearbyint(leaving[c] * envelope_ * 32768.0);
    out.push_back(static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0)));
  }
}

void TTruePeakLimiter::Process(const int16_t* in, size_t frames, std::vector<int16_t>& out) {
  std::vector<double> frame(static_cast<size_t>(channels_));
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) frame[c] = in[i * channels_ + c] / 32768.0 * gain_;
    Step(frame.data(), out);
  }
}

void TTruePeakLimiter::Process(const float* in, size_t frames, std::vector<int16_t>& out) {
  std::vector<double> frame(static_cast<size_t>(channels_));
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) frame[c] = in[i * channels_ + c] * gain_;
    Step(frame.data(), out);
  }
}

void TTruePeakLimiter::Flush(std::vector<int16_t>& out) {
  const std::vector<double> silence(static_cast<size_t>(channels_), 0.0);
  // Each frame of silence after the end pushes one held frame out.
  const size_t held = held_;
  const size_t before = out.size();
  for (size_t i = 0; i < delay_ && out.size() - before < held * channels_; ++i) Step(silence.data(), out);
  held_ = 0;
}

}  // namespace tessivane
