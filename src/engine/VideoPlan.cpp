// A video output stream's plan at the run's set-up: crop, pad and scale, the colours, the sync
// bounds of its frame rate.
#include <cstring>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "probe/AVProbe.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

namespace {

// The colour description of a video output stream: the source's (its decoder's tags, the usual
// ones of its stored size where they are missing), the output's, and the encoder's tags from it
// (avcodec_parameters_from_context hands them to the muxer). An HDR source (PQ, HLG) into an
// output of 8 bits a sample is tone-mapped to BT.709 first, and its pictures are described as what
// the tone mapping makes of them; into one of more bits it stays HDR.
void DescribeOutputColour(TOutputStreamState& ost, const AVCodecContext* dec, AVCodecContext* enc) {
  const TColourDescription tagged = ColourTags(*dec);
  ost.SourceColour = KnownColour(tagged, dec->pix_fmt, dec->width, dec->height);
  ost.Hdr = THdrHandling::None;
  if (IsHdrTransfer(ost.SourceColour.Transfer)) {
    const AVPixFmtDescriptor* out = ff::av_pix_fmt_desc_get(enc->pix_fmt);
    const bool eightBit = !out || out->comp[0].depth <= 8;
    ost.Hdr = eightBit ? THdrHandling::ToneMapped : THdrHandling::Kept;
    ost.HdrSourceTransfer = ost.SourceColour.Transfer;
    ost.HdrSourcePrimaries = ost.SourceColour.Primaries;
    if (eightBit) {
      ost.FilterSteps = ToneMapSteps(ost.SourceColour, HdrPeakNits(ost.HdrMetadata, ost.SourceColour.Transfer));
      ost.SourceColour = ToneMappedColour();
    }
  }
  TColourDescription asked = ColourTags(*enc);
  // A codec whose decoder reports a matrix of its own is written in it.
  if (asked.Matrix == AVCOL_SPC_UNSPECIFIED) asked.Matrix = CodecOwnMatrix(enc->codec_id);
  const bool carries = OutputCarriesColour(ost.File && ost.File->oformat ? ost.File->oformat->name : nullptr,
                                           enc->codec_id);
  ost.OutputColour = OutputColour(ost.SourceColour, dec->width, dec->height, enc->width, enc->height, enc->pix_fmt,
                                  carries, asked);
  enc->color_primaries = ost.OutputColour.Primaries;
  enc->color_trc = ost.OutputColour.Transfer;
  enc->colorspace = ost.OutputColour.Matrix;
  enc->color_range = ost.OutputColour.Range;
}

}  // namespace

