// Creating an output file and its video, audio and subtitle streams.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/StreamSetup.h"
#include "probe/AVProbe.h"
#include "probe/MediaChecks.h"
#include "probe/StreamFacts.h"

namespace tessivane {

// ---- calculations

AVRational StreamFrameRate(const AVStream* stream) {
  if (IsUsableFrameRate(stream->r_frame_rate)) return stream->r_frame_rate;
  if (IsUsableFrameRate(stream->avg_frame_rate)) return stream->avg_frame_rate;
  return AVRational{0, 1};
}

bool IsSlideShow(const AVStream* stream) {
  const AVRational rate = StreamFrameRate(stream);
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && av_q2d(rate) < kMinEncodedFrameRate;
}

AVRational SampleAspectForDisplay(double aspect, int width, int height) {
  if (width <= 0 || height <= 0) return AVRational{0, 1};
  const double d = aspect * height / width;
  int exponent = static_cast<int>(std::lrint(std::log2(std::fabs(d) + 1e-20)));
  if (exponent < 0) exponent = 0;
  if (exponent > 29) exponent = 29;
  const int64_t denominator = int64_t{1} << (29 - exponent);
  AVRational sar{0, 1};
  ff::av_reduce(&sar.num, &sar.den, static_cast<int64_t>(d * static_cast<double>(denominator) + 0.5), denominator, 255);
  return sar;
}

bool ParseRcOverride(const std::string& text, std::vector<RcOverride>& overrides) {
  overrides.clear();
  const char* p = text.c_str();
  while (p) {
    char* end = nullptr;
    const long start = std::strtol(p, &end, 10);
    if (end == p || *end != ',') return false;
    p = end + 1;
    const long last = std::strtol(p, &end, 10);
    if (end == p || *end != ',') return false;
    p = end + 1;
    const long q = std::strtol(p, &end, 10);
    RcOverride item{};
    item.start_frame = static_cast<int>(start);
    item.end_frame = static_cast<int>(last);
    if (q > 0) {
      item.qscale = static_cast<int>(q);
      item.quality_factor = 1.0f;
    } else {
      item.qscale = 0;
      item.quality_factor = static_cast<float>(-q) / 100.0f;
    }
    overrides.push_back(item);
    p = std::strchr(end, '/');
    if (p) ++p;
  }
  return true;
}

namespace {

// Language code of at most three characters into the stream's metadata.
void SetStreamLanguage(AVStream* st, const std::string& language) {
  if (language.empty()) return;
  ff::av_dict_set(&st->metadata, "language", language.substr(0, 3).c_str(), 0);
}

// Creates the stream last, after every check, so a refused stream leaves the file as it was.
TResult<AVStream*> AddStream(AVFormatContext* oc, const AVCodecContext* ctx) {
  if (oc->nb_streams >= static_cast<unsigned>(kMaxStreams))
    return TStatus::Refused(FormatText("Too many streams in one output file (at most %d)", kMaxStreams));
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (!st) return TStatus::Refused("Could not alloc stream");
  st->id = static_cast<int>(oc->nb_streams) - 1;
  st->time_base = ctx->time_base;
  st->sample_aspect_ratio = ctx->sample_aspect_ratio;
  ff::avcodec_parameters_from_context(st->codecpar, ctx);
  return st;
}

TResult<uint16_t*> LibraryMatrix(const std::array<uint16_t, 64>& table) {
  auto* matrix = static_cast<uint16_t*>(ff::av_malloc(sizeof(uint16_t) * 64));
  if (!matrix) return TStatus::Refused("Could not allocate quantiser matrix");
  std::memcpy(matrix, table.data(), sizeof(uint16_t) * 64);
  return matrix;
}

// The audio containers that carry a cover picture (mp3, flac, aiff) name PNG as their default video
// codec. That picture is no video of a conversion: without an explicit video codec they get none,
// rather than one PNG picture per input frame.
bool HasDefaultVideo(const AVOutputFormat* format) {
  if (format->video_codec == AV_CODEC_ID_NONE) return false;
  return !(format->video_codec == AV_CODEC_ID_PNG && format->audio_codec != AV_CODEC_ID_NONE);
}

bool WantsGlobalHeader(const AVFormatContext* oc) { return oc->oformat && (oc->oformat->flags & AVFMT_GLOBALHEADER); }

}  // namespace

std::string CreationTimeText(int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return text;
}

// ---- streams

void TCustomFFmpeg::NewVideoStream(AVFormatContext* oc, int fileIndex) {
  AddVideoStream(oc, fileIndex).RaiseIfRefused();
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* oc, int fileIndex) {
  AddAudioStream(oc, fileIndex).RaiseIfRefused();
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* oc, int fileIndex) {
  AddSubtitleStream(oc, fileIndex).RaiseIfRefused();
}

namespace {

// The start of each stream step: a context of the kind with its defaults, when the file has room.
TResult<TOutputStreamSetup> BeginStream(const AVFormatContext* oc, AVMediaType kind) {
  if (oc->nb_streams >= static_cast<unsigned>(kMaxStreams))
    return TStatus::Refused(FormatText("Too many streams in one output file (at most %d)", kMaxStreams));
  TOutputStreamSetup setup;
  setup.Codec = AllocCodecContextForKind(kind);
  if (!setup.Codec) return TStatus::Refused("Could not alloc stream");
  return setup;
}

}  // namespace

TStatus TCustomFFmpeg::JoinStream(AVFormatContext* oc, int fileIndex, TOutputStreamSetup& setup,
                                  std::string& pendingFilters, std::string* language) {
  const TResult<AVStream*> st = AddStream(oc, setup.Codec.get());
  if (!st) return st.Status();
  if (language) {
    SetStreamLanguage(*st, *language);
    language->clear();
  }
  setup.BitstreamFilters = std::move(pendingFilters);
  pendingFilters.clear();
  Files.OutputStreams[fileIndex][(*st)->index] = std::move(setup);
  return {};
}

TStatus TCustomFFmpeg::AddVideoStream(AVFormatContext* oc, int fileIndex) {
  // A refused stream takes its codec name with it.
  auto refuse = [this](const std::string& message) {
    VideoCodecName.clear();
    return TStatus::Refused(message);
  };
  TResult<TOutputStreamSetup> begun = BeginStream(oc, AVMEDIA_TYPE_VIDEO);
  if (!begun) return refuse(begun.Status().Message());
  TOutputStreamSetup setup = std::move(*begun);
  AVCodecContext* ctx = setup.Codec.get();
  AVCodecContext* options = Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  if (vtag) ctx->codec_tag = vtag;
  if ((vglobal & 1) || (vglobal == 0 && WantsGlobalHeader(oc))) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (options) options->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (vglobal & 2) {
    ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    if (options) options->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }

  if (VideoStreamCopy) {
    setup.StreamCopy = true;
    WarnLostTurn(oc);
  } else {
    const AVCodec* encoder = nullptr;
    if (!VideoCodecName.empty()) {
      const TResult<AVCodecID> id = CodecIdFor(VideoCodecName, AVMEDIA_TYPE_VIDEO, true);
      if (!id) return refuse(id.Status().Message());
      uint32_t tag = 0;
      encoder = FindEncoderByName(VideoCodecName, &tag);
      ctx->codec_id = *id;
      if (tag && !ctx->codec_tag) ctx->codec_tag = tag;
    } else {
      ctx->codec_id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO);
      encoder = ff::avcodec_find_encoder(ctx->codec_id);
    }
    setup.Encoder = encoder;

    ApplyContextOptions(ctx, options, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);

    // The rate, format and size are what the job asks for, or the source's, as the encoder
    // accepts them: a value the source merely happens to carry must not keep the encoder shut.
    const AVRational asked = r.num > 0 && r.den > 0 ? r : AVRational{25, 1};
    // The MPEG-1/2 encoders list the unofficial rates (Xing's 15 fps ...) too, which they refuse
    // at the normal compliance: they get the eight of the standard.
    static constexpr AVRational kMpegRates[] = {{24000, 1001}, {24, 1},       {25, 1}, {30000, 1001}, {30, 1},
                                                {50, 1},       {60000, 1001}, {60, 1}, {0, 0}};
    const AVRational* rates = encoder ? encoder->supported_framerates : nullptr;
    if (ctx->codec_id == AV_CODEC_ID_MPEG1VIDEO || ctx->codec_id == AV_CODEC_ID_MPEG2VIDEO) rates = kMpegRates;
    const AVRational rate = NegotiateFrameRate(asked, rates);
    if (av_cmp_q(rate, asked) != 0 && LogConnected())
      DoLog(kLogInfo, FormatText("Frame rate %d/%d is not one the %s encoder takes: %d/%d fps is used", asked.num,
                                 asked.den, encoder ? encoder->name : "video", rate.num, rate.den));
    ctx->time_base = av_inv_q(rate);
    ctx->framerate = rate;

    // A format the job names itself stays when the encoder takes it; the source's own format is
    // narrowed to what the devices play.
    const AVPixelFormat wanted = static_cast<AVPixelFormat>(pix_fmt);
    const AVPixelFormat* formats = encoder ? encoder->pix_fmts : nullptr;
    bool explicitFormat = pix_fmt != SourcePixFmt && wanted != AV_PIX_FMT_NONE;
    if (explicitFormat && formats) {
      explicitFormat = false;
      for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) explicitFormat |= (*p == wanted);
    }
    ctx->pix_fmt = explicitFormat ? wanted : NegotiatePixelFormat(wanted, formats);

