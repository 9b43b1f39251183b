// The second half of a run: the packet loop, per-packet processing (decode or copy), the drain of
// decoders and encoders, trailers and the last report.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

namespace {

// Rate emulation: data is passed on no earlier than its time after the stream's first data.
void PaceToWallClock(TInputStreamState& ist) {
  if (!ist.RateEmulation) return;
  if (ist.RateEmuFrames == 0) ist.RateEmuBase = ist.FramePts;
  const int64_t due = ist.FramePts - ist.RateEmuBase;
  const int64_t elapsed = ff::av_gettime() - ist.RateEmuStart;
  if (due - elapsed > 50000) std::this_thread::sleep_for(std::chrono::milliseconds((due - elapsed) / 1000));
  ++ist.RateEmuFrames;
}

// Little-endian unsigned integer of `bytes` bytes.
uint64_t ReadLE(const uint8_t* data, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[i];
  return value;
}

}  // namespace

double TTranscodeRun::OutputPosition(const TOutputStreamState& ost) const {
  return OutputPosition(ost, ost.SyncOpts, InputStreamTable[ost.SourceIndex]->Pts);
}

double TTranscodeRun::OutputPosition(const TOutputStreamState& ost, int64_t syncOpts, int64_t sourcePts) const {
  // A copied video stream keeps its source's time base, which is no frame duration (1/12800 in
  // MP4): it is measured by what the muxer has received, like the other copied streams.
  if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO && ost.EncodingNeeded)
    return static_cast<double>(syncOpts) * av_q2d(ost.Encoder->time_base);
  // Encoded audio: the samples handed to the encoder so far. The encoder's own delay would make
  // the written position lag and the loop read (and encode) past a time limit.
  if (ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO && ost.EncodingNeeded && ost.Encoder->sample_rate > 0)
    return static_cast<double>(syncOpts) / ost.Encoder->sample_rate;
  double position = ost.MuxEnd == kNoTimestamp ? 0.0 : static_cast<double>(ost.MuxEnd) * av_q2d(ost.Stream->time_base);
  // A copied stream whose source has passed the recording time takes no more packets.
  if (Settings.t != std::numeric_limits<int64_t>::max() && sourcePts >= Settings.t)
    position = std::max(position, static_cast<double>(Settings.t) / 1000000.0);
  return position;
}

TStatus TTranscodeRun::TranscodeLoop() {
  Progress.TimerStart = ff::av_gettime();
  if (!PipelineFits()) {
    TESSIVANE_TRY(ReadAndDecode());
    return EndRun();
  }
  // This thread reads and decodes; the later stages run beside it until FinishPipeline.
  StartPipeline();
  TStatus refusal;
  std::exception_ptr thrown;
  try {
    refusal = ReadAndDecode();
  } catch (...) {
    thrown = std::current_exception();
  }
  TESSIVANE_TRY(FinishPipeline(std::move(refusal), thrown));
  return EndRun();
}

