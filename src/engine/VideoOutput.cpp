// The video output path of one output stream: frame-rate sync (drop, duplicate, follow), crop,
// scale and pad to the encoder's geometry, encode, write.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ColourDescription.h"
#include "engine/CustomFFmpeg.h"
#include "engine/PictureFilter.h"
#include "engine/TranscodeRun.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeSupport.h"
#include "probe/MediaChecks.h"

namespace tessivane {

namespace {

// Byte step of one pixel in each plane of a pixel format.
void PlaneSteps(const AVPixFmtDescriptor* desc, int steps[4]) {
  steps[0] = steps[1] = steps[2] = steps[3] = 0;
  for (int c = 0; c < desc->nb_components; ++c) {
    const AVComponentDescriptor& comp = desc->comp[c];
    steps[comp.plane] = std::max(steps[comp.plane], comp.step);
  }
}

// Plane pointers of the area starting at (left, top), honouring chroma subsampling.
void OffsetPlanes(const AVPixFmtDescriptor* desc, uint8_t* const src[4], const int linesize[4], int top, int left,
                  uint8_t* dst[4]) {
  int steps[4];
  PlaneSteps(desc, steps);
  const bool chromaPlanes = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  for (int p = 0; p < 4; ++p) {
    if (!src[p]) {
      dst[p] = nullptr;
      continue;
    }
    const bool chroma = chromaPlanes && (p == 1 || p == 2);
    const int y = chroma ? (top >> desc->log2_chroma_h) : top;
    const int x = chroma ? (left >> desc->log2_chroma_w) : left;
    dst[p] = src[p] + static_cast<ptrdiff_t>(y) * linesize[p] + static_cast<ptrdiff_t>(x) * steps[p];
  }
}

// Paints a rectangle of a planar YUV (or gray) picture with one colour.
void FillRect(AVFrame* picture, int x, int y, int w, int h, const std::array<int, 3>& color) {
  if (w <= 0 || h <= 0) return;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR)) {
    // Packed and RGB pictures: black bands.
    if (!picture->data[0]) return;
    int steps[4];
    PlaneSteps(desc, steps);
    for (int row = y; row < y + h; ++row)
      std::memset(picture->data[0] + static_cast<ptrdiff_t>(row) * picture->linesize[0] + x * steps[0], 0,
                  static_cast<size_t>(w) * steps[0]);
    return;
  }
  for (int p = 0; p < 3 && p < desc->nb_components && picture->data[p]; ++p) {
    const bool chroma = p > 0;
    const int px = chroma ? (x >> desc->log2_chroma_w) : x;
    const int py = chroma ? (y >> desc->log2_chroma_h) : y;
    const int pw = chroma ? -((-(x + w)) >> desc->log2_chroma_w) - px : w;
    const int ph = chroma ? -((-(y + h)) >> desc->log2_chroma_h) - py : h;
    const int bytes = desc->comp[p].depth > 8 ? 2 : 1;
    const int value = color[p] << (desc->comp[p].depth - 8);
    for (int row = py; row < py + ph; ++row) {
      uint8_t* line = picture->data[p] + static_cast<ptrdiff_t>(row) * picture->linesize[p] + px * bytes;
      if (bytes == 1) {
        std::memset(line, value, static_cast<size_t>(pw));
      } else {
        uint16_t* wide = reinterpret_cast<uint16_t*>(line);
        std::fill(wide, wide + pw, static_cast<uint16_t>(value));
      }
    }
  }
}

// True for the formats whose planes can be turned byte by byte: planar, 8 bits a component, and
// chroma subsampled alike in both directions (a turned 4:2:2 picture would be 4:4:0).
bool Turnable(const AVPixFmtDescriptor* desc) {
  if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
    return false;
  if (desc->log2_chroma_w != desc->log2_chroma_h) return false;
  for (int c = 0; c < desc->nb_components; ++c)
    if (desc->comp[c].depth > 8 || desc->comp[c].step != 1) return false;
  return true;
}

