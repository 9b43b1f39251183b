// Opening an input file, codec lookup by name, and copying generic options onto library contexts.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/StreamSetup.h"
#include "medialib/CodecLock.h"
#include "probe/AVProbe.h"
#include "probe/MediaChecks.h"

namespace tessivane {

namespace {

// Encoders the presets name that this release of the libraries has under another name.
struct EncoderSuccessor {
  const char* Name;
  const char* Successor;
  uint32_t Tag;  // codec tag the successor needs to stand in, 0 for none
};
constexpr uint32_t kXvidTag = 'X' | ('V' << 8) | ('I' << 16) | ('D' << 24);
constexpr EncoderSuccessor kEncoderSuccessors[] = {
    {"libfaac", "aac", 0},
    {"mpeg4aac", "aac", 0},
    {"libamr_nb", "libopencore_amrnb", 0},
    {"libamr_wb", "libvo_amrwbenc", 0},
    {"libxvid", "mpeg4", kXvidTag},
};

}  // namespace

bool HasRealMediaExtension(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return false;
  std::string ext = fileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext.size() >= 2 && std::string(".rmvb").compare(0, ext.size(), ext) == 0;
}

bool IsCoverPicture(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

const AVCodec* TCustomFFmpeg::FindEncoderByName(const std::string& name, uint32_t* tag) {
  if (tag) *tag = 0;
  if (const AVCodec* codec = ff::avcodec_find_encoder_by_name(name.c_str())) return codec;
  for (const EncoderSuccessor& row : kEncoderSuccessors) {
    if (name != row.Name) continue;
    const AVCodec* codec = ff::avcodec_find_encoder_by_name(row.Successor);
    if (codec && tag) *tag = row.Tag;
    return codec;
  }
  return nullptr;
}

TResult<AVCodecID> TCustomFFmpeg::CodecIdFor(const std::string& name, AVMediaType kind, bool encoder) const {
  if (name.empty()) return AV_CODEC_ID_NONE;
  const AVCodec* codec = encoder ? FindEncoderByName(name) : ff::avcodec_find_decoder_by_name(name.c_str());
  if (!codec) return TStatus::Refused(FormatText("Unknown %s '%s'", encoder ? "encoder" : "decoder", name.c_str()));
  if (codec->type != kind)
    return TStatus::Refused(FormatText("Invalid %s type '%s'", encoder ? "encoder" : "decoder", name.c_str()));
  return codec->id;
}

bool TCustomFFmpeg::FindCodecId(const std::string& name, AVMediaType kind, bool encoder, AVCodecID& id) {
  const TResult<AVCodecID> found = CodecIdFor(name, kind, encoder);
  id = found ? *found : AV_CODEC_ID_NONE;
  if (!found) LastErrorText = found.Status().Message();
  return static_cast<bool>(found);
}

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  const TStatus opened = OpenInput(fileName);
  // Settings that belong to this one input file are consumed whatever the outcome.
  VideoCodecName.clear();
  AudioCodecName.clear();
  SubtitleCodecName.clear();
  InputFormat = nullptr;
  OutputFormat = nullptr;
  vc = 0;
  re = 0;
  if (opened.IsInvalid()) opened.RaiseIfRefused();
  if (!opened) LastErrorText = opened.Message();
  return static_cast<bool>(opened);
}

TStatus TCustomFFmpeg::OpenInput(const std::string& fileName) {
  if (!medialib::LibrariesLoaded()) return TStatus::Refused("The media libraries are not loaded");
  if (Files.InputFileCount >= kMaxInputFiles)
    return TStatus::Refused(FormatText("Too many input files (at most %d)", kMaxInputFiles));
  const int fileIndex = Files.InputFileCount;
  // A named pipe or a device would block the open until another program writes to it.
  if (std::string refused = NonRegularFileText(fileName); !refused.empty()) return TStatus::Refused(std::move(refused));

  // 1. context and the demuxer parameters (the capture / raw-format values of the settings)
  InputFormatContextPtr owner(ff::avformat_alloc_context());
  if (!owner) return TStatus::Refused(OpenErrorText(fileName, AVERROR(ENOMEM)));
  const TResult<AVCodecID> video = CodecIdFor(VideoCodecName, AVMEDIA_TYPE_VIDEO, false);
  if (!video) return video.Status();
  const TResult<AVCodecID> audio = CodecIdFor(AudioCodecName, AVMEDIA_TYPE_AUDIO, false);
  if (!audio) return audio.Status();
  const AVCodecID videoId = PgmyuvCompat ? AV_CODEC_ID_PGMYUV : *video;
  AVDictionary* rawOptions = nullptr;
  if (r.num > 0 && r.den > 0) ff::av_dict_set(&rawOptions, "framerate", FormatText("%d/%d", r.num, r.den).c_str(), 0);
  if (ar > 0) ff::av_dict_set_int(&rawOptions, "sample_rate", ar, 0);
  if (ac > 0) ff::av_dict_set_int(&rawOptions, "channels", ac, 0);
  const int width = FrameWidth + padleft + padright;
  const int height = FrameHeight + padtop + padbottom;
  if (width > 0 && height > 0)
    ff::av_dict_set(&rawOptions, "video_size", FormatText("%dx%d", width, height).c_str(), 0);
  if (pix_fmt >= 0) {
    if (const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(pix_fmt)))
      ff::av_dict_set(&rawOptions, "pixel_format", name, 0);
  }
  if (vc != 0) ff::av_dict_set_int(&rawOptions, "channel", vc, 0);
  if (!tvstd.empty()) ff::av_dict_set(&rawOptions, "standard", tvstd.c_str(), 0);
  DictionaryPtr options(rawOptions);