TStatus TTranscodeRun::ReadAndDecode() {
  int64_t lastReportTime = Progress.TimerStart;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) return TStatus::Refused("av_mallocz fail");

  while (!Engine.StopRequested()) {
    Engine.PausePoint();
    if (Engine.StopRequested()) break;

    double inputMinimum = 1e100;
    double outputMinimum = 1e100;
    int chosenFile = -1;
    // What the chooser sees of the outputs comes from the schedule: a pipelined run has one input
    // file to choose, or chooses by input clock (`isync`), and no limit on output positions or
    // frame counts (PipelineFits), so the later stages' counters, which it does not read there,
    // cannot change the choice.
    for (const auto& ostPtr : OutputStreamTable) {
      const TOutputStreamState& ost = *ostPtr;
      const TInputStreamState& ist = *InputStreamTable[ost.SourceIndex];
      const double outputPosition = Schedule->ChooserPosition(ost);
      const double inputPosition = static_cast<double>(ist.Pts);
      if (!InputFileTable[ist.FileIndex].EofReached) {
        if (inputPosition < inputMinimum) {
          inputMinimum = inputPosition;
          if (Settings.isync) chosenFile = ist.FileIndex;
        }
        if (outputPosition < outputMinimum) {
          outputMinimum = outputPosition;
          if (!Settings.isync) chosenFile = ist.FileIndex;
        }
      }
      if (Schedule->FrameLimitReached(ost)) {
        chosenFile = -1;
        break;
      }
    }
    if (chosenFile < 0) break;
    if (outputMinimum >= static_cast<double>(Settings.t) / 1000000.0) break;
    if (Settings.fs != 0 && Files.OutputFileCount > 0 && Files.OutputFiles[0]->pb &&
        ff::avio_seek(Files.OutputFiles[0]->pb, 0, SEEK_CUR) > static_cast<int64_t>(Settings.fs))
      break;

    AVFormatContext* ic = Files.InputFiles[chosenFile].get();
    if (ff::av_read_frame(ic, packet.get()) < 0) {
      InputFileTable[chosenFile].EofReached = 1;
      if (Settings.shortest) break;
      continue;
    }
    TInputFileState& file = InputFileTable[chosenFile];
    if (Settings.dump && packet->stream_index < static_cast<int>(ic->nb_streams))
      ff::av_pkt_dump_log2(nullptr, AV_LOG_INFO, packet.get(), Settings.hex, ic->streams[packet->stream_index]);

    if (packet->stream_index >= file.StreamCount ||
        InputStreamTable[file.FirstStream + packet->stream_index]->Discard) {
      ff::av_packet_unref(packet.get());
    } else {
      const int index = file.FirstStream + packet->stream_index;
      TInputStreamState& ist = *InputStreamTable[index];
      const AVRational timeBase = ist.Stream->time_base;

      // Offset, scale and discontinuity correction of the packet's timestamps.
      const int64_t offset = ff::av_rescale_q(file.TsOffset, kMicroseconds, timeBase);
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
      const double scale = packet->stream_index < kMaxStreams ? Settings.InputTsScales[chosenFile][packet->stream_index] : 0;
      if (scale != 0.0) {
        if (packet->pts != AV_NOPTS_VALUE) packet->pts = run::RoundEven(static_cast<double>(packet->pts) * scale);
        if (packet->dts != AV_NOPTS_VALUE) packet->dts = run::RoundEven(static_cast<double>(packet->dts) * scale);
      }
      if (packet->dts != AV_NOPTS_VALUE && ist.NextPts != kNoTimestamp) {
        const int64_t packetTime = ff::av_rescale_q(packet->dts, timeBase, kMicroseconds);
        const int64_t delta = packetTime - ist.NextPts;
        if ((std::fabs(static_cast<double>(delta)) > Settings.dts_delta_threshold * 1000000.0 || packetTime + 1 < ist.Pts) &&
            !Settings.copyts) {
          file.TsOffset -= delta;
          if (Settings.v > 2 && Engine.LogConnected())
            Engine.DoLog(kLogInfo, RunFormat("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                                      static_cast<long long>(file.TsOffset)));
          const int64_t shift = ff::av_rescale_q(delta, kMicroseconds, timeBase);
          packet->dts -= shift;
          if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        }
      }

      const TResult<int> result = ProcessInputPacket(ist, index, packet.get());
      ff::av_packet_unref(packet.get());
      if (!result) return result.Status();
      if (*result < 0) {
        if (Settings.v >= 0 && Engine.LogConnected())
          Engine.DoLog(kLogInfo, RunFormat("Error while decoding stream #%d.%d", ist.FileIndex, ist.StreamIndex));
        continue;
      }
    }

    const int64_t now = ff::av_gettime();
    if (now - lastReportTime > Engine.ProgressIntervalUs()) {
      lastReportTime = now;
      TESSIVANE_TRY(Schedule->Report());
    }
  }

  // Drain every decoder (and the encoders it feeds), also after a stop request.
  for (size_t i = 0; i < InputStreamTable.size(); ++i)
    if (InputStreamTable[i]->DecodingNeeded)
      TESSIVANE_TRY(ProcessInputPacket(*InputStreamTable[i], static_cast<int>(i), nullptr).Status());
  return {};
}

TStatus TTranscodeRun::EndRun() {
  // What the limiter of the reported stream did, now that it has seen the whole sound.
  if (const TOutputStreamState* reported = Sound.LoudnessReportStream;
      Result.Loudness.Measured && reported && reported->Limiter)
    Result.Loudness.MaxLimiterReductionDb = reported->Limiter->MaxReductionDb();
  // Whether what was written reached the target (moved by the volume, which changes the result
  // on purpose): a miss is said, with its reason.
  if (Result.Loudness.Measured && Sound.WrittenMeter) {
    using TShortfall = TLoudnessReport::TShortfall;
    const double written = Sound.WrittenMeter->IntegratedLoudness();
    Result.Loudness.OutputLoudness = written;
    Result.Loudness.Reached = std::isfinite(Result.Loudness.InputLoudness) && std::isfinite(written) &&
                             std::abs(written - Sound.WrittenAim) <= TLoudnessReport::kReachedTolerance;
    const TShortfall foreseen = Sound.ForeseenShortfall;
    Result.Loudness.Shortfall = Result.Loudness.Reached            ? TShortfall::None
                               : foreseen != TShortfall::None ? foreseen
                                                              : TShortfall::Ceiling;
    if (!Result.Loudness.Reached && Engine.LogConnected())
      Engine.DoLog(kLogInfo, std::isfinite(Result.Loudness.InputLoudness)
                          ? RunFormat("Loudness: the target %.1f LUFS is not reached: %.1f LUFS",
                                      Result.Loudness.TargetLoudness, written)
                          : RunFormat("Loudness: too little sound to measure (%.2f s of audio): the target %.1f LUFS is "
                                      "not reached",
                                      Result.Loudness.MeasuredSeconds, Result.Loudness.TargetLoudness));
  }

  for (int k = 0; k < Files.OutputFileCount; ++k) {
    const int result = ff::av_write_trailer(Files.OutputFiles[k].get());
    if (result < 0) return TStatus::Refused(OpenErrorText("av_write_trailer()", result) + Engine.WriteFailureCause(k, result));
  }
  ReportProgress(true, Counters());
  CloseRunCodecs();
  Result.Finished = !Engine.StopRequested();
  return {};
}

TResult<int> TTranscodeRun::ProcessInputPacket(TInputStreamState& ist, int index, AVPacket* packet) {
  if (ist.NextPts == kNoTimestamp) ist.NextPts = ist.Pts;
  if (packet && packet->dts != AV_NOPTS_VALUE)
    ist.NextPts = ist.Pts = ff::av_rescale_q(packet->dts, ist.Stream->time_base, kMicroseconds);

  int result = 0;
  if (ist.DecodingNeeded) {
    const TResult<int> decoded = DecodePacket(ist, index, packet);
    if (!decoded) return decoded.Status();
    result = *decoded;
  } else if (packet) {
    // Stream copy source: the clock advances by one packet.
    ist.Pts = ist.NextPts;
    const AVCodecParameters* par = ist.Stream->codecpar;
    int64_t duration = 0;
    if (packet->duration > 0) {
      duration = ff::av_rescale_q(packet->duration, ist.Stream->time_base, kMicroseconds);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0) {
      duration = 1000000LL * par->frame_size / par->sample_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && ist.Stream->avg_frame_rate.num > 0) {
      duration = ff::av_rescale_q(1, av_inv_q(ist.Stream->avg_frame_rate), kMicroseconds);
    }
    ist.NextPts += duration;
    ist.FramePts =
        packet->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(packet->pts, ist.Stream->time_base, kMicroseconds) : ist.Pts;
    PaceToWallClock(ist);
  }
  // Copied outputs take the packet as it came, also when a stream beside them decodes it.
  if (packet && (Settings.ss == 0 || ist.Pts >= Settings.ss)) TESSIVANE_TRY(CopyPacketToOutputs(ist, index, packet));
  if (result < 0 && packet) return -1;

  if (!packet) TESSIVANE_TRY(Schedule->SourceEnd(ist, index));
  return 0;
}

// The one place that talks to a decoder: sends the packet (none: the end of the stream) and hands
// every frame it gives back to the outputs.
TResult<int> TTranscodeRun::DecodePacket(TInputStreamState& ist, int index, const AVPacket* packet) {
  AVCodecContext* dec = ist.Decoder;
  if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    TESSIVANE_TRY(HandleDecodedSubtitle(ist, index, packet));
    return 0;
  }
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO && dec->codec_type != AVMEDIA_TYPE_VIDEO) return -1;
  int status = ff::avcodec_send_packet(dec, packet);
  if (status == AVERROR_EOF) status = 0;  // drained before
  if (status < 0 && status != AVERROR(EAGAIN)) {
    // The decoder refused the packet; frames it still holds come out on the next packet.
    return status;
  }
  AVFrame* frame = ist.Frame.get();
  int failure = 0;
  while (true) {
    const int result = ff::avcodec_receive_frame(dec, frame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
    if (result < 0) {
      failure = result;
      if (!packet) continue;  // keep draining what the decoder still holds
      break;
    }
    TESSIVANE_TRY(dec->codec_type == AVMEDIA_TYPE_AUDIO ? HandleDecodedAudio(ist, index, frame)
                                                        : HandleDecodedVideo(ist, index, frame));
    ff::av_frame_unref(frame);
  }
  return failure;
}