// One plane of w x h bytes turned clockwise by `rotation` degrees (90, 180, 270).
void TurnPlane(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, int rotation) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
    if (rotation == 180) {
      uint8_t* out = dst + static_cast<ptrdiff_t>(h - 1 - y) * dstStride + (w - 1);
      for (int x = 0; x < w; ++x) *(out - x) = row[x];
    } else if (rotation == 90) {
      // (x, y) goes to (h - 1 - y, x): the top left corner becomes the top right one.
      for (int x = 0; x < w; ++x) dst[static_cast<ptrdiff_t>(x) * dstStride + (h - 1 - y)] = row[x];
    } else {
      for (int x = 0; x < w; ++x) dst[static_cast<ptrdiff_t>(w - 1 - x) * dstStride + y] = row[x];
    }
  }
}

// A work frame of the given geometry and format, kept in `slot` from one picture to the next.
// `handOver`: the pipeline whose writer may have held the last picture (none in a serial run).
TResult<AVFrame*> WorkFrame(FramePtr& slot, int width, int height, AVPixelFormat format, const void* handOver) {
  const TStatus failed = TStatus::Refused("Cannot allocate temp picture, check pix fmt");
  AVFrame* frame = slot.get();
  if (!frame || frame->width != width || frame->height != height || frame->format != format) {
    FramePtr fresh(ff::av_frame_alloc());
    if (!fresh) return failed;
    fresh->format = format;
    fresh->width = width;
    fresh->height = height;
    if (ff::av_frame_get_buffer(fresh.get(), 0) < 0) return failed;
    slot = std::move(fresh);
    frame = slot.get();
  }
  // The encoder may still hold a reference to the last picture made here.
  if (ff::av_frame_make_writable(frame) < 0) return failed;
  AnnounceAcquire(handOver);
  return frame;
}

// The decoded picture as its source is shown (the display matrix's quarter turns), in a work
// frame of the output stream; nullptr when it cannot be converted.
TResult<AVFrame*> UprightPicture(TOutputStreamState& ost, AVFrame* picture, int scaleFlags, const void* handOver) {
  const AVFrame* source = picture;
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  if (!Turnable(ff::av_pix_fmt_desc_get(format))) {
    const TResult<AVFrame*> work =
        WorkFrame(ost.UprightSource, picture->width, picture->height, AV_PIX_FMT_YUV420P, handOver);
    if (!work) return work.Status();
    AVFrame* converted = *work;
    // Only the layout changes: a YUV picture keeps its matrix and range; an RGB or gray one
    // becomes YUV of the usual matrix of its size.
    const TColourDescription colour = PictureColour(picture, ost.SourceColour);
    TColourDescription yuv = colour;
    if (!IsScalerMatrix(yuv.Matrix)) {
      yuv.Matrix = UsualColour(picture->width, picture->height).Matrix;
      yuv.Range = AVCOL_RANGE_MPEG;
    }
    SwsContext* scaler = run::ColourScaler(ost.UprightScaler.release(), picture->width, picture->height, format, colour,
                                           picture->width, picture->height, AV_PIX_FMT_YUV420P, yuv, scaleFlags);
    ost.UprightScaler.reset(scaler);
    if (!scaler) return static_cast<AVFrame*>(nullptr);
    ff::sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, converted->data, converted->linesize);
    converted->colorspace = yuv.Matrix;
    converted->color_range = yuv.Range;
    source = converted;
  }
  const int w = source->width, h = source->height;
  const bool quarter = ost.Rotation != 180;
  const TResult<AVFrame*> turned =
      WorkFrame(ost.UprightPicture, quarter ? h : w, quarter ? w : h, static_cast<AVPixelFormat>(source->format),
                handOver);
  if (!turned) return turned.Status();
  AVFrame* out = *turned;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->format));
  for (int p = 0; p < 4 && source->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int pw = chroma ? -((-w) >> desc->log2_chroma_w) : w;
    const int ph = chroma ? -((-h) >> desc->log2_chroma_h) : h;
    TurnPlane(source->data[p], source->linesize[p], pw, ph, out->data[p], out->linesize[p], ost.Rotation);
  }
  run::CopyPictureProps(out, picture);
  if (source != picture) {
    // The converted picture's own description (a yuvj picture's range is no longer its format's).
    out->colorspace = source->colorspace;
    out->color_range = source->color_range;
  }
  return out;
}

}  // namespace