// The crop, pad and scale plan of a video output stream: the turn of its source, the areas the
// scaler reads and writes, the work picture and the scaler itself.
TStatus TTranscodeRun::PrepareVideoPlan(TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  const AVCodecContext* dec = ist.Decoder;
  // A picture shown turned is turned before everything else (its size is the turned one).
  ost.Rotation = StreamRotation(ist.Stream);
  const bool turned = ost.Rotation % 180 == 90;
  const int inW = turned ? dec->height : dec->width, inH = turned ? dec->width : dec->height;
  // What the stream header says is checked before a scaler, a buffer or an encoder sees it:
  // the libraries assert on an unknown pixel format and allocate whatever a size claims.
  if (const std::string problem = PictureProblem(inW, inH, dec->pix_fmt); !problem.empty())
    return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: %s", ist.FileIndex,
                                      ist.StreamIndex, problem.c_str()));
  const auto refuseOutput = [&](const std::string& problem) {
    return problem.empty() ? TStatus()
                           : TStatus::Refused(RunFormat("Output stream #%d.%d cannot be encoded: %s", ost.FileIndex,
                                                        ost.StreamIndex, problem.c_str()));
  };
  TESSIVANE_TRY(refuseOutput(PictureProblem(enc->width, enc->height, enc->pix_fmt)));
  ost.VideoCrop = (Settings.cropleft + Settings.cropright + Settings.croptop + Settings.cropbottom) != 0;
  ost.VideoPad = (Settings.padleft + Settings.padright + Settings.padtop + Settings.padbottom) != 0;
  ost.HdrMetadata = StreamHdrMetadata(ist.Stream);
  ost.FilterSteps.clear();
  DescribeOutputColour(ost, dec, enc);
  if (ost.Hdr == THdrHandling::Kept) CarryHdrMetadata(ost);
  TESSIVANE_TRY(PlanBurntSubtitles(ost, ist));
  if (ost.Hdr != THdrHandling::None || !ost.FilterSteps.empty() || ost.BurntBitmaps) NoteVideoOutcome(ost);
  ost.VideoResample = (enc->width != inW - (Settings.cropleft + Settings.cropright) + (Settings.padleft + Settings.padright) ||
                       enc->height != inH - (Settings.croptop + Settings.cropbottom) + (Settings.padtop + Settings.padbottom) ||
                       enc->pix_fmt != dec->pix_fmt || ost.Rotation != 0 ||
                       NeedsColourConversion(ost.SourceColour, ost.OutputColour))
                          ? 1
                          : 0;
  if (ost.VideoCrop) {
    ost.TopBand = Settings.croptop;
    ost.LeftBand = Settings.cropleft;
  }
  const auto allocTemp = [&](const char* failure) {
    FramePtr picture(ff::av_frame_alloc());
    if (!picture) return TStatus::Refused(failure);
    picture->format = enc->pix_fmt;
    picture->width = enc->width;
    picture->height = enc->height;
    if (ff::av_frame_get_buffer(picture.get(), 0) < 0) return TStatus::Refused(failure);
    ost.TempPicture = std::move(picture);
    return TStatus();
  };
  if (ost.VideoPad) {
    ost.PadColour = Settings.PadRgb >= 0 ? YuvOfRgb(Settings.PadRgb, ost.OutputColour) : Settings.padcolor;
    ost.PadTopBand = Settings.padtop;
    ost.PadBottomBand = Settings.padbottom;
    ost.PadLeftBand = Settings.padleft;
    ost.PadRightBand = Settings.padright;
    if (!ost.VideoResample) TESSIVANE_TRY(allocTemp("avpicture_alloc fail"));
  }
  if (ost.VideoResample) {
    // The area the scaler reads and the one it writes, after cropping and padding.
    if (inW - Settings.cropleft - Settings.cropright <= 0 || inH - Settings.croptop - Settings.cropbottom <= 0)
      return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: nothing is left after cropping",
                                        ist.FileIndex, ist.StreamIndex));
    if (enc->width - Settings.padleft - Settings.padright <= 0 || enc->height - Settings.padtop - Settings.padbottom <= 0)
      TESSIVANE_TRY(refuseOutput("nothing is left inside the padding"));
    if (const std::string problem = ScalerProblem(dec->pix_fmt, false); !problem.empty())
      return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: %s", ist.FileIndex,
                                        ist.StreamIndex, problem.c_str()));
    TESSIVANE_TRY(refuseOutput(ScalerProblem(enc->pix_fmt, true)));
    TESSIVANE_TRY(allocTemp("Cannot allocate temp picture, check pix fmt"));
    int64_t flags = SwsFlags;
    if (Engine.Contexts.ScaleOptionContext && ff::av_opt_get_int(Engine.Contexts.ScaleOptionContext.get(), "sws_flags", 0, &flags) >= 0)
      SwsFlags = static_cast<int>(flags);
    // A stream whose pictures are not known yet (no format or size before the first frame)
    // gets its scaler with its first picture.
    if (ost.Rotation == 0 && dec->pix_fmt != AV_PIX_FMT_NONE && inW - Settings.cropleft - Settings.cropright > 0 &&
        inH - Settings.croptop - Settings.cropbottom > 0) {
      const run::TScalerTarget target = run::ScalerTarget(ost.SourceColour, ost.OutputColour, enc->pix_fmt);
      SwsContext* scaler = run::ColourScaler(
          nullptr, inW - Settings.cropleft - Settings.cropright, inH - Settings.croptop - Settings.cropbottom, dec->pix_fmt, ost.SourceColour,
          enc->width - Settings.padleft - Settings.padright, enc->height - Settings.padtop - Settings.padbottom, target.Format, target.Colour,
          SwsFlags);
      if (!scaler) return TStatus::Refused("Cannot get resampling context");
      ost.ScaleContext.reset(scaler);
    }
    ost.ResampleHeight = inH - Settings.croptop - Settings.cropbottom;
  }
  return {};
}