TStatus TTranscodeRun::HandleDecodedVideo(TInputStreamState& ist, int index, AVFrame* frame) {
  const int64_t best = frame->best_effort_timestamp;
  ist.Pts = ist.NextPts;
  ist.FramePts = best != AV_NOPTS_VALUE ? ff::av_rescale_q(best, ist.Stream->time_base, kMicroseconds) : ist.Pts;
  int64_t duration = 0;
  if (frame->pkt_duration > 0)
    duration = ff::av_rescale_q(frame->pkt_duration, ist.Stream->time_base, kMicroseconds);
  else if (ist.Decoder->framerate.num > 0 && ist.Decoder->framerate.den > 0)
    duration = ff::av_rescale_q(1, av_inv_q(ist.Decoder->framerate), kMicroseconds);
  else if (ist.Stream->avg_frame_rate.num > 0 && ist.Stream->avg_frame_rate.den > 0)
    duration = ff::av_rescale_q(1, av_inv_q(ist.Stream->avg_frame_rate), kMicroseconds);
  ist.NextPts += duration;
  ist.Quality = static_cast<float>(frame->quality);

  PaceToWallClock(ist);

  // Pictures before the start (decoded from the key frame before a seek) pass the picture step
  // but are not output.
  const bool outputs = !(Settings.ss != 0 && ist.FramePts < Settings.ss) && !(!Settings.copyts && ist.FramePts < 0);
  return Schedule->Picture(ist, index, frame, outputs);
}

