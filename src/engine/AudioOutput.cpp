// The audio output path: 16-bit interleaved working samples -> channel/rate conversion -> sync
// with the input clock (drop, pad, stretch) -> fifo cut into the encoder's frame size -> the
// encoder's own sample format -> encoder -> packets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

namespace {

// Also fixes the output capacity per conversion call: for stereo 16-bit, 262144 / 4 = 65536 sample
// frames.
constexpr size_t kAudioBufferBytes = 262144;
// Upper bound for one padded block, silence and sound together; for stereo that is 32768 sample
// frames, about 0.68 s at 48 kHz.
constexpr int kSilenceLimitBytes = 131072;

}  // namespace

namespace run {

// Returns an initialised converter to 16-bit interleaved in the encoder's rate and layout, which
// the caller must free, or nullptr on failure. The input layout is the library's default for the
// channel count, as only the count is known here.
SwrContext* ChannelMapper(int channels, AVSampleFormat format, int rate, const AVCodecContext* enc) {
  AVChannelLayout layoutIn{}, layoutOut{};
  ff::av_channel_layout_default(&layoutIn, channels);
  ff::av_channel_layout_copy(&layoutOut, &enc->ch_layout);
  SwrContext* made = nullptr;
  const int result =
      ff::swr_alloc_set_opts2(&made, &layoutOut, AV_SAMPLE_FMT_S16, enc->sample_rate, &layoutIn, format, rate, 0, nullptr);
  ff::av_channel_layout_uninit(&layoutIn);
  ff::av_channel_layout_uninit(&layoutOut);
  // Owned from here on, so the early returns below free the context.
  SwrContextPtr resampler(made);
  if (result < 0) return nullptr;
  // Mono goes to both stereo channels at its full level (the resampler's own matrix would
  // lower it by 3 dB as a centre channel).
  if (channels == 1 && Channels(enc) == 2) {
    const std::vector<double> matrix(2, 1.0);
    // The matrix has to be set before swr_init, which builds the mixing from it.
    ff::swr_set_matrix(made, matrix.data(), 1);
  }
  if (ff::swr_init(made) < 0) return nullptr;
  return resampler.release();
}

}  // namespace run