    int width = FrameWidth + padright + padleft;
    int height = FrameHeight + padtop + padbottom;
    // A size the job leaves to the source (a damaged header may claim 4095x3904) is kept only
    // as far as the codec's players take it.
    if (!FrameSizeAsked && padleft + padright + padtop + padbottom == 0) {
      const TPictureLimit limit = PlayerPictureLimit(ctx->codec_id);
      FitPictureSize(limit, &width, &height);
      if ((width != FrameWidth || height != FrameHeight) && LogConnected())
        DoLog(kLogInfo, FormatText("Picture size %dx%d is larger than %s players take (%dx%d): %dx%d is used",
                                   FrameWidth, FrameHeight, ff::avcodec_get_name(ctx->codec_id), limit.LongSide,
                                   limit.ShortSide, width, height));
    }
    const int fittedW = width, fittedH = height;
    NegotiatePictureSize(ctx->codec_id, ctx->pix_fmt, &width, &height);
    if ((width != fittedW || height != fittedH) && LogConnected())
      DoLog(kLogInfo, FormatText("Picture size %dx%d is not one the %s encoder takes: %dx%d is used", fittedW,
                                 fittedH, encoder ? encoder->name : "video", width, height));
    ctx->width = width;
    ctx->height = height;
    // The window and the CLI write the "Original" aspect from the row's "WxH" cell, which knows
    // nothing of non-square pixels (DVD, DV) or of a turned picture: that ratio stands for the
    // source's own shape.
    double shape = aspect;
    const bool coded = std::fabs(aspect - SourceCodedAspect) < 0.0001 ||
                       (SourceTurned && SourceCodedAspect > 0 && std::fabs(aspect - 1.0 / SourceCodedAspect) < 0.0001);
    if (SourceDisplayAspect > 0 && coded) shape = SourceDisplayAspect;
    ctx->sample_aspect_ratio = SampleAspectForDisplay(shape, ctx->width, ctx->height);