TStatus TTranscodeRun::PictureStep(TInputStreamState& ist, int index, AVFrame* frame, bool outputs) {
  PrepareDecodedPicture(ist, frame);
  if (!outputs) return {};
  for (auto& ost : OutputStreamTable) {
    if (ost->SourceIndex != index || !ost->EncodingNeeded) continue;
    const TResult<int> size = OutputVideoFrame(*ost, ist, frame);
    if (!size) return size.Status();
    if (!Settings.vstats_file.empty() && *size != 0) TESSIVANE_TRY(WriteVideoStats(*ost, *size));
  }
  return {};
}

TStatus TTranscodeRun::HandleDecodedAudio(TInputStreamState& ist, int index, AVFrame* frame) {
  const int rate = frame->sample_rate > 0 ? frame->sample_rate : ist.Decoder->sample_rate;
  const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : run::Channels(ist.Decoder);
  // Rates and layouts no resampler can be built for (a damaged header) are not output; an
  // absurd rate would make the resampler's filter bank take gigabytes.
  if (rate <= 0 || rate > kMaxSampleRate || channels <= 0 || channels > kMaxChannels || frame->nb_samples <= 0)
    return {};

  const int64_t best = frame->best_effort_timestamp;
  ist.Pts = best != AV_NOPTS_VALUE ? ff::av_rescale_q(best, ist.Stream->time_base, kMicroseconds) : ist.NextPts;
  ist.FramePts = ist.Pts;
  ist.NextPts = ist.Pts + static_cast<int64_t>(frame->nb_samples) * 1000000 / rate;

  // Working samples: signed 16-bit interleaved at the decoder's rate and layout.
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  const size_t bytes = static_cast<size_t>(frame->nb_samples) * 2 * channels;
  if (Decode.SampleBuffer.size() < bytes) Decode.SampleBuffer.resize(std::max<size_t>(bytes, 192000));
  if (format == AV_SAMPLE_FMT_S16) {
    std::memcpy(Decode.SampleBuffer.data(), frame->data[0], bytes);
  } else {
    if (!ist.ToWorkSamples || ist.ToWorkFormat != format || ist.ToWorkRate != rate || ist.ToWorkChannels != channels) {
      AVChannelLayout layout{};
      if (frame->ch_layout.nb_channels == channels && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        ff::av_channel_layout_copy(&layout, &frame->ch_layout);
      else
        ff::av_channel_layout_default(&layout, channels);
      SwrContext* converter = nullptr;
      const int result =
          ff::swr_alloc_set_opts2(&converter, &layout, AV_SAMPLE_FMT_S16, rate, &layout, format, rate, 0, nullptr);
      ff::av_channel_layout_uninit(&layout);
      SwrContextPtr owner(converter);
      if (result < 0 || ff::swr_init(converter) < 0)
        return TStatus::Refused(
            RunFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate, channels, rate));
      ist.ToWorkSamples = std::move(owner);
      ist.ToWorkFormat = format;
      ist.ToWorkRate = rate;
      ist.ToWorkChannels = channels;
    }
    uint8_t* out[1] = {Decode.SampleBuffer.data()};
    const int converted = ff::swr_convert(ist.ToWorkSamples.get(), out, frame->nb_samples,
                                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0) return {};
  }
  int size = static_cast<int>(bytes);

  PaceToWallClock(ist);

  if (Settings.ss != 0 && ist.Pts < Settings.ss) return {};
  // Samples before the start (a seek lands early) are cut off.
  uint8_t* samples = Decode.SampleBuffer.data();
  if (!Settings.copyts && ist.Pts < 0) {
    const int64_t skip = ff::av_rescale(-ist.Pts, rate, 1000000);
    if (skip >= frame->nb_samples) return {};
    samples += skip * 2 * channels;
    size -= static_cast<int>(skip * 2 * channels);
    ist.Pts = ist.FramePts = 0;
  }
  ist.ToWorkRate = rate;
  ist.ToWorkChannels = channels;
  return Schedule->Sound(ist, index, samples, size);
}