// Brings one decoded block into line with the input clock, converts it if needed and passes it to
// PushResampled. Corrections are worked out anew for every block from SyncOpts and the queued
// samples, so whatever one call can't correct is still there for the next.
TStatus TTranscodeRun::OutputAudioSamples(TOutputStreamState& ost, TInputStreamState& ist, const uint8_t* buf, int size) {
  AVCodecContext* enc = ost.Encoder;
  const int rateOut = enc->sample_rate;
  const int channelsOut = run::Channels(enc);
  const int rateIn = ist.ToWorkRate;
  const int channelsIn = ist.ToWorkChannels;
  if (rateOut <= 0 || channelsOut <= 0 || rateIn <= 0 || channelsIn <= 0) return {};
  if (Sound.AudioBuffer.size() < kAudioBufferBytes) Sound.AudioBuffer.resize(kAudioBufferBytes);

  // The flag is only set here, not cleared: a stream that later matches the encoder again keeps
  // going through a resampler.
  if (channelsIn != channelsOut || rateIn != rateOut) ost.AudioResample = 1;
  // A stream whose rate or layout changes on the way gets a new resampler.
  if (ost.Resampler && (ost.ResamplerRate != rateIn || ost.ResamplerChannels != channelsIn)) ost.Resampler.reset();
  if (ost.AudioResample && !ost.Resampler) {
    SwrContextPtr owner(run::ChannelMapper(channelsIn, AV_SAMPLE_FMT_S16, rateIn, enc));
    if (!owner)
      return TStatus::Refused(RunFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channelsIn, rateIn,
                                      channelsOut, rateOut));
    ost.Resampler = std::move(owner);
    ost.ResamplerRate = rateIn;
    ost.ResamplerChannels = channelsIn;
  }

  const TInputStreamState& sync = SyncSource(ost);
  const double syncPosition = static_cast<double>(sync.FramePts - Settings.ss) / 1000000.0;
  // Samples the limiter holds back count as queued, like those in the fifo.
  const size_t fifoBytes = (ost.Fifo ? ff::av_fifo_can_read(ost.Fifo.get()) : 0) +
                           (ost.Limiter ? ost.Limiter->HeldFrames() * 2 * static_cast<size_t>(channelsOut) : 0);

  if (Settings.async != 0) {
    // How far the output lags behind the input clock, in output samples; negative means it is
    // ahead. At 48 kHz, a position of 2.0 s with 95000 samples encoded and 100 queued gives 96000
    // - 95000 - 100 = 900 samples missing.
    const double delta = rateOut * syncPosition - static_cast<double>(ost.SyncOpts) -
                         static_cast<double>(fifoBytes) / (2.0 * channelsOut);
    const double inputDelta = delta * rateIn / rateOut;
    // The cast to whole samples comes before the multiplication, so the byte count stays a
    // multiple of the input frame and channels can't swap. 900 samples at 48000 Hz are 826.875 at
    // 44100 Hz, so 826 frames or 3304 bytes in stereo.
    int64_t byteDelta = static_cast<int64_t>(inputDelta) * 2 * channelsIn;
    if (std::fabs(delta) > 50) {
      // At the start, or beyond adrift_threshold seconds, the gap is closed at once by dropping or
      // padding; smaller drifts are only stretched.
      if (ist.IsStart || std::fabs(delta) > rateOut * Settings.adrift_threshold) {
        if (byteDelta < 0) {
          // No more than this block can be dropped. byteDelta is negative, so the lines below
          // shorten size and move buf forward.
          byteDelta = std::max<int64_t>(byteDelta, -size);
          size += static_cast<int>(byteDelta);
          buf -= byteDelta;
          if (Settings.v > 2 && Engine.LogConnected())
            Engine.DoLog(kLogInfo, RunFormat("discarding %lld audio samples", static_cast<long long>(-delta)));
          // Leaves before IsStart is cleared, so at the start the next block goes on dropping even
          // if the remaining drift is below the threshold.
          if (size == 0) return {};
          ist.IsStart = 0;
        } else {
          // Padding that would pass the limit is cut and IsStart stays as it was. With 4096 bytes
          // of sound and 200000 of silence wanted, 126976 are added and the block is exactly
          // 131072 bytes.
          if (byteDelta + size <= kSilenceLimitBytes)
            ist.IsStart = 0;
          else
            byteDelta = std::max<int64_t>(kSilenceLimitBytes - size, 0);
          const size_t total = static_cast<size_t>(byteDelta + size);
          if (Sound.SilenceBuffer.size() < total) Sound.SilenceBuffer.resize(total);
          std::memset(Sound.SilenceBuffer.data(), 0, static_cast<size_t>(byteDelta));
          std::memcpy(Sound.SilenceBuffer.data() + byteDelta, buf, static_cast<size_t>(size));
          buf = Sound.SilenceBuffer.data();
          size += static_cast<int>(byteDelta);
          if (Settings.v > 2 && Engine.LogConnected())
            Engine.DoLog(kLogInfo, RunFormat("adding %lld audio samples of silence", static_cast<long long>(delta)));
        }
      } else if (Settings.async > 1 && ost.Resampler) {
        // Spreads at most async samples of correction over rateOut output samples, about one
        // second: with delta 900 and async 100, 100 samples are added over that second.
        const int compensation = std::clamp(static_cast<int>(delta), -Settings.async, Settings.async);
        if (Settings.v > 2 && Engine.LogConnected())
          Engine.DoLog(kLogInfo,
                RunFormat("compensating audio timestamp drift:%f compensation:%d in:%d", delta, compensation, rateOut));
        ff::swr_set_compensation(ost.Resampler.get(), compensation, rateOut);
      }
    }
  } else {
    // Without async nothing is dropped or padded; the output position is taken from the input
    // clock instead. Queued samples are subtracted because SyncOpts stands for the oldest sample
    // not yet encoded.
    ost.SyncOpts = run::RoundEven(rateOut * syncPosition) - static_cast<int64_t>(fifoBytes / (2 * channelsOut));
  }

  if (!ost.AudioResample) return PushResampled(ost, buf, size);
  // Convert in pieces so that no piece's output can exceed the fixed work buffer.
  const int frameIn = 2 * channelsIn;
  const int frameOut = 2 * channelsOut;
  const int capacity = static_cast<int>(kAudioBufferBytes) / frameOut;
  int remaining = size / frameIn;
  const uint8_t* in = buf;
  while (remaining > 0) {
    // Halved until the resampler's upper bound for the output fits. 100000 stereo frames from
    // 44100 to 48000 Hz would give about 108844, above 65536, so 50000 go in first.
    int piece = remaining;
    while (piece > 1 && ff::swr_get_out_samples(ost.Resampler.get(), piece) > capacity) piece /= 2;
    uint8_t* out[1] = {Sound.AudioBuffer.data()};
    const uint8_t* source[1] = {in};
    const int produced = ff::swr_convert(ost.Resampler.get(), out, capacity, source, piece);
    if (produced < 0) return {};
    in += static_cast<size_t>(piece) * frameIn;
    remaining -= piece;
    // Zero is normal here: the resampler may keep the first samples for its filter and deliver
    // them later.
    if (produced > 0) TESSIVANE_TRY(PushResampled(ost, Sound.AudioBuffer.data(), produced * frameOut));
  }
  return {};
}

