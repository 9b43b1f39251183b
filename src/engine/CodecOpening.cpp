// Opening and closing the codecs of a run: the encoders with their defaults and thread counts,
// the decoders, and what a failed run leaves open.
#include <cstring>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "engine/EncoderOptions.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

namespace {

// Stream contexts are made with the libraries' generic defaults. Some encoders (libx264) ship
// their own defaults and refuse the generic ones; every field still at its generic value takes
// the encoder's own default instead, so explicit settings stay as they are.
void ApplyEncoderDefaults(AVCodecContext* enc, const AVCodec* codec) {
  CodecContextPtr own(ff::avcodec_alloc_context3(codec));
  CodecContextPtr generic(ff::avcodec_alloc_context3(nullptr));
  if (!own || !generic) return;
#define TAKE_DEFAULT(field) \
  if (enc->field == generic->field) enc->field = own->field
  TAKE_DEFAULT(gop_size);
  TAKE_DEFAULT(keyint_min);
  TAKE_DEFAULT(qmin);
  TAKE_DEFAULT(qmax);
  TAKE_DEFAULT(max_qdiff);
  TAKE_DEFAULT(qcompress);
  TAKE_DEFAULT(qblur);
  TAKE_DEFAULT(i_quant_factor);
  TAKE_DEFAULT(b_quant_factor);
  TAKE_DEFAULT(me_range);
  TAKE_DEFAULT(me_cmp);
  TAKE_DEFAULT(me_subpel_quality);
  TAKE_DEFAULT(refs);
  TAKE_DEFAULT(trellis);
  TAKE_DEFAULT(bit_rate_tolerance);
  TAKE_DEFAULT(flags);
  TAKE_DEFAULT(flags2);
#undef TAKE_DEFAULT
}

}  // namespace

TStatus TTranscodeRun::OpenEncodersAndDecoders() {
  CodecThreads = PlanCodecThreads();
  CPU_ZERO(&RunCores);
  if (sched_getaffinity(0, sizeof RunCores, &RunCores) != 0) CPU_ZERO(&RunCores);
  // The task's owner shows them while the run goes on (as it reads the phase).
  Engine.RunCodecThreads = CodecThreads;
  for (auto& ostPtr : OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    if (!ost.EncodingNeeded) continue;
    AVCodecContext* enc = ost.Encoder;
    const TOutputStreamSetup* setup = Files.OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
    const AVCodec* codec = setup->Encoder ? setup->Encoder : ff::avcodec_find_encoder(enc->codec_id);
    if (!codec)
      return TStatus::Refused(RunFormat("Unsupported codec for output stream #%d.%d", ost.FileIndex, ost.StreamIndex));

    ApplyEncoderDefaults(enc, codec);
    // What the 5.1 encoders insist on and the stream setup may have left open.
    if (ost.File->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The formats, rates, layouts and sizes are the stream's as its creation chose them for
    // this encoder (EncoderChoice.cpp).
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AVRational{1, 25};
      // Encoders divide by their time base (Xvid at 1/65535 fps ends the process with SIGFPE);
      // a rate above the sane range is left to the encoder, which refuses what it cannot take.
      if (av_q2d(enc->time_base) > 1.0 / kMinFrameRate)
        return TStatus::Refused(RunFormat("Output stream #%d.%d cannot be encoded: frame rate %d/%d is out of range",
                                          ost.FileIndex, ost.StreamIndex, enc->time_base.den, enc->time_base.num));
      if (enc->framerate.num <= 0) enc->framerate = av_inv_q(enc->time_base);
    }

    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      // A text subtitle encoder writes in the styles its source decoder declares: that decoder is
      // opened first so that its header can be handed over.
      TInputStreamState& source = *InputStreamTable[ost.SourceIndex];
      if (!ff::avcodec_is_open(source.Decoder)) TESSIVANE_TRY(OpenDecoder(source));
      const AVCodecContext* dec = source.Decoder;
      if (dec->subtitle_header && dec->subtitle_header_size > 0 && !enc->subtitle_header) {
        enc->subtitle_header = static_cast<uint8_t*>(ff::av_mallocz(dec->subtitle_header_size + 1));
        if (!enc->subtitle_header) return TStatus::Refused("av_mallocz fail");
        std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
        enc->subtitle_header_size = dec->subtitle_header_size;
      }
      if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AVRational{1, 1000};
    }
    AVDictionary* threadOptions = nullptr;
    if (Settings.threads == kAutoThreads) ApplyCodecThreads(enc, codec, CodecThreads.Encoder, -1, &threadOptions);
    AddPrivateOptions(Settings.PrivateOptions, codec->priv_class, &threadOptions);
    // After the job's own options: its speed preset bounds the look-ahead, its own one stands.
    if (Settings.threads == kAutoThreads) AddX264Lookahead(codec, CodecThreads.Lookahead, &threadOptions);
    // x265 and SVT-AV1 take their thread limits only through their params, beside the job's own.
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
      AddEncoderThreadOptions(codec, Settings.threads == kAutoThreads ? CodecThreads.Encoder : Settings.threads,
                              &threadOptions);
    // An HDR output's mastering display and light levels in the bitstream: x265 and SVT-AV1 take
    // them only through their params (their wrappers read no side data).
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && ost.Hdr == THdrHandling::Kept) {
      const bool x265 = std::strcmp(codec->name, "libx265") == 0, svt = std::strcmp(codec->name, "libsvtav1") == 0;
      const std::string added = x265 ? X265HdrParams(ost.HdrMetadata)
                                : svt ? SvtAv1HdrParams(ost.HdrMetadata, ost.OutputColour)
                                      : std::string();
      if (!added.empty()) {
        const char* option = x265 ? "x265-params" : "svtav1-params";
        const AVDictionaryEntry* own = ff::av_dict_get(threadOptions, option, nullptr, 0);
        const std::string merged = MergeCodecParams(own ? own->value : "", added);
        ff::av_dict_set(&threadOptions, option, merged.c_str(), 0);
      }
    }
    int result;
    Engine.LastLibraryError.clear();
    {
      std::lock_guard<std::mutex> lock(CodecLock());
      result = ff::avcodec_open2(enc, codec, &threadOptions);
      if (result >= 0) Files.OpenEncoders.insert(Files.OpenEncoders.begin(), enc);
    }
    ff::av_dict_free(&threadOptions);
    if (result >= 0 && std::strcmp(codec->name, "libx265") == 0) {
      KeepThreadsWithin(RunCores);
      ost.AffinityChecksLeft = kX265AffinityChecks;
    }
    if (result < 0)
      return TStatus::Refused(RunFormat("Error while opening codec for output stream #%d.%d - maybe incorrect "
                                        "parameters such as bit_rate, rate, width or height",
                                        ost.FileIndex, ost.StreamIndex) +
                              Engine.LibraryCause());
    Write.ExtraSize += enc->extradata_size;
    ff::avcodec_parameters_from_context(ost.Stream->codecpar, enc);
    // What the encoder declares about its stream (the rate-control buffer and bit-rate limits
    // above all) goes to the stream too: the MPEG muxers size their buffers from it.
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
      const AVPacketSideData& sd = enc->coded_side_data[i];
      uint8_t* dst = ff::av_stream_new_side_data(ost.Stream, sd.type, sd.size);
      if (!dst) return TStatus::Refused("av_mallocz fail");
      std::memcpy(dst, sd.data, sd.size);
    }
    ost.Stream->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      ost.Stream->avg_frame_rate = av_inv_q(enc->time_base);
      ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      ost.WholeBlocks = enc->frame_size <= 1 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      ost.SmallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    }
  }

  for (auto& istPtr : InputStreamTable) {
    TInputStreamState& ist = *istPtr;
    if (ist.DecodingNeeded && !ff::avcodec_is_open(ist.Decoder)) TESSIVANE_TRY(OpenDecoder(ist));
  }
  return {};
}