TStatus TTranscodeRun::SoundStep(TInputStreamState& ist, int index, uint8_t* samples, int size) {
  // Volume, on the 16-bit working samples: round towards minus infinity, then clip. With loudness
  // normalisation the volume is part of the limiter's gain instead, so it cannot clip.
  if (Settings.vol != 256 && !Settings.loudness) {
    int16_t* values = reinterpret_cast<int16_t*>(samples);
    for (int i = 0; i < size / 2; ++i) {
      int value = (values[i] * Settings.vol + 128) >> 8;
      values[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
    }
  }
  for (auto& ost : OutputStreamTable) {
    if (ost->SourceIndex != index || !ost->EncodingNeeded) continue;
    TESSIVANE_TRY(OutputAudioSamples(*ost, ist, samples, size));
  }
  return {};
}

TStatus TTranscodeRun::CopyPacketToOutputs(TInputStreamState& ist, int index, const AVPacket* packet) {
  PacketPtr out = PacketPtr::Alloc();
  if (!out) return TStatus::Refused("av_mallocz fail");
  for (auto& ostPtr : OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    if (ost.SourceIndex != index || ost.EncodingNeeded) continue;
    // A copied stream starts at its first key frame.
    if (ost.FrameNumber == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) continue;
    if (Settings.t != std::numeric_limits<int64_t>::max() && ist.Pts >= Settings.t) continue;
    if (ff::av_packet_ref(out.get(), packet) < 0) return TStatus::Refused("av_mallocz fail");
    const int kind = ist.Stream->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_VIDEO) ++ost.SyncOpts;
    const AVRational in = ist.Stream->time_base;
    const AVRational outBase = ost.Stream->time_base;
    out->stream_index = ost.StreamIndex;
    out->pts = packet->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(packet->pts, in, outBase) : AV_NOPTS_VALUE;
    out->dts = packet->dts != AV_NOPTS_VALUE ? ff::av_rescale_q(packet->dts, in, outBase)
                                             : ff::av_rescale_q(ist.Pts, kMicroseconds, outBase);
    out->duration = ff::av_rescale_q(packet->duration, in, outBase);
    out->flags = packet->flags;
    out->pos = -1;
    ++ost.FrameNumber;
    // The writing step counts its bytes (WriteCopiedPacket), whichever thread it runs on.
    TESSIVANE_TRY(Schedule->CopiedPacket(ost, kind, out.get()));
  }
  return {};
}

