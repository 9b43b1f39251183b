#include "engine/HookPicture.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "engine/ColourDescription.h"
#include "engine/Deinterlace.h"
#include "engine/HookBitmap.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

namespace {

// Row alignment of the engine's picture copies (what the scalers' vector code likes).
constexpr int kPlaneAlign = 32;

struct Planes {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

Planes PlanesOf(const AVFrame* picture) {
  Planes planes;
  for (int i = 0; i < 4; ++i) {
    planes.data[i] = picture->data[i];
    planes.linesize[i] = picture->linesize[i];
  }
  return planes;
}

void LogError(TCustomFFmpeg& engine, const std::string& text) {
  if (engine.LogConnected()) engine.DoLog(kLogError, text);
}

// Makes `buffer` hold at least `size` bytes, reallocating only when it is missing or too small.
bool GrowBuffer(AvBufferPtr& buffer, int& buffer_size, int size) {
  if (buffer && buffer_size >= size) return true;
  buffer.reset();
  buffer_size = 0;
  buffer.reset(static_cast<uint8_t*>(ff::av_malloc(static_cast<size_t>(size))));
  if (!buffer) return false;
  buffer_size = size;
  return true;
}

// Lays out a w x h picture of `format` in `buffer`, growing it first. False when it cannot.
bool FillPlanes(AvBufferPtr& buffer, int& buffer_size, AVPixelFormat format, int w, int h, Planes& planes) {
  const int size = ff::av_image_get_buffer_size(format, w, h, kPlaneAlign);
  if (size <= 0 || !GrowBuffer(buffer, buffer_size, size)) return false;
  return ff::av_image_fill_arrays(planes.data, planes.linesize, buffer.get(), format, w, h, kPlaneAlign) >= 0;
}

void CopyPicture(Planes& to, const Planes& from, AVPixelFormat format, int w, int h) {
  const uint8_t* source[4] = {from.data[0], from.data[1], from.data[2], from.data[3]};
  ff::av_image_copy(to.data, to.linesize, source, from.linesize, format, w, h);
}

// Converts between two pictures of one size through a cached scaler context (made again only when
// the formats, the size or the colour description change), in the matrix and range of the
// picture (`colour`) on its YUV side, so that the handler sees the colours a player shows and
// what it paints comes out as painted. False when no context can be made.
bool Convert(SwsContextPtr& context, const Planes& from, AVPixelFormat from_format, Planes& to, AVPixelFormat to_format,
             int w, int h, const TColourDescription& colour) {
  const TColourDescription rgb = run::RgbBetween(colour);
  const bool toRgb = ff::av_pix_fmt_desc_get(to_format) && (ff::av_pix_fmt_desc_get(to_format)->flags & AV_PIX_FMT_FLAG_RGB);
  context.reset(run::ColourScaler(context.release(), w, h, from_format, toRgb ? colour : rgb, w, h, to_format,
                                  toRgb ? rgb : colour, SWS_BICUBIC));
  if (!context) return false;
  ff::sws_scale(context.get(), from.data, from.linesize, 0, h, to.data, to.linesize);
  return true;
}

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Hook decision for the frame-hook modules: the before-hook when connected, else the hook ranges.
void DecideModuleHooking(TCustomFFmpeg& engine, THookState& hooks, int64_t pts) {
  if (engine.OnBeforeHook) {
    std::exception_ptr error;
    try {
      engine.DoBeforeHook(pts, hooks.HookAction);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      LogError(engine, "Error occurs OnBeforeHook: " + MessageOf(error));
      hooks.HookAction = haStop;
    }
    if (hooks.HookAction == haStop) engine.UsingVhook = 0;
    return;
  }
  const int count = static_cast<int>(engine.HookRanges.size());
  if (count == 0) return;
  hooks.HookAction = haIgnore;
  for (int i = std::max(hooks.HookRangeIndex, 0); i < count; ++i) {
    const THookRange& range = engine.HookRanges[static_cast<size_t>(i)];
    if (range.StartUs <= pts && pts <= range.EndUs) {
      hooks.HookRangeIndex = i;
      hooks.HookAction = haContinue;
      break;
    }
    if (i == count - 1 && range.EndUs < pts) {
      hooks.HookAction = haStop;
      engine.UsingVhook = 0;
    }
  }
}

// The custom hook: the working picture as 24-bit BGR in HookBitmap, handed to the handler, and
// written back when it asks. Switches the custom hook off for the run when the handler asks to
// stop or a conversion cannot be set up.
void RunCustomHook(TCustomFFmpeg& engine, THookState& hooks, Planes& working, AVPixelFormat format, int w, int h,
                   int64_t pts, const TColourDescription& colour) {
  if (!hooks.HookBitmap) hooks.HookBitmap = CreateHookBitmap(w, h);
  if (!hooks.HookBitmap) return;
  THookBitmap& bitmap = *hooks.HookBitmap;
  bool stop = false;
  const AVPixelFormat bgr_format = static_cast<AVPixelFormat>(engine.HookPixelFormat);
  const bool convert = bgr_format != format;
  Planes bgr = working;
  if (convert) {
    if (!FillPlanes(hooks.HookRgbBuffer, hooks.HookRgbBufferSize, bgr_format, w, h, bgr)) {
      LogError(engine, "hook buf malloc error.");
      return;
    }
    if (!Convert(hooks.ToRgbContext, working, format, bgr, bgr_format, w, h, colour)) {
      LogError(engine, "Cannot initialize the toRGB conversion context");
      stop = true;
    }
  }
  if (!stop) {
    CopyToHookBitmap(bitmap, bgr.data[0], bgr.linesize[0], w, h);
    bool update = true;
    std::exception_ptr error;
    try {
      const std::lock_guard canvas(bitmap.CanvasLock);
      engine.DoCustomHook(bitmap, hooks.HookFrameNumber, pts, update, stop);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      LogError(engine, "Error occurs OnCustomHook: " + MessageOf(error));
      update = false;
    }
    if (update) {
      CopyFromHookBitmap(bitmap, bgr.data[0], bgr.linesize[0], w, h);
      if (convert && !Convert(hooks.FromRgbContext, bgr, bgr_format, working, format, w, h, colour)) {
        LogError(engine, "Cannot initialize the fromRGB conversion context");
        stop = true;
      }
    }
  }
  if (stop) {
    engine.OnCustomHook = nullptr;
    hooks.HookAction = haStop;
    engine.UsingVhook = 0;
  }
}

// Points the decoded picture at the processed copy. The decoder's buffer references go: the
// planes no longer lie in them, and a frame without references is copied by whoever keeps it.
void HandOver(AVFrame* picture, const Planes& working) {
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    ff::av_buffer_unref(&picture->buf[i]);
    picture->data[i] = i < 4 ? working.data[i] : nullptr;
    picture->linesize[i] = i < 4 ? working.linesize[i] : 0;
  }
  picture->extended_data = picture->data;
}

}  // namespace