    if (intra) ctx->gop_size = 0;
    if (qscale != 0.0f || sameq) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      setup.Quality = static_cast<float>(kQP2Lambda) * qscale;
      ctx->global_quality = static_cast<int>(setup.Quality);
    }
    for (const auto& [table, field] :
         {std::pair{&intra_matrix, &ctx->intra_matrix}, std::pair{&inter_matrix, &ctx->inter_matrix}}) {
      if (!*table) continue;
      const TResult<uint16_t*> matrix = LibraryMatrix(**table);
      if (!matrix) return matrix.Status();
      *field = *matrix;
    }
    ctx->thread_count = threads == kAutoThreads ? 1 : threads;  // the policy sets it at the open

    std::vector<RcOverride> overrides;
    if (!rc_override.empty() && !ParseRcOverride(rc_override, overrides)) return refuse("error parsing rc_override");
    if (!rc_override.empty() && !overrides.empty()) {
      ctx->rc_override = static_cast<RcOverride*>(ff::av_malloc(sizeof(RcOverride) * overrides.size()));
      if (!ctx->rc_override) return refuse("error parsing rc_override");
      std::memcpy(ctx->rc_override, overrides.data(), sizeof(RcOverride) * overrides.size());
      ctx->rc_override_count = static_cast<int>(overrides.size());
    }
    if (ctx->rc_initial_buffer_occupancy == 0) ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
    ctx->intra_dc_precision = dc - 8;
    if (psnr) ctx->flags |= AV_CODEC_FLAG_PSNR;
    if (pass == 1) ctx->flags |= AV_CODEC_FLAG_PASS1;
    if (pass == 2) ctx->flags |= AV_CODEC_FLAG_PASS2;
  }

  TESSIVANE_TRY(JoinStream(oc, fileIndex, setup, VideoBitstreamFilters, nullptr));
  vn = 0;
  VideoCodecName.clear();
  VideoStreamCopy = 0;
  return {};
}