TStatus TTranscodeRun::WriteCopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) {
  if (kind == AVMEDIA_TYPE_AUDIO)
    Write.AudioSize += packet->size;
  else if (kind == AVMEDIA_TYPE_VIDEO)
    Write.VideoSize += packet->size;
  return WritePacket(ost, packet);
}

TStatus TTranscodeRun::FlushEncoder(TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  // The resampler's filter still holds the last samples of the sound.
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) TESSIVANE_TRY(FlushResampler(ost));
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && ost.Limiter) {
    // What the limiter still holds is the end of the audio.
    Sound.LimitedSamples.clear();
    ost.Limiter->Flush(Sound.LimitedSamples);
    MeterWritten(ost, Sound.LimitedSamples);
    TESSIVANE_TRY(QueueForEncoder(ost, reinterpret_cast<const uint8_t*>(Sound.LimitedSamples.data()),
                                  static_cast<int>(Sound.LimitedSamples.size() * sizeof(int16_t))));
  }
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    // The samples short of a whole frame: a short last frame where the encoder allows one.
    const size_t waiting = ost.Fifo ? ff::av_fifo_can_read(ost.Fifo.get()) : 0;
    const int frameBytes = 2 * run::Channels(enc);
    if (waiting >= static_cast<size_t>(frameBytes)) {
      // An encoder without short frames gets the tail padded with silence to a whole frame, so
      // the last samples are not lost.
      const size_t whole = (ost.SmallLastFrame || ost.WholeBlocks || enc->frame_size <= 1)
                               ? waiting
                               : static_cast<size_t>(enc->frame_size) * frameBytes;
      if (Sound.AudioBuffer.size() < whole) Sound.AudioBuffer.resize(whole);
      std::fill(Sound.AudioBuffer.begin(), Sound.AudioBuffer.begin() + static_cast<ptrdiff_t>(whole), 0);
      ff::av_fifo_read(ost.Fifo.get(), Sound.AudioBuffer.data(), waiting);
      TESSIVANE_TRY(EncodeAudioBlock(ost, Sound.AudioBuffer.data(), static_cast<int>(whole / frameBytes)));
    }
  } else if (enc->codec_type != AVMEDIA_TYPE_VIDEO) {
    return {};
  } else {
    TESSIVANE_TRY(HoldLastPicture(ost));
  }
  return Schedule->EncoderEnd(ost);
}