void TTranscodeRun::CarryHdrMetadata(TOutputStreamState& ost) {
  // The muxer writes the stream's side data (Matroska's MasteringMetadata, MP4's mdcv and clli);
  // the encoders take the same through their params (CodecOpening.cpp).
  const auto add = [&](AVPacketSideDataType type, const void* data, size_t size) {
    uint8_t* copy = static_cast<uint8_t*>(ff::av_malloc(size));
    if (!copy) return;
    std::memcpy(copy, data, size);
    if (ff::av_stream_add_side_data(ost.Stream, type, copy, size) < 0) ff::av_free(copy);
  };
  if (ost.HdrMetadata.Mastering)
    add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &*ost.HdrMetadata.Mastering, sizeof(AVMasteringDisplayMetadata));
  if (ost.HdrMetadata.Light)
    add(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &*ost.HdrMetadata.Light, sizeof(AVContentLightMetadata));
}

TStatus TTranscodeRun::PlanBurntSubtitles(TOutputStreamState& ost, TInputStreamState& ist) {
  const bool forcedOnly = Settings.burn_forced_only != 0;
  TBurnOutcome burn;
  if (!Settings.burn_subtitles_file.empty()) {
    burn.Asked = burn.Text = true;
    // A file given beside the source has no forced flags; by the usual naming, "NAME.forced.srt"
    // holds only forced ones.
    if (forcedOnly && Settings.burn_subtitles_file.find(".forced.") == std::string::npos) {
      burn.Skipped = "no forced subtitles";
    } else {
      ost.FilterSteps.push_back({"subtitles", {{"filename", Settings.burn_subtitles_file}}});
    }
  } else if (Settings.burn_subtitles >= 0) {
    burn.Asked = true;
    const AVFormatContext* file = Files.InputFiles.empty() ? nullptr : Files.InputFiles[0].get();
    const int index = Settings.burn_subtitles;
    if (!file || index >= static_cast<int>(file->nb_streams) ||
        file->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
      return TStatus::Refused(RunFormat("Input stream #0.%d is no subtitle stream to burn in", index));
    const AVStream* stream = file->streams[index];
    const AVCodecDescriptor* codec = ff::avcodec_descriptor_get(stream->codecpar->codec_id);
    const bool forcedStream = (stream->disposition & AV_DISPOSITION_FORCED) != 0;
    if (codec && (codec->props & AV_CODEC_PROP_BITMAP_SUB)) {
      TResult<std::unique_ptr<TPictureSubtitles>> read = TPictureSubtitles::Read(file->url, index, forcedOnly);
      if (!read) return TStatus::Refused(RunFormat("Input stream #0.%d cannot be burnt in: %s", index,
                                                   read.Status().Message().c_str()));
      ost.BurntBitmaps = std::shared_ptr<const TPictureSubtitles>(std::move(*read));
      burn.Events = static_cast<int>(ost.BurntBitmaps->Events.size());
      if (burn.Events == 0) burn.Skipped = forcedOnly ? "no forced subtitles" : "no subtitles";
    } else {
      burn.Text = true;
      if (forcedOnly && !forcedStream) {
        burn.Skipped = "no forced subtitles";
      } else {
        // The filter counts the file's subtitle streams.
        int nth = 0;
        for (int i = 0; i < index; ++i) nth += file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        ost.FilterSteps.push_back({"subtitles", {{"filename", file->url}, {"stream_index", std::to_string(nth)}}});
      }
    }
  }
  if (!burn.Skipped.empty() && Engine.LogConnected())
    Engine.DoLog(kLogInfo, RunFormat("Stream #%d.%d: nothing burnt in (%s)", ost.FileIndex, ost.StreamIndex,
                                     burn.Skipped.c_str()));
  if (burn.Asked && !Result.Burn.Asked) Result.Burn = burn;
  // The filters are made for the first picture's geometry, here where it is known already: a
  // missing filter or a subtitle file that cannot be read refuses the run before it starts.
  const int inW = ost.Rotation % 180 == 90 ? ist.Decoder->height : ist.Decoder->width;
  const int inH = ost.Rotation % 180 == 90 ? ist.Decoder->width : ist.Decoder->height;
  if (!ost.FilterSteps.empty() && ist.Decoder->pix_fmt != AV_PIX_FMT_NONE && inW > 0 && inH > 0) {
    ost.FilterTimeBase = ist.Stream->time_base.num > 0 ? ist.Stream->time_base : AVRational{1, 1000000};
    TResult<std::unique_ptr<TPictureFilter>> filter = TPictureFilter::Make(
        ost.FilterSteps, inW, inH, ist.Decoder->pix_fmt, ist.Decoder->sample_aspect_ratio, ost.FilterTimeBase);
    if (!filter)
      return TStatus::Refused(RunFormat("Output stream #%d.%d cannot be made: %s", ost.FileIndex, ost.StreamIndex,
                                        filter.Status().Message().c_str()));
    ost.Filter = std::move(*filter);
  }
  return {};
}

void TTranscodeRun::NoteVideoOutcome(const TOutputStreamState& ost) {
  if (Result.Hdr.Handling != THdrHandling::None || ost.Hdr == THdrHandling::None) return;
  Result.Hdr.Handling = ost.Hdr;
  Result.Hdr.Transfer = ost.Hdr == THdrHandling::ToneMapped ? ost.HdrSourceTransfer : ost.OutputColour.Transfer;
  Result.Hdr.Primaries = ost.Hdr == THdrHandling::ToneMapped ? ost.HdrSourcePrimaries : ost.OutputColour.Primaries;
  Result.Hdr.Mastering = ost.Hdr == THdrHandling::Kept && ost.HdrMetadata.Mastering.has_value();
  Result.Hdr.LightLevel = ost.Hdr == THdrHandling::Kept && ost.HdrMetadata.Light.has_value();
}

void TTranscodeRun::SetSyncBounds(TOutputStreamState& ost, const TInputStreamState& ist) const {
  // The source's duration counts only where a header declares it (a duration estimated from the
  // timestamps carries their damage), where its stream declares a sane rate (the duration of a
  // stream at 1/65535 fps comes from that rate), and only as far as the file's size could hold at
  // 1 kbit/s (a header of a few KB claiming hours is no better than a damaged timestamp).
  const AVFormatContext* file = Files.InputFiles[ist.FileIndex].get();
  double declared = 0;
  if (file && file->duration > 0 && file->duration != AV_NOPTS_VALUE &&
      file->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
      (IsUsableFrameRate(ist.Stream->r_frame_rate) || IsUsableFrameRate(ist.Stream->avg_frame_rate))) {
    declared = static_cast<double>(file->duration) / 1000000.0;
    const int64_t bytes = file->pb ? ff::avio_size(file->pb) : -1;
    if (bytes > 0) declared = std::min(declared, static_cast<double>(bytes) * 8.0 / kMinDeclaredBitRate);
  }
  // A slide show's pictures (a source rate below what the encoders take, raised for the output)
  // are each held for the output frames their own duration takes; a gap of up to three of its
  // pictures is the slide show's own pace, not a jump.
  ost.HoldFrames = 1;
  double slideGap = 0;
  const AVRational sourceRate = StreamFrameRate(ist.Stream);
  const double outputTick = av_q2d(ost.Encoder->time_base);
  if (IsSlideShow(ist.Stream) && outputTick > 0) {
    const double frames = 1.0 / (av_q2d(sourceRate) * outputTick);
    ost.HoldFrames = static_cast<int32_t>(std::clamp<double>(std::lround(frames), 1, 1000000));
    slideGap = 3.0 / av_q2d(sourceRate);
  }
  // With copyts the job keeps the source's timestamps as they are: no jump is taken out.
  ost.MaxGapSeconds = Settings.copyts ? 0 : std::max({kMaxSyncGapSeconds, declared, slideGap});
  // A job that asks for a length (t) gets it; otherwise duplicates stop a margin after the
  // source's duration, when it is known.
  const bool lengthAsked = Settings.t != std::numeric_limits<int64_t>::max();
  ost.DuplicateEndSeconds = (!lengthAsked && declared > 0) ? declared + kMaxSyncGapSeconds : 0;
  ost.SyncJumpSeconds = 0;
}

}  // namespace tessivane