TStatus TCustomFFmpeg::AddAudioStream(AVFormatContext* oc, int fileIndex) {
  // A refused stream takes its codec name and language with it.
  auto refuse = [this](const std::string& message) {
    AudioCodecName.clear();
    alang.clear();
    return TStatus::Refused(message);
  };
  TResult<TOutputStreamSetup> begun = BeginStream(oc, AVMEDIA_TYPE_AUDIO);
  if (!begun) return refuse(begun.Status().Message());
  TOutputStreamSetup setup = std::move(*begun);
  AVCodecContext* ctx = setup.Codec.get();
  AVCodecContext* options = Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();
  ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  if (atag) ctx->codec_tag = atag;
  if (WantsGlobalHeader(oc)) {
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (options) options->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  if (AudioStreamCopy) {
    setup.StreamCopy = true;
  } else {
    ctx->codec_id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO);
    ApplyContextOptions(ctx, options, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const AVCodec* encoder = nullptr;
    if (!AudioCodecName.empty()) {
      const TResult<AVCodecID> id = CodecIdFor(AudioCodecName, AVMEDIA_TYPE_AUDIO, true);
      if (!id) return refuse(id.Status().Message());
      uint32_t tag = 0;
      encoder = FindEncoderByName(AudioCodecName, &tag);
      ctx->codec_id = *id;
      if (tag && !ctx->codec_tag) ctx->codec_tag = tag;
    } else {
      encoder = ff::avcodec_find_encoder(ctx->codec_id);
    }
    setup.Encoder = encoder;
    if (aq > -99999.0f) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      setup.Quality = static_cast<float>(kQP2Lambda) * aq;
      ctx->global_quality = static_cast<int>(setup.Quality);
    }
    ctx->thread_count = threads == kAutoThreads ? 1 : threads;  // the policy sets it at the open
    // The encoder's own sample format unless one was asked for; the run converts to it.
    if (AudioSampleFmt >= 0)
      ctx->sample_fmt = static_cast<AVSampleFormat>(AudioSampleFmt);
    else if (encoder && encoder->sample_fmts)
      ctx->sample_fmt = encoder->sample_fmts[0];
  }
  ff::av_channel_layout_uninit(&ctx->ch_layout);
  ff::av_channel_layout_default(&ctx->ch_layout, ac);
  ctx->sample_rate = ar;
  ctx->time_base = AVRational{1, ar > 0 ? ar : 1};
  setup.AskedSampleRate = ctx->sample_rate;
  setup.AskedChannels = ctx->ch_layout.nb_channels;
  if (!setup.StreamCopy && setup.Encoder) {
    // What the encoder takes of the asked format, decided here once (EncoderChoice.cpp).
    TSoundChoice choice;
    NegotiateSoundFormat(ctx, setup.Encoder, &choice);
    if (choice.RateMoved && LogConnected())
      DoLog(kLogInfo, FormatText("Sample rate %d Hz is not one the %s encoder takes: %d Hz is used", choice.AskedRate,
                                 setup.Encoder->name, choice.SampleRate));
    if (choice.Channels != choice.AskedChannels && LogConnected())
      DoLog(kLogInfo, FormatText("%d audio channels are not what the %s encoder takes: %d are used",
                                 choice.AskedChannels, setup.Encoder->name, choice.Channels));
  }

  TESSIVANE_TRY(JoinStream(oc, fileIndex, setup, AudioBitstreamFilters, &alang));
  an = 0;
  AudioCodecName.clear();
  AudioStreamCopy = 0;
  return {};
}

TStatus TCustomFFmpeg::AddSubtitleStream(AVFormatContext* oc, int fileIndex) {
  // A refused stream takes its codec name and language with it.
  auto refuse = [this](const std::string& message) {
    SubtitleCodecName.clear();
    slang.clear();
    return TStatus::Refused(message);
  };
  TResult<TOutputStreamSetup> begun = BeginStream(oc, AVMEDIA_TYPE_SUBTITLE);
  if (!begun) return refuse(begun.Status().Message());
  TOutputStreamSetup setup = std::move(*begun);
  AVCodecContext* ctx = setup.Codec.get();
  ctx->codec_type = AVMEDIA_TYPE_SUBTITLE;
  if (SubtitleStreamCopy) {
    setup.StreamCopy = true;
  } else {
    ApplyContextOptions(ctx, Contexts.CodecOptionContexts[AVMEDIA_TYPE_SUBTITLE].get(),
                        AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const TResult<AVCodecID> id = CodecIdFor(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, true);
    if (!id) return refuse(id.Status().Message());
    if (!SubtitleCodecName.empty()) {
      ctx->codec_id = *id;
      setup.Encoder = FindEncoderByName(SubtitleCodecName);
    } else {
      // Without a name, the container's own subtitle codec (it is why the stream is wanted); a
      // stream without any codec could never be encoded.
      ctx->codec_id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_SUBTITLE);
      setup.Encoder = ff::avcodec_find_encoder(ctx->codec_id);
    }
  }

  TESSIVANE_TRY(JoinStream(oc, fileIndex, setup, SubtitleBitstreamFilters, &slang));
  sn = 0;
  SubtitleCodecName.clear();
  SubtitleStreamCopy = 0;
  return {};
}

// ---- chosen tracks

namespace {

// `name` is one of the comma-separated `names`.
bool NameHas(const char* names, const char* name) {
  if (!names) return false;
  const std::string list = std::string(",") + names + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}

}  // namespace