void PrepareHookedPicture(TCustomFFmpeg& engine, THookState& hooks, TInputStreamState& ist, AVFrame* picture) {
  const AVCodecContext* decoder = ist.Decoder;
  // The frame's own geometry describes its planes; the decoder's is the fallback.
  const int w = picture->width > 0 ? picture->width : (decoder ? decoder->width : 0);
  const int h = picture->height > 0 ? picture->height : (decoder ? decoder->height : 0);
  const AVPixelFormat format = picture->format >= 0 ? static_cast<AVPixelFormat>(picture->format)
                                                    : (decoder ? decoder->pix_fmt : AV_PIX_FMT_NONE);
  hooks.HookFrameNumber += 1;
  const int64_t pts = ist.FramePts;
  const bool custom = static_cast<bool>(engine.OnCustomHook);

  if (!custom && engine.UsingVhook) DecideModuleHooking(engine, hooks, pts);
  const bool modules = !custom && engine.UsingVhook && hooks.HookAction == haContinue;
  if (!engine.deinterlace && !custom && !modules) return;
  if (w <= 0 || h <= 0 || format == AV_PIX_FMT_NONE) return;

  const Planes decoded = PlanesOf(picture);
  Planes working;
  if (!FillPlanes(hooks.HookBuffer, hooks.HookBufferSize, format, w, h, working)) {
    LogError(engine, "hook buf malloc error.");
    return;
  }
  if (engine.deinterlace) {
    if (DeinterlacePicture(working.data, working.linesize, decoded.data, decoded.linesize, format, w, h) < 0) {
      LogError(engine, "deinterlace error.");
      // Hooks change their picture in place and must never write into the decoder's own buffers
      // (later pictures are predicted from them): they still get a plain copy.
      if (custom || modules)
        CopyPicture(working, decoded, format, w, h);
      else
        working = decoded;
    }
  } else {
    CopyPicture(working, decoded, format, w, h);
  }

  if (custom) {
    // The picture's colour description: its tags, its stream's, the usual ones of its size.
    TColourDescription stream;
    if (decoder)
      stream = KnownColour(ColourTags(*decoder),
                           format, w, h);
    RunCustomHook(engine, hooks, working, format, w, h, pts, PictureColour(picture, stream));
  } else if (modules) {
    TFrameHookPicture hooked;
    for (int i = 0; i < 4; ++i) {
      hooked.data[i] = working.data[i];
      hooked.linesize[i] = working.linesize[i];
    }
    for (const TFrameHook& hook : engine.FrameHooks)
      if (hook.Process) hook.Process(hook.Context, &hooked, format, w, h, pts);
  }

  if (working.data[0] != decoded.data[0]) HandOver(picture, working);
}

}  // namespace tessivane