  // 2. generic format options for demuxing
  ApplyContextOptions(owner.get(), Contexts.FormatOptionContext.get(), AV_OPT_FLAG_DECODING_PARAM);

  // 3. forced decoders
  const TResult<AVCodecID> subtitle = CodecIdFor(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false);
  if (!subtitle) return subtitle.Status();
  owner->video_codec_id = videoId;
  owner->audio_codec_id = *audio;
  owner->subtitle_codec_id = *subtitle;

  // 4. open (on failure the library frees the context)
  AVFormatContext* ic = owner.release();
  AVDictionary* openOptions = options.release();
  // A relative local name with a colon ("12:30.mp4") would be read as a protocol.
  const std::string libraryName = LibraryInputName(fileName);
  const int opened = ff::avformat_open_input(&ic, libraryName.c_str(), InputFormat, &openOptions);
  options.reset(openOptions);
  if (opened < 0) return TStatus::Refused(OpenErrorTextWithCause(fileName, opened));
  owner.reset(ic);

  // 5. programs other than the chosen one are not read
  if (programid != 0) {
    for (unsigned i = 0; i < ic->nb_programs; ++i)
      if (ic->programs[i]->id != programid) ic->programs[i]->discard = AVDISCARD_ALL;
  }

  // 6. (looping the input has no demuxer field in this release of the libraries)