TStatus TTranscodeRun::OpenDecoder(TInputStreamState& ist) {
  AVCodecContext* dec = ist.Decoder;
  const AVCodec* codec = ff::avcodec_find_decoder(dec->codec_id);
  if (!codec)
    return TStatus::Refused(RunFormat("Unsupported codec (id=%d) for input stream #%d.%d",
                                      static_cast<int>(dec->codec_id), ist.FileIndex, ist.StreamIndex));
  dec->pkt_timebase = ist.Stream->time_base;
  // No decoded picture may be larger than a conversion takes (the decoder refuses the frame).
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO) dec->max_pixels = int64_t{kMaxPictureSide} * kMaxPictureSide;
  if (Settings.threads == kAutoThreads) ApplyCodecThreads(dec, codec, CodecThreads.Decoder, -1, nullptr);
  // A slide show is decoded on one thread: the frame threads of the MPEG-4 decoder give its
  // pictures the time of the picture before (one frame late is nothing at 25 fps, but 100 s at
  // 0.01 fps), and a few pictures a minute need no second thread.
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO && IsSlideShow(ist.Stream)) dec->thread_count = 1;
  // A picture larger than its codec's players take is mostly a damaged size field: the decoder
  // would conceal the missing macroblocks of the whole claimed area, a quarter of a second for
  // each 4095x3904 picture around 480x576 of real slices. Intact pictures need no concealment.
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO && BeyondPlayerLimit(dec->codec_id, dec->width, dec->height))
    dec->error_concealment = 0;
  int result;
  Engine.LastLibraryError.clear();
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    result = ff::avcodec_open2(dec, codec, nullptr);
    if (result >= 0) Files.OpenDecoders.insert(Files.OpenDecoders.begin(), dec);
  }
  if (result < 0)
    return TStatus::Refused(
        RunFormat("Error while opening codec for input stream #%d.%d", ist.FileIndex, ist.StreamIndex) +
        Engine.LibraryCause());
  ist.Frame.reset(ff::av_frame_alloc());
  if (!ist.Frame) return TStatus::Refused("av_mallocz fail");
  return {};
}

void TCustomFFmpeg::CloseOpenCodecs() {
  // Files.OpenEncoders/Files.OpenDecoders keep the most recent entry first.
  while (!Files.OpenEncoders.empty()) {
    AVCodecContext* context = Files.OpenEncoders.front();
    ff::av_freep(&context->stats_in);
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    Files.OpenEncoders.erase(Files.OpenEncoders.begin());
  }
  while (!Files.OpenDecoders.empty()) {
    AVCodecContext* context = Files.OpenDecoders.front();
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    Files.OpenDecoders.erase(Files.OpenDecoders.begin());
  }
}

void TTranscodeRun::CloseRunCodecs() {
  for (auto& ost : OutputStreamTable) {
    if (!ost->EncodingNeeded) continue;
    AVCodecContext* context = ost->Encoder;
    ff::av_freep(&context->stats_in);
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    std::erase(Files.OpenEncoders, context);
  }
  for (auto& ist : InputStreamTable) {
    if (!ist->DecodingNeeded) continue;
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(ist->Decoder);
    std::erase(Files.OpenDecoders, ist->Decoder);
  }
}

}  // namespace tessivane