void TCustomFFmpeg::WarnLostTurn(const AVFormatContext* oc) {
  // Of the muxers only the QuickTime family writes a stream's display matrix (the track header's
  // matrix); a copied picture stored turned plays turned elsewhere. An encoded one is turned
  // upright by the run instead.
  if (!oc || !oc->oformat || NameHas("mov,mp4,3gp,3g2,ipod,ismv,psp,f4v", oc->oformat->name)) return;
  if (Files.InputFileCount < 1 || !Files.InputFiles[0]) return;
  const AVFormatContext* ic = Files.InputFiles[0].get();
  const int index = ff::av_find_best_stream(const_cast<AVFormatContext*>(ic), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return;
  const int turn = StreamRotation(ic->streams[index]);
  if (turn == 0) return;
  WarnOutput(FormatText("the source's picture is shown turned by %d degrees, which the %s container cannot "
                        "record for a copied stream: players show the copy as it is stored",
                        turn, oc->oformat->name));
}

void TCustomFFmpeg::WarnOutput(const std::string& text) {
  OutputWarnings.push_back(text);
  if (LogConnected()) DoLog(kLogInfo, "Warning: " + text);
}

TStatus TCustomFFmpeg::AddAudioTracks(AVFormatContext* oc, int fileIndex) {
  const AVFormatContext* ic = Files.InputFiles[0].get();
  const TTrackChoice choice = ChooseAudioTracks(ReadStreamFacts(ic), audio_tracks);
  for (const std::string& warning : choice.Warnings) WarnOutput(warning);
  if (!choice.Refusal.empty()) {
    AudioCodecName.clear();
    alang.clear();
    return TStatus::Refused(choice.Refusal);
  }
  // The raw sound formats hold one stream: the first of the tracks asked for.
  std::vector<int> streams = choice.Streams;
  if (streams.size() > 1 && NameHas("mp3,mp2,flac,adts,ac3,eac3,dts,truehd,wav,w64,aiff,au,caf,amr,wv,tta",
                                    oc->oformat->name)) {
    WarnOutput(FormatText("%s holds one audio track: only the first of those asked for is written", oc->oformat->name));
    streams.resize(1);
  }
  // Each track is a stream of the same settings; the stream step takes the codec name, the copy
  // flag and the language with it, so they are given again for every track. A rate or channel
  // count the job did not ask for is each track's own (a mono commentary stays mono).
  const std::string codec = AudioCodecName;
  const int copy = AudioStreamCopy;
  const int channels = ac, rate = ar;
  for (size_t n = 0; n < streams.size(); ++n) {
    const int index = streams[n];
    const AVCodecParameters* par = ic->streams[index]->codecpar;
    AudioCodecName = codec;
    AudioStreamCopy = copy;
    if (n > 0) alang.clear();
    ac = !AudioChannelsAsked && par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : channels;
    ar = !AudioRateAsked && par->sample_rate > 0 ? par->sample_rate : rate;
    const TStatus added = AddAudioStream(oc, fileIndex);
    ac = channels;
    ar = rate;
    if (!added) return TStatus::Refused("new_audio_stream fail: " + added.Message());
    TOutputStreamSetup& setup = Files.OutputStreams[fileIndex][oc->nb_streams - 1];
    setup.SourceFile = 0;
    setup.SourceStream = index;
  }
  return {};
}

namespace {

bool IsTextSubtitle(AVCodecID id) {
  return id == AV_CODEC_ID_SUBRIP || id == AV_CODEC_ID_SRT || id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA ||
         id == AV_CODEC_ID_MOV_TEXT || id == AV_CODEC_ID_WEBVTT || id == AV_CODEC_ID_TEXT;
}

bool IsPictureSubtitle(AVCodecID id) {
  return id == AV_CODEC_ID_HDMV_PGS_SUBTITLE || id == AV_CODEC_ID_DVD_SUBTITLE || id == AV_CODEC_ID_DVB_SUBTITLE;
}


}  // namespace

TSubtitleCarry SubtitleCarryFor(const AVOutputFormat* format, AVCodecID source) {
  TSubtitleCarry carry;
  const char* name = format ? format->name : "";
  const bool text = IsTextSubtitle(source), picture = IsPictureSubtitle(source);
  const bool mp4 = NameHas("mp4,mov,ipod,3gp,3g2,ismv,psp,f4v", name);
  const bool matroska = NameHas(name, "matroska");
  const bool webm = NameHas(name, "webm");
  if (mp4 && text) {
    carry.Copy = source == AV_CODEC_ID_MOV_TEXT;
    carry.Encode = carry.Copy ? AV_CODEC_ID_NONE : AV_CODEC_ID_MOV_TEXT;
  } else if (webm && text) {
    carry.Copy = source == AV_CODEC_ID_WEBVTT;
    carry.Encode = carry.Copy ? AV_CODEC_ID_NONE : AV_CODEC_ID_WEBVTT;
  } else if (matroska && text) {
    carry.Copy = source == AV_CODEC_ID_SUBRIP || source == AV_CODEC_ID_ASS || source == AV_CODEC_ID_SSA;
    carry.Encode = carry.Copy ? AV_CODEC_ID_NONE : AV_CODEC_ID_SUBRIP;
  } else if (matroska && picture) {
    carry.Copy = true;
  } else if (text && !mp4 && !webm && format && format->subtitle_codec != AV_CODEC_ID_NONE &&
             IsTextSubtitle(format->subtitle_codec)) {
    carry.Copy = source == format->subtitle_codec;
    carry.Encode = carry.Copy ? AV_CODEC_ID_NONE : format->subtitle_codec;
  } else {
    carry.Why = picture ? "takes no picture subtitles" : text ? "takes no text subtitles" : "takes no such subtitles";
  }
  return carry;
}

TStatus TCustomFFmpeg::AddSubtitleCopies(AVFormatContext* oc, int fileIndex) {
  const std::string language = slang;
  for (int f = 0; f < Files.InputFileCount; ++f) {
    const AVFormatContext* ic = Files.InputFiles[f].get();
    for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
      const AVCodecParameters* par = ic->streams[s]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      const TSubtitleCarry carry = SubtitleCarryFor(oc->oformat, par->codec_id);
      if (!carry.Copy && carry.Encode == AV_CODEC_ID_NONE) {
        WarnOutput(FormatText("subtitle stream #%d.%u (%s) left out: %s %s", f, s, ff::avcodec_get_name(par->codec_id),
                              oc->oformat->name, carry.Why.c_str()));
        continue;
      }
      SubtitleStreamCopy = carry.Copy ? 1 : 0;
      const AVCodec* encoder = carry.Copy ? nullptr : ff::avcodec_find_encoder(carry.Encode);
      if (!carry.Copy && !encoder) {
        WarnOutput(FormatText("subtitle stream #%d.%u (%s) left out: no %s encoder", f, s,
                              ff::avcodec_get_name(par->codec_id), ff::avcodec_get_name(carry.Encode)));
        continue;
      }
      SubtitleCodecName = encoder ? encoder->name : "";
      slang = language;
      if (const TStatus added = AddSubtitleStream(oc, fileIndex); !added)
        return TStatus::Refused("new_subtitle_stream fail: " + added.Message());
      TOutputStreamSetup& setup = Files.OutputStreams[fileIndex][oc->nb_streams - 1];
      setup.SourceFile = f;
      setup.SourceStream = static_cast<int>(s);
    }
  }
  slang.clear();
  SubtitleCodecName.clear();
  SubtitleStreamCopy = 0;
  sn = 0;
  return {};
}