// Drains what the resampler still holds, so it belongs after the stream's last block. The samples
// take the usual way through PushResampled, so the recording time and the limiter apply to them
// too.
TStatus TTranscodeRun::FlushResampler(TOutputStreamState& ost) {
  if (!ost.Resampler) return {};
  const int frameOut = 2 * run::Channels(ost.Encoder);
  std::vector<uint8_t>& buffer = Sound.AudioBuffer;
  if (buffer.size() < kAudioBufferBytes) buffer.resize(kAudioBufferBytes);
  const int capacity = static_cast<int>(kAudioBufferBytes) / frameOut;
  while (true) {
    uint8_t* out[1] = {buffer.data()};
    // A null input tells the resampler that no more sound follows; it then hands out its remainder
    // until it returns 0.
    const int produced = ff::swr_convert(ost.Resampler.get(), out, capacity, nullptr, 0);
    if (produced <= 0) return {};
    TESSIVANE_TRY(PushResampled(ost, buffer.data(), produced * frameOut));
  }
}

// Samples in the encoder's rate and layout (16-bit interleaved) on their way to the encoder.
TStatus TTranscodeRun::PushResampled(TOutputStreamState& ost, const uint8_t* data, int bytes) {
  AVCodecContext* enc = ost.Encoder;
  const int frameBytes = 2 * run::Channels(enc);
  if (bytes <= 0) return {};
  // No sample at or after the recording time goes to the encoder.
  if (Settings.t != std::numeric_limits<int64_t>::max()) {
    const int64_t limit = ff::av_rescale(Settings.t, enc->sample_rate, 1000000);
    // The position the next sample will get: those encoded plus those waiting in the fifo and the
    // limiter. Leaving out the waiting ones would let the output run past the limit.
    const int64_t queued = ost.SyncOpts + static_cast<int64_t>(ff::av_fifo_can_read(ost.Fifo.get()) / frameBytes) +
                           (ost.Limiter ? static_cast<int64_t>(ost.Limiter->HeldFrames()) : 0);
    const int64_t allowed = limit - queued;
    if (allowed <= 0) return {};
    // Cuts to whole frames. With a limit of 120000 and 119500 queued, a block of 1024 stereo
    // frames shrinks to 500, or 2000 bytes.
    bytes = static_cast<int>(std::min<int64_t>(bytes / frameBytes, allowed) * frameBytes);
  }
  if (ost.Limiter) {
    Sound.LimitedSamples.clear();
    ost.Limiter->Process(reinterpret_cast<const int16_t*>(data), static_cast<size_t>(bytes / frameBytes),
                         Sound.LimitedSamples);
    MeterWritten(ost, Sound.LimitedSamples);
    // The limiter may return fewer samples than it took, even none; QueueForEncoder accepts an
    // empty block.
    return QueueForEncoder(ost, reinterpret_cast<const uint8_t*>(Sound.LimitedSamples.data()),
                           static_cast<int>(Sound.LimitedSamples.size() * sizeof(int16_t)));
  }
  return QueueForEncoder(ost, data, bytes);
}

// Measures only the stream chosen for the loudness report, and after limiting, so the figures
// describe what goes on to the encoder.
void TTranscodeRun::MeterWritten(const TOutputStreamState& ost, const std::vector<int16_t>& samples) {
  if (&ost != Sound.LoudnessReportStream || !Sound.WrittenMeter) return;
  Sound.WrittenMeter->Add(samples.data(), samples.size() / static_cast<size_t>(run::Channels(ost.Encoder)));
}