namespace run {

SwsContext* RangeAwareScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                             AVPixelFormat dstFormat, int flags) {
  // The scaler's own matrix (BT.601) on both sides; only the yuvj formats' range is their own.
  const auto described = [](AVPixelFormat format) {
    bool full = false;
    RangeTwin(format, &full);
    TColourDescription colour;
    colour.Matrix = AVCOL_SPC_SMPTE170M;
    colour.Range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return colour;
  };
  return ColourScaler(cached, srcW, srcH, srcFormat, described(srcFormat), dstW, dstH, dstFormat, described(dstFormat),
                      flags);
}

SwsContext* ColourScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, const TColourDescription& from,
                         int dstW, int dstH, AVPixelFormat dstFormat, const TColourDescription& to, int flags) {
  const AVPixelFormat src = RangeTwin(srcFormat, nullptr);
  const AVPixelFormat dst = RangeTwin(dstFormat, nullptr);
  // The ranges are the scaler's from its start: a scaler that only copies (same size, same
  // format) is chosen when it is made and would not convert a range given it later.
  const int srcRange = ScalerRange(src, from), dstRange = ScalerRange(dst, to);
  // A scaler writing planar RGB (the matrix step) sets full chroma interpolation on itself when it
  // is made: compared with the flags asked for, it would be made anew for every picture.
  constexpr int64_t kFlagsScalerAdds = SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  const auto option = [](SwsContext* scaler, const char* name) {
    int64_t value = -1;
    return ff::av_opt_get_int(scaler, name, 0, &value) >= 0 ? value : -1;
  };
  if (cached && (option(cached, "srcw") != srcW || option(cached, "srch") != srcH ||
                 option(cached, "src_format") != src || option(cached, "dstw") != dstW ||
                 option(cached, "dsth") != dstH || option(cached, "dst_format") != dst ||
                 (option(cached, "sws_flags") & ~kFlagsScalerAdds) != (flags & ~kFlagsScalerAdds) || (srcRange >= 0 && option(cached, "src_range") != srcRange) ||
                 (dstRange >= 0 && option(cached, "dst_range") != dstRange))) {
    ff::sws_freeContext(cached);
    cached = nullptr;
  }
  SwsContext* scaler = cached;
  if (!scaler) {
    scaler = ff::sws_alloc_context();
    if (!scaler) return nullptr;
    const bool set = ff::av_opt_set_int(scaler, "srcw", srcW, 0) >= 0 && ff::av_opt_set_int(scaler, "srch", srcH, 0) >= 0 &&
                     ff::av_opt_set_int(scaler, "src_format", src, 0) >= 0 &&
                     ff::av_opt_set_int(scaler, "dstw", dstW, 0) >= 0 && ff::av_opt_set_int(scaler, "dsth", dstH, 0) >= 0 &&
                     ff::av_opt_set_int(scaler, "dst_format", dst, 0) >= 0 &&
                     ff::av_opt_set_int(scaler, "sws_flags", flags, 0) >= 0 &&
                     (srcRange < 0 || ff::av_opt_set_int(scaler, "src_range", srcRange, 0) >= 0) &&
                     (dstRange < 0 || ff::av_opt_set_int(scaler, "dst_range", dstRange, 0) >= 0);
    if (!set || ff::sws_init_context(scaler, nullptr, nullptr) < 0) {
      ff::sws_freeContext(scaler);
      return nullptr;
    }
  }
  if (!SetScalerColour(scaler, src, from, dst, to)) {
    ff::sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

}  // namespace run

namespace {

// The output stream's picture in the encoder's geometry, in a buffer nobody else holds: the
// current one when it is free, else a free spare, else a new one (the spares are the pictures
// still held by the encoder or on their way to it; their number stays at what is in flight).
// Null when no buffer can be had.
AVFrame* WritableTempPicture(TOutputStreamState& ost, const void* handOver) {
  AVFrame* temp = ost.TempPicture.get();
  if (ff::av_frame_is_writable(temp)) {
    AnnounceAcquire(handOver);
    return temp;
  }
  for (FramePtr& spare : ost.SparePictures) {
    if (spare->width == temp->width && spare->height == temp->height && spare->format == temp->format &&
        ff::av_frame_is_writable(spare.get())) {
      AnnounceAcquire(handOver);
      std::swap(spare, ost.TempPicture);
      return ost.TempPicture.get();
    }
  }
  FramePtr fresh(ff::av_frame_alloc());
  if (!fresh) return nullptr;
  fresh->format = temp->format;
  fresh->width = temp->width;
  fresh->height = temp->height;
  if (ff::av_frame_get_buffer(fresh.get(), 0) < 0) return nullptr;
  ost.SparePictures.push_back(std::move(ost.TempPicture));
  ost.TempPicture = std::move(fresh);
  return ost.TempPicture.get();
}

}  // namespace

TResult<int> TTranscodeRun::OutputVideoFrame(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture) {
  AVCodecContext* enc = ost.Encoder;
  const AVRational tb = enc->time_base;
  int framesToWrite = 1;

  // Frame-rate sync against the input clock.
  const TInputStreamState& sync = SyncSource(ost);
  double syncPosition = static_cast<double>(sync.FramePts - Settings.ss) / 1000000.0 - ost.SyncJumpSeconds;
  // A jump of the source's clock (a damaged timestamp) beyond the longest gap that duplicated
  // pictures may fill is a discontinuity: it is taken out, and the output goes on from here.
  const double drift = syncPosition - static_cast<double>(ost.SyncOpts) * av_q2d(tb);
  if (ost.MaxGapSeconds > 0 && std::fabs(drift) > ost.MaxGapSeconds) {
    ost.SyncJumpSeconds += drift;
    syncPosition -= drift;
    if (Engine.LogConnected())
      Engine.DoLog(kLogError, RunFormat("Stream #%d.%d: the input's timestamps jump by %.3f s; the jump is taken out",
                                 ost.FileIndex, ost.StreamIndex, drift));
  }
  const bool applies = Settings.vsync > 0 || (Settings.vsync < 0 && av_q2d(tb) > 0.001);
  // A slide show's gap is filled with the picture before it (held until this one's time), not
  // with this one shown early: the held copies come first, this picture last.
  const bool holding = ost.HoldFrames > 1 && ost.HeldPicture && applies && Settings.vsync != 2;
  if (applies) {
    const double delta = syncPosition / av_q2d(tb) - static_cast<double>(ost.SyncOpts);
    if (delta < -1.1) {
      framesToWrite = 0;
    } else if (Settings.vsync == 2) {
      // Each picture keeps its own time, but never the time of the one before: in a time base
      // coarser than the source's steps (a screen recording's uneven milliseconds in ticks of
      // its nominal rate) two pictures can round onto one tick, which MP4 refuses. Such a
      // picture goes on the next tick (SyncOpts is one past the last written one).
      ost.SyncOpts = std::max(ost.SyncOpts, run::RoundEven(syncPosition / av_q2d(tb)));
    } else if (holding && delta > 0.5) {
      framesToWrite = static_cast<int>(std::min<double>(run::RoundEven(delta) + 1, INT32_MAX));
    } else if (delta > 1.1) {
      framesToWrite = static_cast<int>(std::min<double>(run::RoundEven(delta), INT32_MAX));
    }
    // Duplicates never carry the output past the source's duration (and its margin); a slide
    // show's gap of up to three of its pictures is its own pace, whatever the duration claims.
    if (framesToWrite > 1 && ost.DuplicateEndSeconds > 0) {
      const int64_t end = static_cast<int64_t>(std::ceil(ost.DuplicateEndSeconds / av_q2d(tb)));
      int64_t allowed = std::max<int64_t>(1, end - ost.SyncOpts);
      if (holding) allowed = std::max<int64_t>(allowed, 3 * static_cast<int64_t>(ost.HoldFrames));
      if (framesToWrite > allowed) {
        if (Engine.LogConnected())
          Engine.DoLog(kLogError, RunFormat("Stream #%d.%d: %lld duplicated pictures left out at the source's duration",
                                     ost.FileIndex, ost.StreamIndex, static_cast<long long>(framesToWrite - allowed)));
        framesToWrite = static_cast<int>(allowed);
      }
    }
    if (framesToWrite == 0) {
      ++Picture.DropFrames;
      if (Settings.v > 2 && Engine.LogConnected()) Engine.DoLog(kLogInfo, "*** drop!");
    } else if (framesToWrite > 1) {
      Picture.DupFrames += framesToWrite;
      if (Settings.v > 2 && Engine.LogConnected()) Engine.DoLog(kLogInfo, RunFormat("*** %d dup!", framesToWrite - 1));
    }
  } else {
    ost.SyncOpts = run::RoundEven(syncPosition / av_q2d(tb));
  }

  const int heldCopies = holding ? framesToWrite - 1 : 0;
  framesToWrite = std::min(framesToWrite, Settings.MaxFrames[kFramesVideo] - ost.FrameNumber);
  // No frame starts at or after the recording time.
  if (Settings.t != std::numeric_limits<int64_t>::max()) {
    const int64_t limit = ff::av_rescale_q_rnd(Settings.t, AVRational{1, 1000000}, tb, AV_ROUND_UP);
    framesToWrite = static_cast<int>(std::min<int64_t>(framesToWrite, limit - ost.SyncOpts));
  }
  if (framesToWrite <= 0) return 0;

  if (ost.Rotation != 0) {
    const TResult<AVFrame*> upright = UprightPicture(ost, picture, SwsFlags, Schedule->HandOverKey());
    if (!upright) return upright.Status();
    picture = *upright;
    if (!picture) {
      if (Engine.LogConnected()) Engine.DoLog(kLogError, "Cannot get resampling context");
      return 0;
    }
  }

  if (!ost.FilterSteps.empty() || ost.BurntBitmaps) {
    const TResult<AVFrame*> filtered = FilterPicture(ost, ist, picture);
    if (!filtered) return filtered.Status();
    if (!*filtered) return 0;
    picture = *filtered;
  }

  const AVPixelFormat inFormat = static_cast<AVPixelFormat>(picture->format);
  const AVPixFmtDescriptor* inDesc = ff::av_pix_fmt_desc_get(inFormat);
  if (!inDesc) return 0;

  // Crop: a view into the decoded planes.
  const int cropW = picture->width - (ost.VideoCrop ? Settings.cropleft + Settings.cropright : 0);
  const int cropH = picture->height - (ost.VideoCrop ? Settings.croptop + Settings.cropbottom : 0);
  if (cropW <= 0 || cropH <= 0) {
    if (Engine.LogConnected()) Engine.DoLog(kLogError, "error cropping picture");
    return 0;
  }
  uint8_t* formatted[4];
  OffsetPlanes(inDesc, picture->data, picture->linesize, ost.VideoCrop ? ost.TopBand : 0,
               ost.VideoCrop ? ost.LeftBand : 0, formatted);

  // A picture whose size or format is not what the setup saw goes through the scaler as well.
  const int innerW = enc->width - ost.PadLeftBand - ost.PadRightBand;
  const int innerH = enc->height - ost.PadTopBand - ost.PadBottomBand;
  // Its colour description, too: a picture of another matrix or range than the encoder's is
  // converted on the way.
  const TColourDescription inColour = PictureColour(picture, ost.SourceColour);
  if (!ost.VideoResample && (cropW != innerW || cropH != innerH || inFormat != enc->pix_fmt ||
                             NeedsColourConversion(inColour, ost.OutputColour))) {
    FramePtr temp(ff::av_frame_alloc());
    if (!temp) return TStatus::Refused("Cannot allocate temp picture, check pix fmt");
    temp->format = enc->pix_fmt;
    temp->width = enc->width;
    temp->height = enc->height;
    if (ff::av_frame_get_buffer(temp.get(), 0) < 0)
      return TStatus::Refused("Cannot allocate temp picture, check pix fmt");
    ost.TempPicture = std::move(temp);
    ost.VideoResample = 1;
  }

  const AVFrame* finalPicture = picture;
  bool cropOnly = ost.VideoCrop && !ost.VideoResample && !ost.VideoPad;
  if (ost.VideoResample || ost.VideoPad) {
    // The encoder (or the writer stage's queue) may still hold a reference to the last picture
    // made here: the picture is made in one that nobody holds, so nothing is copied.
    AVFrame* temp = WritableTempPicture(ost, Schedule->HandOverKey());
    if (!temp) return TStatus::Refused("Cannot allocate temp picture, check pix fmt");
    const AVPixFmtDescriptor* outDesc = ff::av_pix_fmt_desc_get(enc->pix_fmt);
    uint8_t* inner[4];
    OffsetPlanes(outDesc, temp->data, temp->linesize, ost.PadTopBand, ost.PadLeftBand, inner);
    if (ost.VideoResample) {
      // A stream may change its picture on the way; the scaler asserts on what it cannot take.
      std::string problem = PictureProblem(cropW, cropH, inFormat);
      if (problem.empty()) problem = ScalerProblem(inFormat, false);
      if (!problem.empty())
        return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: %s", ist.FileIndex, ist.StreamIndex,
                                        problem.c_str()));
      const run::TScalerTarget target = run::ScalerTarget(inColour, ost.OutputColour, enc->pix_fmt);
      SwsContext* scaler = run::ColourScaler(ost.ScaleContext.release(), cropW, cropH, inFormat, inColour, innerW,
                                             innerH, target.Format, target.Colour, SwsFlags);
      ost.ScaleContext.reset(scaler);
      if (!scaler) return TStatus::Refused("Cannot get resampling context");
      ost.ResampleHeight = cropH;
      if (target.ThroughRgb) {
        const TColourDescription between = target.Colour;
        // The RGB picture stays here: nobody else holds it.
        const TResult<AVFrame*> rgb = WorkFrame(ost.MatrixPicture, innerW, innerH, run::kMatrixFormat, nullptr);
        if (!rgb) return rgb.Status();
        ff::sws_scale(scaler, formatted, picture->linesize, 0, ost.ResampleHeight, (*rgb)->data, (*rgb)->linesize);
        SwsContext* second = run::ColourScaler(ost.MatrixScaler.release(), innerW, innerH, run::kMatrixFormat, between,
                                               innerW, innerH, enc->pix_fmt, ost.OutputColour, SwsFlags);
        ost.MatrixScaler.reset(second);
        if (!second) return TStatus::Refused("Cannot get resampling context");
        ff::sws_scale(second, (*rgb)->data, (*rgb)->linesize, 0, innerH, inner, temp->linesize);
      } else {
        ff::sws_scale(scaler, formatted, picture->linesize, 0, ost.ResampleHeight, inner, temp->linesize);
        if (target.MatrixStep)
          TMatrixStep(inColour.Matrix, ost.OutputColour.Matrix, ost.OutputColour.Range == AVCOL_RANGE_JPEG)
              .Apply(inner, temp->linesize, innerW, innerH, enc->pix_fmt);
      }
    } else {
      ff::av_image_copy(inner, temp->linesize, const_cast<const uint8_t**>(formatted), picture->linesize, enc->pix_fmt,
                        innerW, innerH);
    }
    if (ost.VideoPad) {
      const int w = enc->width, h = enc->height;
      FillRect(temp, 0, 0, w, ost.PadTopBand, ost.PadColour);
      FillRect(temp, 0, h - ost.PadBottomBand, w, ost.PadBottomBand, ost.PadColour);
      FillRect(temp, 0, ost.PadTopBand, ost.PadLeftBand, innerH, ost.PadColour);
      FillRect(temp, w - ost.PadRightBand, ost.PadTopBand, ost.PadRightBand, innerH, ost.PadColour);
    }
    finalPicture = temp;
    cropOnly = false;
  }

  if (!ost.EncoderFrame) {
    ost.EncoderFrame.reset(ff::av_frame_alloc());
    if (!ost.EncoderFrame) return TStatus::Refused("av_mallocz fail");
  }
  AVFrame* frame = ost.EncoderFrame.get();
  const TOutputStreamSetup* setup = Files.OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
  const AVCodecContext* videoOptions = Engine.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  const bool interlacedCoding =
      videoOptions && (videoOptions->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
  float quality = Settings.sameq ? ist.Quality : (setup ? setup->Quality : 0.0f);
  if (quality == 0.0f && (enc->flags & AV_CODEC_FLAG_QSCALE)) quality = static_cast<float>(enc->global_quality);

  int encodedSize = 0;
  // Hands `frame` to the encoder and counts it as the output's next frame.
  const auto submit = [&]() -> TStatus {
    const TResult<int64_t> bytes = SubmitFrame(ost, frame, "Video encoding failed");
    ff::av_frame_unref(frame);
    if (!bytes) return bytes.Status();
    if (*bytes > 0) encodedSize = static_cast<int>(*bytes);
    ++ost.SyncOpts;
    ++ost.FrameNumber;
    return {};
  };
  for (int i = 0; i < framesToWrite; ++i) {
    if (StopSeen()) break;
    if (i < heldCopies) {
      // The picture before this one, as it went to the encoder, at the next frame's time.
      if (ff::av_frame_ref(frame, ost.HeldPicture.get()) < 0) return TStatus::Refused("Video encoding failed");
      frame->pts = ost.SyncOpts;
      TESSIVANE_TRY(submit());
      continue;
    }
    // The decoded (or scaled) picture itself goes to the encoder: a reference, no copy.
    if (ff::av_frame_ref(frame, finalPicture) < 0) return TStatus::Refused("Video encoding failed");
    if (cropOnly) {
      // The area within the frame's own planes: a picture without buffer references (a hooked
      // one) was copied by the reference just made, and the encoder must read that copy.
      uint8_t* cropped[4];
      OffsetPlanes(inDesc, frame->data, frame->linesize, ost.TopBand, ost.LeftBand, cropped);
      for (int p = 0; p < 4; ++p) frame->data[p] = cropped[p];
      frame->width = cropW;
      frame->height = cropH;
    }
    frame->interlaced_frame = picture->interlaced_frame;
    if (interlacedCoding) frame->top_field_first = Settings.top == -1 ? picture->top_field_first : Settings.top;
    frame->quality = static_cast<int>(run::RoundEven(quality));
    // With a motion-estimation threshold the encoder keeps the source's picture types (an
    // unscaled picture carries the decoder's); otherwise it chooses.
    if (Settings.me_threshold == 0) frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->key_frame = 0;
    frame->pts = ost.SyncOpts;
    frame->sample_aspect_ratio = enc->sample_aspect_ratio;
    // The picture is in the encoder's description now, whatever the decoded one said.
    frame->color_primaries = enc->color_primaries;
    frame->color_trc = enc->color_trc;
    frame->colorspace = enc->colorspace;
    frame->color_range = enc->color_range;
    // A slide show keeps what it hands over: the held picture of the frames up to the next one.
    if (ost.HoldFrames > 1) {
      if (!ost.HeldPicture) ost.HeldPicture.reset(ff::av_frame_alloc());
      if (!ost.HeldPicture) return TStatus::Refused("av_mallocz fail");
      ff::av_frame_unref(ost.HeldPicture.get());
      if (ff::av_frame_ref(ost.HeldPicture.get(), frame) < 0) return TStatus::Refused("Video encoding failed");
    }
    TESSIVANE_TRY(submit());
  }
  return encodedSize;
}