// ---- the file

bool TCustomFFmpeg::OpenOutputFile(const std::string& fileName) {
  const int fileIndex = Files.OutputFileCount;
  const TStatus opened = OpenOutput(fileName, fileIndex);
  // The forced formats belong to this one file, whatever the outcome; a refused file leaves no
  // stream setups behind.
  OutputFormat = nullptr;
  InputFormat = nullptr;
  if (!opened && fileIndex < kMaxOutputFiles)
    for (auto& setup : Files.OutputStreams[fileIndex]) setup = TOutputStreamSetup{};
  if (!opened) LastErrorText = opened.Message();
  return static_cast<bool>(opened);
}

TStatus TCustomFFmpeg::OpenOutput(const std::string& fileName, int fileIndex) {
  FormatContextPtr owner;
  // A refused file is freed here (a byte stream it opened is closed first).
  auto fail = [&](const std::string& message) {
    if (owner && owner->pb) ff::avio_closep(&owner->pb);
    owner.reset();
    return TStatus::Refused(message);
  };

  if (!medialib::LibrariesLoaded()) return fail("The media libraries are not loaded");
  if (fileIndex >= kMaxOutputFiles) return fail(FormatText("Too many output files (at most %d)", kMaxOutputFiles));

  // 1.-3. format and context
  const AVOutputFormat* format = OutputFormat;
  if (!format) format = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!format) return fail(FormatText("Unable to find a suitable output format for '%s'", fileName.c_str()));
  AVFormatContext* oc = nullptr;
  if (ff::avformat_alloc_output_context2(&oc, format, nullptr, fileName.substr(0, 1023).c_str()) < 0 || !oc)
    return fail(OpenErrorText(fileName, AVERROR(ENOMEM)));
  owner.reset(oc);

  // 4. (the streaming-server format "ffm" no longer exists, so it is never chosen)

  // 5.-7. the stream kinds the output gets
  bool wantVideo = VideoStreamCopy || HasDefaultVideo(format) || !VideoCodecName.empty();
  bool wantAudio = AudioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE || !AudioCodecName.empty();
  bool wantSubtitle = SubtitleStreamCopy || format->subtitle_codec != AV_CODEC_ID_NONE || !SubtitleCodecName.empty();
  if (Files.InputFileCount > 0) {
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
    for (int i = 0; i < Files.InputFileCount; ++i) {
      const AVFormatContext* ic = Files.InputFiles[i].get();
      // A video track that never got a picture (its format is unknown) in a file with sound is
      // no video of the file: the sound is converted. Without usable sound it is refused later.
      bool usableAudio = false;
      for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
        const AVCodecParameters* par = ic->streams[s]->codecpar;
        usableAudio |= par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
      }
      for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
        const AVCodecParameters* par = ic->streams[s]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->format == AV_PIX_FMT_NONE && usableAudio) continue;
        const int kind = ic->streams[s]->codecpar->codec_type;
        if (kind < AVMEDIA_TYPE_UNKNOWN || kind >= AVMEDIA_TYPE_NB)
          return fail("check_audio_video_sub_inputs fail: invalid codec_type of input file");
        hasVideo |= kind == AVMEDIA_TYPE_VIDEO && !IsCoverPicture(ic->streams[s]);
        hasAudio |= kind == AVMEDIA_TYPE_AUDIO;
        hasSubtitle |= kind == AVMEDIA_TYPE_SUBTITLE;
      }
    }
    wantVideo &= hasVideo;
    wantAudio &= hasAudio;
    wantSubtitle &= hasSubtitle;
  }
  // An explicit subtitle copy takes every subtitle stream the container can take, whatever
  // its default subtitle codec or the format's own choice to leave subtitles out.
  const bool copySubtitles = subtitles == "copy";
  if (copySubtitles) {
    wantSubtitle = false;
    for (int i = 0; i < Files.InputFileCount; ++i)
      for (unsigned s = 0; Files.InputFiles[i] && s < Files.InputFiles[i]->nb_streams; ++s)
        wantSubtitle |= Files.InputFiles[i]->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
  }
  if (sn && !copySubtitles) wantSubtitle = false;
  if (subtitles == "none") wantSubtitle = false;
  if (vn) wantVideo = false;
  if (an) wantAudio = false;
  // A source without sound into a format that would carry nothing else: the reason is the source.
  if (!wantVideo && !wantAudio && !wantSubtitle && Files.InputFileCount > 0 && !an && !AudioStreamCopy &&
      (format->audio_codec != AV_CODEC_ID_NONE || !AudioCodecName.empty())) {
    const AVFormatContext* ic = Files.InputFiles[0].get();
    std::string name = ic && ic->url ? std::filesystem::path(ic->url).filename().string() : std::string();
    return fail(FormatText("%s has no audio stream", name.c_str()));
  }

  // 8. streams, then the header fields
  if (wantVideo) {
    if (const TStatus added = AddVideoStream(oc, fileIndex); !added)
      return fail("new_video_stream fail: " + added.Message());
  }
  if (wantAudio) {
    if (audio_tracks.empty()) {
      if (const TStatus added = AddAudioStream(oc, fileIndex); !added)
        return fail("new_audio_stream fail: " + added.Message());
    } else if (const TStatus added = AddAudioTracks(oc, fileIndex); !added) {
      return fail(added.Message());
    }
  }
  if (wantSubtitle) {
    if (!copySubtitles) {
      if (const TStatus added = AddSubtitleStream(oc, fileIndex); !added)
        return fail("new_subtitle_stream fail: " + added.Message());
    } else if (const TStatus added = AddSubtitleCopies(oc, fileIndex); !added) {
      return fail(added.Message());
    }
  }
  if (timestamp != 0) ff::av_dict_set(&oc->metadata, "creation_time", CreationTimeText(timestamp).c_str(), 0);
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &title}, {"artist", &author}, {"copyright", &copyright}, {"comment", &comment}, {"album", &album}};
  for (const auto& [key, text] : texts)
    if (!text->empty()) ff::av_dict_set(&oc->metadata, key, text->substr(0, 511).c_str(), 0);
  if (Year > 0) ff::av_dict_set_int(&oc->metadata, "date", Year, 0);
  if (Track > 0) ff::av_dict_set_int(&oc->metadata, "track", Track, 0);
  if (!genre.empty()) ff::av_dict_set(&oc->metadata, "genre", genre.substr(0, 31).c_str(), 0);

  // 9. image sequences need a number pattern in the name
  if ((format->flags & AVFMT_NEEDNUMBER) && ff::av_filename_number_test(oc->url) == 0)
    return fail(OpenErrorText(oc->url, -33));

  // 10. the file itself (an existing file is overwritten, but never one of the inputs being read)
  if (!(format->flags & AVFMT_NOFILE)) {
    const std::string writeName = OutputWriteName.empty() ? fileName : OutputWriteName;
    for (int i = 0; i < Files.InputFileCount; ++i) {
      const AVFormatContext* ic = Files.InputFiles[i].get();
      for (const std::string* name : {&fileName, &writeName}) {
        std::error_code ec;
        if (ic && ic->url && std::filesystem::equivalent(*name, ic->url, ec) && !ec)
          return fail(FormatText("Output '%s' is the same file as input #%d", fileName.c_str(), i));
      }
    }
    const int opened = ff::avio_open(&oc->pb, writeName.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
      std::string message = FormatText("Could not open '%s'", fileName.c_str());
      if (const std::string cause = SystemErrorText(opened); !cause.empty()) message += ": " + cause;
      return fail(message);
    }
    // From here on the context names the file it really writes: muxers that reopen their file
    // (to move an index to the front) and the removal of an output that got no bytes use it.
    if (writeName != fileName) {
      char* url = ff::av_strdup(writeName.c_str());
      if (!url) return fail(OpenErrorText(fileName, AVERROR(ENOMEM)));
      ff::av_freep(&oc->url);
      oc->url = url;
    }
  }

  // 12. muxer settings
  oc->max_delay = static_cast<int>(muxdelay * 1000000);
  if (oc->priv_data && oc->oformat->priv_class) {
    // Muxers that know an initial delay take it as their private "preload" option.
    const AVOption* preload = ff::av_opt_find(oc->priv_data, "preload", nullptr, 0, 0);
    if (preload) ff::av_opt_set_int(oc->priv_data, "preload", static_cast<int64_t>(muxpreload * 1000000), 0);
    // Muxers that loop their output (GIF) take the loop count as their private "loop" option, with
    // the same meaning: -1 plays once, 0 loops for ever.
    const AVOption* loop = ff::av_opt_find(oc->priv_data, "loop", nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0);
    if (loop) ff::av_opt_set_int(oc->priv_data, "loop", loop_output, 0);
  }
  ApplyContextOptions(oc, Contexts.FormatOptionContext.get(), AV_OPT_FLAG_ENCODING_PARAM);

  // 13.
  Files.OutputFiles[fileIndex] = std::move(owner);
  Files.OutputFileNames[fileIndex] = fileName;
  Files.OutputFileCount = fileIndex + 1;
  return {};
}