TStatus TTranscodeRun::QueueForEncoder(TOutputStreamState& ost, const uint8_t* data, int bytes) {
  AVCodecContext* enc = ost.Encoder;
  const int frameBytes = 2 * run::Channels(enc);
  if (bytes <= 0) return {};
  // No fixed frame size to fill here, so the block skips the fifo and is encoded at the length it
  // has.
  if (ost.WholeBlocks) return EncodeAudioBlock(ost, data, bytes / frameBytes);
  if (ff::av_fifo_write(ost.Fifo.get(), data, static_cast<size_t>(bytes)) < 0) return {};
  const size_t encoderFrameBytes = static_cast<size_t>(enc->frame_size) * frameBytes;
  // The data is in the fifo now, so the work buffer is free to take one frame at a time.
  std::vector<uint8_t>& frame = Sound.AudioBuffer;
  if (frame.size() < encoderFrameBytes) frame.resize(encoderFrameBytes);
  // A remainder shorter than one frame waits for the next call: of 3000 samples with a frame size
  // of 1024, two frames are encoded and 952 stay.
  while (ff::av_fifo_can_read(ost.Fifo.get()) >= encoderFrameBytes) {
    ff::av_fifo_read(ost.Fifo.get(), frame.data(), encoderFrameBytes);
    TESSIVANE_TRY(EncodeAudioBlock(ost, frame.data(), enc->frame_size));
  }
  return {};
}

// One frame of `sampleCount` samples (16-bit interleaved, the encoder's channels) to the encoder.
TStatus TTranscodeRun::EncodeAudioBlock(TOutputStreamState& ost, const uint8_t* samples, int sampleCount) {
  AVCodecContext* enc = ost.Encoder;
  if (sampleCount <= 0) return {};
  // A frame handed on to another stage leaves its place empty (no samples): a fresh one then, as
  // the writer may still hold the previous ones.
  AVFrame* frame = ost.EncoderFrame.get();
  // Between calls nb_samples holds the frame's capacity, which is why it can be compared with the
  // new count.
  if (!frame || frame->nb_samples < sampleCount) {
    FramePtr fresh(ff::av_frame_alloc());
    if (!fresh) return TStatus::Refused("av_mallocz fail");
    fresh->format = enc->sample_fmt;
    fresh->sample_rate = enc->sample_rate;
    ff::av_channel_layout_copy(&fresh->ch_layout, &enc->ch_layout);
    // Sized for a full encoder frame even if this block is shorter, so later full blocks can reuse
    // it.
    fresh->nb_samples = std::max(sampleCount, enc->frame_size);
    if (ff::av_frame_get_buffer(fresh.get(), 0) < 0) return TStatus::Refused("av_mallocz fail");
    ost.EncoderFrame = std::move(fresh);
    frame = ost.EncoderFrame.get();
  }
  // The encoder may still hold the previous frame's buffer.
  if (ff::av_frame_make_writable(frame) < 0) return TStatus::Refused("av_mallocz fail");

  const int channels = run::Channels(enc);
  if (enc->sample_fmt == AV_SAMPLE_FMT_S16) {
    std::memcpy(frame->data[0], samples, static_cast<size_t>(sampleCount) * 2 * channels);
  } else {
    if (!ost.ToEncoderFormat) {
      SwrContext* converter = nullptr;
      // Rate and layout are equal on both sides, so only the sample format changes and each call
      // gives as many samples as it takes.
      const int result = ff::swr_alloc_set_opts2(&converter, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                                 &enc->ch_layout, AV_SAMPLE_FMT_S16, enc->sample_rate, 0, nullptr);
      SwrContextPtr owner(converter);
      if (result < 0 || ff::swr_init(converter) < 0)
        return TStatus::Refused(RunFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels,
                                        enc->sample_rate, channels, enc->sample_rate));
      ost.ToEncoderFormat = std::move(owner);
    }
    const uint8_t* source[1] = {samples};
    if (ff::swr_convert(ost.ToEncoderFormat.get(), frame->extended_data, sampleCount, source, sampleCount) < 0)
      return TStatus::Refused("Audio encoding failed");
  }
  const int capacity = frame->nb_samples;
  frame->nb_samples = sampleCount;
  // Timestamps follow the output position; they never run backwards.
  int64_t pts = ost.SyncOpts;
  // SyncOpts can be set back from the input clock when async is 0. If the last block ended at
  // 48000 and SyncOpts is now 47950, this one still gets 48000.
  if (pts < ost.NextAudioPts) pts = ost.NextAudioPts;
  frame->pts = pts;
  ost.NextAudioPts = pts + sampleCount;
  ost.SyncOpts += sampleCount;
  const TResult<int64_t> submitted = SubmitFrame(ost, frame, "Audio encoding failed");
  // Restores the capacity for the check in the next call; a frame without a buffer was handed on
  // and must keep its count, so that a new one is allocated.
  if (frame->buf[0]) frame->nb_samples = capacity;  // kept (the serial run reuses it)
  return submitted.Status();
}

}  // namespace tessivane