TResult<AVFrame*> TTranscodeRun::FilterPicture(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture) {
  // The picture's time on its source's clock: the subtitles' times are on it.
  const int64_t stamp = picture->best_effort_timestamp != AV_NOPTS_VALUE ? picture->best_effort_timestamp : picture->pts;
  const auto refuse = [&](const std::string& why) {
    return TStatus::Refused(RunFormat("Output stream #%d.%d cannot be made: %s", ost.FileIndex, ost.StreamIndex,
                                      why.c_str()));
  };
  if (!ost.FilterSteps.empty()) {
    if (!ost.Filter || !ost.Filter->Takes(picture)) {
      ost.FilterTimeBase = ist.Stream->time_base.num > 0 ? ist.Stream->time_base : AVRational{1, 1000000};
      TResult<std::unique_ptr<TPictureFilter>> made =
          TPictureFilter::Make(ost.FilterSteps, picture->width, picture->height,
                               static_cast<AVPixelFormat>(picture->format), picture->sample_aspect_ratio,
                               ost.FilterTimeBase);
      if (!made) return refuse(made.Status().Message());
      ost.Filter = std::move(*made);
    }
    if (!ost.FilterInput) ost.FilterInput.reset(ff::av_frame_alloc());
    if (!ost.FilteredPicture) ost.FilteredPicture.reset(ff::av_frame_alloc());
    if (!ost.FilterInput || !ost.FilteredPicture) return TStatus::Refused("av_mallocz fail");
    ff::av_frame_unref(ost.FilterInput.get());
    if (ff::av_frame_ref(ost.FilterInput.get(), picture) < 0) return TStatus::Refused("av_mallocz fail");
    ost.FilterInput->pts = stamp != AV_NOPTS_VALUE ? stamp : 0;
    bool produced = false;
    const TStatus filtered = ost.Filter->Filter(ost.FilterInput.get(), ost.FilteredPicture.get(), &produced);
    ff::av_frame_unref(ost.FilterInput.get());
    if (!filtered) return refuse(filtered.Message());
    if (!produced) return static_cast<AVFrame*>(nullptr);
    picture = ost.FilteredPicture.get();
  }
  if (ost.BurntBitmaps && stamp != AV_NOPTS_VALUE) {
    const TSubtitleEvent* event = ost.BurntBitmaps->At(ff::av_rescale_q(stamp, ist.Stream->time_base, {1, 1000000}));
    if (!event) return picture;
    if (!TPictureSubtitles::DrawsOn(static_cast<AVPixelFormat>(picture->format))) {
      if (!ost.DrawWarned && Engine.LogConnected())
        Engine.DoLog(kLogError, RunFormat("Stream #%d.%d: picture subtitles are not drawn on %s pictures", ost.FileIndex,
                                          ost.StreamIndex,
                                          ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format))));
      ost.DrawWarned = true;
      return picture;
    }
    if (!ost.BurntPicture) ost.BurntPicture.reset(ff::av_frame_alloc());
    if (!ost.BurntPicture) return TStatus::Refused("av_mallocz fail");
    ff::av_frame_unref(ost.BurntPicture.get());
    // A copy of its own: the decoder and the other outputs keep the picture as it was.
    if (ff::av_frame_ref(ost.BurntPicture.get(), picture) < 0 || ff::av_frame_make_writable(ost.BurntPicture.get()) < 0)
      return TStatus::Refused("Cannot allocate temp picture, check pix fmt");
    ost.BurntBitmaps->Draw(*event, ost.BurntPicture.get(), PictureColour(picture, ost.SourceColour));
    picture = ost.BurntPicture.get();
  }
  return picture;
}

