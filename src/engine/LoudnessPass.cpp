// Loudness normalisation of a run: the measuring pass over the source's audio (converted to the
// output's channels and rate, as the output will hear it) and the gain and limiter each encoded
// audio stream gets from it.
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "engine/Loudness.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "medialib/Decode.h"

namespace tessivane {

namespace {

// A gain above this would mostly raise noise: a near-silent source stays near silent.
constexpr double kMaxGainDb = 30.0;

// Lossy encoders move peaks a little (their output is not the samples they were given), so the
// limiter keeps a margin under the ceiling for them; linear PCM is written as it is.
double CeilingMargin(const AVCodecContext* enc) {
  const AVCodecDescriptor* descriptor = ff::avcodec_descriptor_get(enc->codec_id);
  const bool lossless =
      descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY);
  return lossless ? 0.0 : 1.0;
}

}  // namespace

TStatus TTranscodeRun::PrepareLoudness() {
  Result.Loudness = TLoudnessReport{};
  if (!Settings.loudness) return {};
  // With loudness normalisation the volume is part of the gain; the window's 100 % (255) is none.
  const double volumeGain = (Settings.vol == 255 || Settings.vol == 256) ? 1.0 : Settings.vol / 256.0;
  for (auto& ostPtr : OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    if (!ost.EncodingNeeded || ost.Encoder->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodecContext* enc = ost.Encoder;
    const int channels = run::Channels(enc);
    const uint64_t mask = enc->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? enc->ch_layout.u.mask : 0;
    TLoudnessMeter source(channels, enc->sample_rate, mask);
    TESSIVANE_TRY(source.Status());
    size_t heard = 0;  // frames measured
    TESSIVANE_TRY(ReadSourceAudio(ost, [&](const float* samples, size_t frames) {
      source.Add(samples, frames);
      heard += frames;
    }));
    if (Engine.StopRequested()) return {};
    const double measured = source.IntegratedLoudness();
    const double truePeak = source.TruePeak();
    const double ceiling = Settings.true_peak - CeilingMargin(enc);
    double gainDb = std::isfinite(measured) ? std::min(*Settings.loudness - measured, kMaxGainDb) : 0.0;
    using TShortfall = TLoudnessReport::TShortfall;
    TShortfall foreseen = !std::isfinite(measured)             ? TShortfall::TooLittleSound
                          : *Settings.loudness - measured > kMaxGainDb ? TShortfall::GainLimit
                                                              : TShortfall::None;

    // Where the gain would take the peaks over the ceiling the limiter takes some loudness away:
    // a second pass tries larger gains through the limiter and takes the one that reaches the
    // target (between the two tried gains around it).
    if (std::isfinite(measured) && truePeak + gainDb > ceiling) {
      static constexpr double kExtraDb[] = {0.0, 0.5, 1.0, 2.0, 3.0, 5.0, 8.0, 12.0};
      struct Trial {
        Trial(double gain, int channels, int rate, double ceilingDb, uint64_t layout)
            : gainDb(gain),
              limiter(channels, rate, std::pow(10.0, gain / 20.0), ceilingDb),
              meter(channels, rate, layout) {}
        double gainDb;
        TTruePeakLimiter limiter;
        TLoudnessMeter meter;
      };
      std::vector<std::unique_ptr<Trial>> trials;
      for (double extra : kExtraDb) {
        const double trialGain = gainDb + extra;
        if (extra > 0 && trialGain > kMaxGainDb) break;
        trials.push_back(std::make_unique<Trial>(trialGain, channels, enc->sample_rate, ceiling, mask));
        TESSIVANE_TRY(trials.back()->meter.Status());
      }
      std::vector<int16_t> limited;
      const auto hear = [&](Trial& trial) {
        trial.meter.Add(limited.data(), limited.size() / static_cast<size_t>(channels));
        limited.clear();
      };
      TESSIVANE_TRY(ReadSourceAudio(ost, [&](const float* samples, size_t frames) {
        for (auto& trial : trials) {
          trial->limiter.Process(samples, frames, limited);
          hear(*trial);
        }
      }));
      if (Engine.StopRequested()) return {};
      for (auto& trial : trials) {
        trial->limiter.Flush(limited);
        hear(*trial);
      }
      // Where no gain tried reaches the target the loudest of them comes nearest: past some gain
      // the limiter takes away more than the gain adds.
      const Trial* loudest = trials.front().get();
      for (const auto& trial : trials)
        if (trial->meter.IntegratedLoudness() > loudest->meter.IntegratedLoudness()) loudest = trial.get();
      double chosen = loudest->gainDb;
      // Then the ceiling is why it is missed (a gain held at its largest is the first reason).
      if (foreseen == TShortfall::None &&
          loudest->meter.IntegratedLoudness() < *Settings.loudness - TLoudnessReport::kReachedTolerance)
        foreseen = TShortfall::Ceiling;
      for (size_t k = 0; k < trials.size(); ++k) {
        const double reached = trials[k]->meter.IntegratedLoudness();
        if (reached < *Settings.loudness) continue;
        chosen = trials[k]->gainDb;
        if (k > 0) {
          const double below = trials[k - 1]->meter.IntegratedLoudness();
          if (reached > below)
            chosen = trials[k - 1]->gainDb +
                     (*Settings.loudness - below) * (trials[k]->gainDb - trials[k - 1]->gainDb) / (reached - below);
        }
        break;
      }
      gainDb = chosen;
    }

    ost.Limiter = std::make_unique<TTruePeakLimiter>(channels, enc->sample_rate,
                                                     std::pow(10.0, gainDb / 20.0) * volumeGain, ceiling);
    if (Sound.LoudnessReportStream) continue;
    Sound.LoudnessReportStream = &ost;
    Sound.WrittenMeter = std::make_unique<TLoudnessMeter>(channels, enc->sample_rate, mask, false);
    TESSIVANE_TRY(Sound.WrittenMeter->Status());
    Sound.ForeseenShortfall = foreseen;
    Sound.WrittenAim = *Settings.loudness + 20.0 * std::log10(volumeGain);
    Result.Loudness.MeasuredSeconds = static_cast<double>(heard) / enc->sample_rate;
    Result.Loudness.Measured = true;
    Result.Loudness.InputLoudness = measured;
    Result.Loudness.InputTruePeak = truePeak;
    Result.Loudness.TargetLoudness = *Settings.loudness;
    Result.Loudness.TruePeakCeiling = Settings.true_peak;
    Result.Loudness.GainDb = gainDb + 20.0 * std::log10(volumeGain);
    if (Engine.LogConnected())
      Engine.DoLog(kLogInfo,
            RunFormat("Loudness: %.1f LUFS, true peak %.1f dBTP; gain %+.1f dB to %.1f LUFS, ceiling %.1f dBTP",
                      measured, truePeak, Result.Loudness.GainDb, *Settings.loudness, Settings.true_peak));
  }
  return {};
}

TStatus TTranscodeRun::ReadSourceAudio(const TOutputStreamState& ost,
                                       const std::function<void(const float*, size_t)>& sink) {
  const TInputStreamState& ist = *InputStreamTable[ost.SourceIndex];
  const AVFormatContext* source = Files.InputFiles[ist.FileIndex].get();
  const AVCodecContext* enc = ost.Encoder;
  const auto unreadable = [&] {
    return TStatus::Refused(RunFormat("Loudness: cannot read '%s' to measure it", source->url));
  };

  // A reader of its own: the run's reader stays where it is.
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, source->url, source->iformat, nullptr) < 0) return unreadable();
  InputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0 || ist.StreamIndex >= static_cast<int>(ic->nb_streams))
    return unreadable();
  for (unsigned s = 0; s < ic->nb_streams; ++s)
    if (static_cast<int>(s) != ist.StreamIndex) ic->streams[s]->discard = AVDISCARD_ALL;
  const AVStream* stream = ic->streams[ist.StreamIndex];
  const AVCodec* codec = ff::avcodec_find_decoder(stream->codecpar->codec_id);
  LockedCodecContextPtr decoder(ff::avcodec_alloc_context3(codec));
  if (!codec || !decoder || ff::avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return unreadable();
  decoder->pkt_timebase = stream->time_base;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    if (ff::avcodec_open2(decoder.get(), codec, nullptr) < 0) return unreadable();
  }

  const int rate = enc->sample_rate;
  const int channels = run::Channels(enc);
  // Only the part the run converts counts: from the start time for the recording time.
  const int64_t first = ff::av_rescale(Settings.ss, rate, 1000000);
  const int64_t last = Settings.t == std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                                : first + ff::av_rescale(Settings.t, rate, 1000000);
  int64_t position = 0;  // samples measured or skipped, at the output's rate
  const int totalMs = Engine.ExpectedDuration > 0 ? Engine.ExpectedDuration
                      : ic->duration > 0   ? static_cast<int>(ic->duration / 1000)
                                           : -1;

  SwrContextPtr converter;
  AVSampleFormat converterFormat = AV_SAMPLE_FMT_NONE;
  int converterRate = 0, converterChannels = 0;
  // The run's own conversion: 16-bit samples (whose downmix is scaled so that it cannot clip), in
  // the output's channels and rate.
  std::vector<int16_t> converted;
  std::vector<float> samples;
  const auto measure = [&](const uint8_t* const* data, int count) {
    const int room = ff::swr_get_out_samples(converter.get(), count);
    if (room <= 0) return;
    converted.resize(static_cast<size_t>(room) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
    const int produced = ff::swr_convert(converter.get(), out, room, const_cast<const uint8_t**>(data), count);
    if (produced <= 0) return;
    const int64_t begin = std::max<int64_t>(position, first), end = std::min<int64_t>(position + produced, last);
    if (end > begin) {
      samples.resize(static_cast<size_t>(end - begin) * channels);
      const int16_t* from = converted.data() + (begin - position) * channels;
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(from[i] / 32768.0);
      sink(samples.data(), static_cast<size_t>(end - begin));
    }
    position += produced;
  };

  Engine.RunPhase = TCustomFFmpeg::rpMeasure;
  struct PhaseBack {
    std::atomic<int>& phase;
    ~PhaseBack() { phase = TCustomFFmpeg::rpConvert; }
  } phaseBack{Engine.RunPhase};
  PacketPtr packet = PacketPtr::Alloc();
  FramePtr frame(ff::av_frame_alloc());
  if (!packet || !frame) return TStatus::Refused("av_mallocz fail");
  // The phase shows from its start, however short it is.
  Engine.DoProgress(0, 0, 0, 0.0f, 0.0f, 0, totalMs);
  int64_t lastReport = ff::av_gettime();
  TStatus failure;  // what stopped the frames, if anything
  const auto onFrame = [&](AVFrame* audio) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(audio->format);
    const int frameRate = audio->sample_rate > 0 ? audio->sample_rate : decoder->sample_rate;
    const int frameChannels = audio->ch_layout.nb_channels;
    if (frameRate <= 0 || frameChannels <= 0 || audio->nb_samples <= 0) return true;
    if (!converter || format != converterFormat || frameRate != converterRate || frameChannels != converterChannels) {
      // The engine's working samples hold the decoder's channels in their default order. The run
      // maps them to the output's channels and rate as ChannelMapper does, and passes them as
      // they are where the count and the rate already are the output's: so is the measurement.
      if (frameChannels == channels && frameRate == rate) {
        AVChannelLayout layout{};
        ff::av_channel_layout_default(&layout, frameChannels);
        SwrContext* made = nullptr;
        const int result =
            ff::swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_S16, rate, &layout, format, frameRate, 0, nullptr);
        ff::av_channel_layout_uninit(&layout);
        converter.reset(made);
        if (result < 0 || ff::swr_init(made) < 0) converter.reset();
      } else {
        converter.reset(run::ChannelMapper(frameChannels, format, frameRate, enc));
      }
      if (!converter) {
        failure = TStatus::Refused(RunFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                             frameChannels, frameRate, channels, rate));
        return false;
      }
      converterFormat = format;
      converterRate = frameRate;
      converterChannels = frameChannels;
    }
    measure(audio->extended_data, audio->nb_samples);
    return true;
  };
  bool draining = false;
  while (!Engine.StopRequested() && position < last) {
    Engine.PausePoint();
    DecodeResult decoded;
    if (!draining) {
      const int read = ff::av_read_frame(ic.get(), packet.get());
      if (read < 0) {
        draining = true;
        decoded = DecodeFrames(decoder.get(), nullptr, frame.get(), onFrame);
      } else {
        if (packet->stream_index == ist.StreamIndex)
          decoded = DecodeFrames(decoder.get(), packet.get(), frame.get(), onFrame);
        ff::av_packet_unref(packet.get());
      }
    }
    if (!failure) return failure;
    if (draining && decoded.Frames == 0) break;
    const int64_t now = ff::av_gettime();
    if (now - lastReport > Engine.ProgressIntervalUs()) {
      lastReport = now;
      Engine.DoProgress(0, 0, static_cast<int>(position * 1000 / rate), 0.0f, 0.0f, 0, totalMs);
    }
  }
  if (converter) measure(nullptr, 0);  // what the resampler still holds
  Engine.DoProgress(0, 0, static_cast<int>(position * 1000 / rate), 0.0f, 0.0f, 0, totalMs);
  return {};
}

}  // namespace tessivane