TStatus TTranscodeRun::DrainEncoder(TOutputStreamState& ost, TEncodedBatch* encoded) {
  int64_t bytes = 0;
  const TResult<int> drained =
      encoded ? WriteEncodedBatch(ost, *encoded, &bytes) : EncodeAndWrite(ost, nullptr, &bytes);
  if (!drained) return drained.Status();
  const int result = *drained;
  if (result < 0 && result != AVERROR_EOF && ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
    return TStatus::Refused("Video encoding failed");
  return {};
}

TResult<int> TTranscodeRun::EncodeFrame(TOutputStreamState& ost, const AVFrame* frame,
                                        const std::function<TStatus(AVPacket*)>& take) {
  AVCodecContext* enc = ost.Encoder;
  int status = ff::avcodec_send_frame(enc, frame);
  if (ost.AffinityChecksLeft > 0) {
    --ost.AffinityChecksLeft;
    KeepThreadsWithin(RunCores);
  }
  if (status < 0) return (!frame && status == AVERROR_EOF) ? 0 : status;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) return AVERROR(ENOMEM);
  while (true) {
    status = ff::avcodec_receive_packet(enc, packet.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
    if (status < 0) return status;
    if (ost.LogFile && enc->stats_out && enc->stats_out[0]) std::fputs(enc->stats_out, ost.LogFile.get());
    packet->stream_index = ost.StreamIndex;
    ff::av_packet_rescale_ts(packet.get(), enc->time_base, ost.Stream->time_base);
    TESSIVANE_TRY(take(packet.get()));
    ff::av_packet_unref(packet.get());
  }
  return 0;
}

TStatus TTranscodeRun::WriteEncoded(TOutputStreamState& ost, AVPacket* packet, int64_t* bytes) {
  const int size = packet->size;
  *bytes += size;
  if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    Write.VideoSize += size;
    size_t statsSize = 0;
    const uint8_t* stats = ff::av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &statsSize);
    if (stats && statsSize >= 6) {
      ost.LastQuality = static_cast<int>(ReadLE(stats, 4));
      ost.LastPictType = stats[4];
      const int errors = stats[5];
      ost.HasLastError = errors >= 3 && statsSize >= 8 + 8 * 3u;
      for (int j = 0; j < 3 && ost.HasLastError; ++j)
        ost.LastError[j] = static_cast<int64_t>(ReadLE(stats + 8 + 8 * j, 8));
    }
  } else if (ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
    Write.AudioSize += size;
  }
  return WritePacket(ost, packet);
}

TResult<int> TTranscodeRun::EncodeAndWrite(TOutputStreamState& ost, const AVFrame* frame, int64_t* bytes) {
  *bytes = 0;
  return EncodeFrame(ost, frame, [&](AVPacket* packet) { return WriteEncoded(ost, packet, bytes); });
}

// ---- the serial schedule: every step calls the next in place, on the run's thread.

TStatus TTranscodeRun::TSerialSchedule::Picture(TInputStreamState& ist, int index, AVFrame* picture, bool outputs) {
  return Run.PictureStep(ist, index, picture, outputs);
}

TStatus TTranscodeRun::TSerialSchedule::Sound(TInputStreamState& ist, int index, uint8_t* samples, int size) {
  return Run.SoundStep(ist, index, samples, size);
}

TStatus TTranscodeRun::TSerialSchedule::SourceEnd(TInputStreamState&, int index) { return Run.FlushOutputsOf(index); }

TStatus TTranscodeRun::TSerialSchedule::CopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) {
  TESSIVANE_TRY(Run.WriteCopiedPacket(ost, kind, packet));
  ff::av_packet_unref(packet);
  return {};
}

TStatus TTranscodeRun::TSerialSchedule::Subtitle(TOutputStreamState& ost, TInputStreamState& ist, int,
                                                 const SubtitlePtr& subtitle, int64_t pts) {
  return Run.OutputSubtitle(ost, ist, subtitle.get(), pts);
}

TStatus TTranscodeRun::TSerialSchedule::Report() {
  Run.ReportProgress(false, Run.Counters());
  return {};
}

TResult<int64_t> TTranscodeRun::TSerialSchedule::Frame(TOutputStreamState& ost, AVFrame* frame, const char* failure) {
  int64_t bytes = 0;
  const TResult<int> result = Run.EncodeAndWrite(ost, frame, &bytes);
  if (!result) return result.Status();
  if (*result < 0) return TStatus::Refused(failure);
  return bytes;
}

TStatus TTranscodeRun::TSerialSchedule::EncoderEnd(TOutputStreamState& ost) { return Run.DrainEncoder(ost); }

double TTranscodeRun::TSerialSchedule::ChooserPosition(const TOutputStreamState& ost) const {
  return Run.OutputPosition(ost);
}

bool TTranscodeRun::TSerialSchedule::FrameLimitReached(const TOutputStreamState& ost) const {
  const int kind = ost.Encoder->codec_type;
  return kind >= 0 && kind < kFramesSubtitle && ost.FrameNumber >= Run.Settings.MaxFrames[kind];
}

const TInputStreamState& TTranscodeRun::TSerialSchedule::SyncSource(const TOutputStreamState& ost) const {
  return *Run.InputStreamTable[ost.SyncIndex];
}

bool TTranscodeRun::TSerialSchedule::StopSeen() const { return Run.Engine.StopRequested(); }

}  // namespace tessivane