TOutputPlan TCustomFFmpeg::OutputPlan(int fileIndex) const {
  TOutputPlan plan;
  if (fileIndex < 0) fileIndex = Files.OutputFileCount - 1;
  if (fileIndex < 0 || fileIndex >= Files.OutputFileCount || fileIndex >= kMaxOutputFiles) return plan;
  plan.Open = true;
  const AVFormatContext* oc = Files.OutputFiles[fileIndex].get();
  for (unsigned i = 0; oc && i < oc->nb_streams && i < kMaxStreams; ++i) {
    const TOutputStreamSetup& setup = Files.OutputStreams[fileIndex][i];
    if (!setup.Codec) continue;
    plan.Streams.push_back({setup.Codec->codec_type, setup.StreamCopy ? 0 : static_cast<int>(setup.Codec->codec_id)});
  }
  // The run's set-up starts a sound-only output at the first sound of an input where the job
  // neither keeps nor shifts that file's timestamps.
  bool soundOnly = !copyts;
  for (int f = 0; soundOnly && f < Files.OutputFileCount; ++f)
    for (unsigned k = 0; Files.OutputFiles[f] && k < Files.OutputFiles[f]->nb_streams && k < kMaxStreams; ++k)
      if (!Files.OutputStreams[f][k].Codec || Files.OutputStreams[f][k].Codec->codec_type != AVMEDIA_TYPE_AUDIO) {
        soundOnly = false;
        break;
      }
  for (int f = 0; f < Files.InputFileCount; ++f) {
    TOutputPlan::TSource source;
    source.Format = Files.InputFiles[f].get();
    if (soundOnly && source.Format) {
      const int64_t fileStart = source.Format->start_time != AV_NOPTS_VALUE ? source.Format->start_time : 0;
      source.SoundStartsOutput = Files.InputTsOffsets[f] == -fileStart;
    }
    plan.Sources.push_back(source);
  }
  // The input's start was consumed by its open; an output-side `ss` comes on top of it.
  plan.StartUs = ss + (Files.InputFileCount > 0 ? Files.InputStartUs[0] : 0);
  plan.RecordingUs = t;
  plan.TimestampsMoved = copyts || itsoffset != 0;
  if (Files.InputFileCount > 0 && Files.InputFiles[0] && Files.InputFiles[0]->url) plan.SourcePath = Files.InputFiles[0]->url;
  return plan;
}

}  // namespace tessivane
