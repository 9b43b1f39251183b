// A video output stream's plan at the run's set-up: crop, pad and scale, the colours, the sync
// bounds of its frame rate.
#include <cstring>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

namespace {

// The colour description of a video output stream: the source's (its decoder's tags, the usual
// ones of its stored size where they are missing), the output's, and the encoder's tags from it
// (avcodec_parameters_from_context hands them to the muxer).
void DescribeOutputColour(TOutputStreamState& ost, const AVCodecContext* dec, AVCodecContext* enc) {
  const TColourDescription tagged = ColourTags(*dec);
  ost.SourceColour = KnownColour(tagged, dec->pix_fmt, dec->width, dec->height);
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
  DescribeOutputColour(ost, dec, enc);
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