  // 7. stream parameters
  int found = 0;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    found = ff::avformat_find_stream_info(ic, nullptr);
  }
  if (found < 0 && v >= 0) return TStatus::Refused(FormatText("%s: could not find codec parameters", fileName.c_str()));

  // 8. start position
  int64_t startTimestamp = ss;
  const int64_t inputStart = ss;
  if (ic->start_time != AV_NOPTS_VALUE) startTimestamp += ic->start_time;
  if (ss != 0) {
    ff::av_seek_frame(ic, -1, startTimestamp, AVSEEK_FLAG_BACKWARD);
    ss = 0;
  }

  // 9. streams: decoder contexts, the input's properties as the output side's defaults, discards
  std::vector<CodecContextPtr> codecs;
  codecs.reserve(ic->nb_streams);
  // The output's defaults come from the streams the job list row stands for (not from whichever
  // stream of a kind comes last: a second, larger video stream or a damaged header would set them).
  const int defaultVideo = DefaultStreamOfKind(ic, AVMEDIA_TYPE_VIDEO);
  const int defaultAudio = DefaultStreamOfKind(ic, AVMEDIA_TYPE_AUDIO);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    CodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
    if (!ctx || ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
      return TStatus::Refused(OpenErrorText(fileName, AVERROR(ENOMEM)));
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads == kAutoThreads ? 1 : threads;  // the policy sets it at the open
    const int kind = st->codecpar->codec_type;
    if (kind < AVMEDIA_TYPE_UNKNOWN || kind >= AVMEDIA_TYPE_NB) return TStatus::Invalid("invalid codec_type");
    // A cover picture is not read at all: its size and rate are no defaults for the output video.
    if (IsCoverPicture(st)) {
      st->discard = AVDISCARD_ALL;
      codecs.push_back(std::move(ctx));
      continue;
    }
    switch (kind) {
      case AVMEDIA_TYPE_VIDEO: {
        ApplyContextOptions(ctx.get(), Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get(),
                            AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        if (ctx->pix_fmt == AV_PIX_FMT_NONE && HasRealMediaExtension(fileName)) {
          ctx->pix_fmt = AV_PIX_FMT_YUV420P;
          st->codecpar->format = AV_PIX_FMT_YUV420P;
        }
        if (vn)
          st->discard = AVDISCARD_ALL;
        else if (vdt != 0)
          st->discard = static_cast<AVDiscard>(vdt);
        if (static_cast<int>(i) != defaultVideo) break;
        // A picture shown turned a quarter (a phone held upright) has the turned size and shape.
        const bool turned = StreamRotation(st) % 180 == 90;
        FrameHeight = turned ? ctx->width : ctx->height;
        FrameWidth = turned ? ctx->height : ctx->width;
        FrameSizeAsked = false;
        // A stream of unknown size says nothing about the aspect: the setting stays as it is.
        if (ctx->width > 0 && ctx->height > 0) {
          AVRational sar = ctx->sample_aspect_ratio;
          if (sar.num == 0) sar = st->sample_aspect_ratio;
          aspect = sar.den != 0 ? static_cast<float>(av_q2d(sar) * ctx->width / ctx->height) : 0.0f;
          if (aspect == 0.0f) SetAspect(FormatText("%d:%d", ctx->width, ctx->height));  // square pixels
          if (turned && aspect > 0.0f) aspect = 1.0f / aspect;
          // What an "Original" aspect written from the row's "WxH" cell reads as: the stored
          // picture's ratio. Such an aspect means the source's own shape (see NewVideoStream).
          SourceCodedAspect = static_cast<double>(ctx->width) / ctx->height;
          SourceTurned = turned;
          SourceDisplayAspect = aspect;
        }
        pix_fmt = ctx->pix_fmt;
        SourcePixFmt = pix_fmt;
        // A rate of 0, 1/65535 or 90000 fps is no rate: the output takes its default instead.
        if (IsUsableFrameRate(st->r_frame_rate))
          r = st->r_frame_rate;
        else if (IsUsableFrameRate(st->avg_frame_rate))
          r = st->avg_frame_rate;
        else
          r = AVRational{0, 0};
        break;
      }
      case AVMEDIA_TYPE_AUDIO: {
        ApplyContextOptions(ctx.get(), Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get(),
                            AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        if (an) st->discard = AVDISCARD_ALL;
        if (static_cast<int>(i) != defaultAudio) break;
        ac = ctx->ch_layout.nb_channels;
        ar = ctx->sample_rate;
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        if (sn) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
    codecs.push_back(std::move(ctx));
  }

  // 10. the expected duration is the longest input's
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
    const int64_t ms = ic->duration / 1000;
    if (ms > ExpectedDuration) ExpectedDuration = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }

  // 11. the file joins the table
  Files.InputTsOffsets[fileIndex] = copyts ? itsoffset : itsoffset - startTimestamp;
  Files.InputStartUs[fileIndex] = inputStart;
  Files.InputRateEmu[fileIndex] = re;
  Files.InputCodecs[fileIndex] = std::move(codecs);
  Files.InputFiles[fileIndex] = std::move(owner);

  // 12. describe it
  if (v >= 0) ff::av_dump_format(ic, fileIndex, fileName.c_str(), 0);

  // 13.
  Files.InputFileCount = fileIndex + 1;
  return {};
}

}  // namespace tessivane
