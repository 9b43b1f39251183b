// The picture step before crop and scale that the libraries' filters do: the tone mapping of an
// HDR source into an SDR output and the text subtitles burnt into the picture (libavfilter's
// zscale, tonemap and subtitles filters), and the picture subtitles (DVD, PGS) burnt in by the
// engine itself from the bitmaps their decoder gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ColourDescription.h"
#include "engine/EngineStatus.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "probe/ToneMap.h"

namespace tessivane {

// The metadata as x265's "master-display" and "max-cll" params, and as SVT-AV1's
// "mastering-display" and "content-light" params, joined by ':' ("" when there is none).
std::string X265HdrParams(const THdrMetadata& metadata);
std::string SvtAv1HdrParams(const THdrMetadata& metadata, const TColourDescription& colour);

// The tone mapping of pictures described by `source` (ToneMapChain, probe/ToneMap.h).
std::vector<TFilterStep> ToneMapSteps(const TColourDescription& source, double peakNits);
// The description of what ToneMapSteps makes.
TColourDescription ToneMappedColour();

// A chain of filters between a buffer source and a buffer sink, for pictures of one geometry and
// format (a picture of another is given a chain made anew). Pictures come out as they go in: one
// for one, at once (no filter of the chains used here holds a picture back).
class TPictureFilter {
 public:
  // Null with the reason when libavfilter is not loaded, a filter is missing or refuses its
  // options. Times are in `timeBase`.
  static TResult<std::unique_ptr<TPictureFilter>> Make(const std::vector<TFilterStep>& steps, int width, int height,
                                                       AVPixelFormat format, AVRational aspect, AVRational timeBase);
  bool Takes(const AVFrame* picture) const {
    return picture->width == Width && picture->height == Height && picture->format == Format;
  }
  // The filtered picture of `picture` (whose pts is in the time base) into `out`, which is
  // unreferenced first; false in *produced when the chain gave nothing back.
  TStatus Filter(const AVFrame* picture, AVFrame* out, bool* produced);

 private:
  FilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;  // owned by the graph
  AVFilterContext* Sink = nullptr;
  int Width = 0, Height = 0;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
};

// The events of a picture subtitle stream, read and decoded once when the run is set up.
struct TSubtitleBitmap {
  int X = 0, Y = 0, Width = 0, Height = 0;
  std::vector<uint32_t> Argb;  // Width x Height, 0xAARRGGBB
  bool Forced = false;
};
struct TSubtitleEvent {
  int64_t StartUs = 0, EndUs = 0;  // the source's clock; shown from Start to before End
  std::vector<TSubtitleBitmap> Bitmaps;
};
class TPictureSubtitles {
 public:
  // Reads picture subtitle stream `streamIndex` of the file at `url` whole. `forcedOnly`: only
  // the forced bitmaps are kept (all of them when the stream's disposition is forced).
  static TResult<std::unique_ptr<TPictureSubtitles>> Read(const std::string& url, int streamIndex, bool forcedOnly);
  // The event shown at `us`, or null.
  const TSubtitleEvent* At(int64_t us) const;
  // Draws `event` over a planar YUV picture described by `colour` (the bitmaps' canvas is scaled
  // onto the picture). False when the picture's format is not one it draws on.
  bool Draw(const TSubtitleEvent& event, AVFrame* picture, const TColourDescription& colour) const;
  static bool DrawsOn(AVPixelFormat format);
  int CanvasWidth = 0, CanvasHeight = 0;  // 0: the picture's size
  std::vector<TSubtitleEvent> Events;     // in time order
};

}  // namespace tessivane