TStatus TTranscodeRun::HoldLastPicture(TOutputStreamState& ost) {
  if (ost.HoldFrames <= 1 || !ost.HeldPicture) return {};
  const FramePtr held = std::move(ost.HeldPicture);
  int64_t copies = std::min<int64_t>(ost.HoldFrames - 1, Settings.MaxFrames[kFramesVideo] - ost.FrameNumber);
  if (Settings.t != std::numeric_limits<int64_t>::max())
    copies = std::min(copies, ff::av_rescale_q_rnd(Settings.t, AVRational{1, 1000000}, ost.Encoder->time_base, AV_ROUND_UP) -
                                  ost.SyncOpts);
  if (copies <= 0) return {};
  if (!ost.EncoderFrame) {
    ost.EncoderFrame.reset(ff::av_frame_alloc());
    if (!ost.EncoderFrame) return TStatus::Refused("av_mallocz fail");
  }
  AVFrame* frame = ost.EncoderFrame.get();
  Picture.DupFrames += static_cast<int>(copies);
  for (int64_t i = 0; i < copies && !StopSeen(); ++i) {
    if (ff::av_frame_ref(frame, held.get()) < 0) return TStatus::Refused("Video encoding failed");
    frame->pts = ost.SyncOpts;
    const TResult<int64_t> bytes = SubmitFrame(ost, frame, "Video encoding failed");
    ff::av_frame_unref(frame);
    if (!bytes) return bytes.Status();
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
  return {};
}

void run::CopyPictureProps(AVFrame* work, const AVFrame* source) {
  while (work->nb_side_data > 0) ff::av_frame_remove_side_data(work, work->side_data[0]->type);
  ff::av_dict_free(&work->metadata);
  ff::av_frame_copy_props(work, source);
}

}  // namespace tessivane
