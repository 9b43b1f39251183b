// Tone mapping and burnt-in subtitles: the filter chains of libavfilter and the engine's own
// drawing of picture subtitles.
#include "engine/PictureFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "medialib/CodecLock.h"

namespace tessivane {

namespace {

// A rational as a whole number of `unit`s (x265's fixed point).
long long Units(AVRational value, double unit) {
  // A denominator of zero or less gives 0, which also keeps an unset rational from dividing by
  // zero. A primary of 34000/50000 in units of 0.00002 gives 34000.
  return value.den > 0 ? std::llround(av_q2d(value) / unit) : 0;
}

// The ':' goes in only once the text holds something, so one item stands alone and an empty list
// gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ":") + item;
  return text;
}

}  // namespace

// The mastering display is written only with both its primaries and its luminance, because the one
// string has to hold them all. The light levels don't depend on it, so a source with only those
// still gets its max-cll.
std::string X265HdrParams(const THdrMetadata& metadata) {
  std::vector<std::string> items;
  if (metadata.Mastering && metadata.Mastering->has_primaries && metadata.Mastering->has_luminance) {
    const AVMasteringDisplayMetadata& m = *metadata.Mastering;
    // Primaries in 0.00002 units, luminance in 0.0001 cd/m2; x265 lists green, blue, red.
    const auto xy = [&](int p) {
      return "(" + std::to_string(Units(m.display_primaries[p][0], 0.00002)) + "," +
             std::to_string(Units(m.display_primaries[p][1], 0.00002)) + ")";
    };
    // FFmpeg stores the primaries as red, green, blue (0, 1, 2), hence the indices 1, 2, 0 here.
    // The peak luminance comes before the minimum: 1000 cd/m2 is written as 10000000.
    items.push_back("master-display=G" + xy(1) + "B" + xy(2) + "R" + xy(0) + "WP(" +
                    std::to_string(Units(m.white_point[0], 0.00002)) + "," +
                    std::to_string(Units(m.white_point[1], 0.00002)) + ")L(" +
                    std::to_string(Units(m.max_luminance, 0.0001)) + "," +
                    std::to_string(Units(m.min_luminance, 0.0001)) + ")");
  }
  if (metadata.Light)
    items.push_back("max-cll=" + std::to_string(metadata.Light->MaxCLL) + "," + std::to_string(metadata.Light->MaxFALL));
  return Joined(items);
}

// Each part of the colour description is added on its own, and an unspecified one is left out
// rather than sent as a number. The enum values can be written as they are because FFmpeg numbers
// them by the standard code points that AV1 also uses.
std::string SvtAv1HdrParams(const THdrMetadata& metadata, const TColourDescription& colour) {
  std::vector<std::string> items;
  // The sequence header's colour description, which the wrapper leaves to these params.
  if (colour.Primaries != AVCOL_PRI_UNSPECIFIED) items.push_back("color-primaries=" + std::to_string(colour.Primaries));
  if (colour.Transfer != AVCOL_TRC_UNSPECIFIED)
    items.push_back("transfer-characteristics=" + std::to_string(colour.Transfer));
  if (colour.Matrix != AVCOL_SPC_UNSPECIFIED) items.push_back("matrix-coefficients=" + std::to_string(colour.Matrix));
  // 1 stands for full range; another specified range is written as 0, the limited one.
  if (colour.Range != AVCOL_RANGE_UNSPECIFIED)
    items.push_back(std::string("color-range=") + (colour.Range == AVCOL_RANGE_JPEG ? "1" : "0"));
  if (metadata.Mastering && metadata.Mastering->has_primaries && metadata.Mastering->has_luminance) {
    const AVMasteringDisplayMetadata& m = *metadata.Mastering;
    char text[256];
    // Unlike x265's whole units, these are plain decimals. Four places keep a minimum luminance of
    // 0.0001 from being printed as zero. The order is again green, blue, red from the stored red,
    // green, blue.
    std::snprintf(text, sizeof text,
                  "mastering-display=G(%.4f,%.4f)B(%.4f,%.4f)R(%.4f,%.4f)WP(%.4f,%.4f)L(%.4f,%.4f)",
                  av_q2d(m.display_primaries[1][0]), av_q2d(m.display_primaries[1][1]),
                  av_q2d(m.display_primaries[2][0]), av_q2d(m.display_primaries[2][1]),
                  av_q2d(m.display_primaries[0][0]), av_q2d(m.display_primaries[0][1]), av_q2d(m.white_point[0]),
                  av_q2d(m.white_point[1]), av_q2d(m.max_luminance), av_q2d(m.min_luminance));
    items.emplace_back(text);
  }
  if (metadata.Light)
    items.push_back("content-light=" + std::to_string(metadata.Light->MaxCLL) + "," +
                    std::to_string(metadata.Light->MaxFALL));
  return Joined(items);
}

std::vector<TFilterStep> ToneMapSteps(const TColourDescription& source, double peakNits) {
  return ToneMapChain(source.Transfer, source.Primaries, source.Matrix, source.Range, peakNits);
}

// These values are fixed, not read from the chain, so a change to what the tone mapping ends in
// has to be made here too.
TColourDescription ToneMappedColour() {
  return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
}

// Builds source, steps and sink in that order, links each to the one before, and configures the
// graph last. The contexts belong to the graph and the graph to `filter`, so an early return at
// any step releases what was built so far.
TResult<std::unique_ptr<TPictureFilter>> TPictureFilter::Make(const std::vector<TFilterStep>& steps, int width,
                                                                int height, AVPixelFormat format, AVRational aspect,
                                                                AVRational timeBase) {
  // This has to come before the first call into libavfilter, whose functions are there only once
  // it is loaded.
  if (!medialib::AVFilterLoaded())
    return TStatus::Refused("the filter library is not loaded: " + medialib::FilterLibraryError());
  auto filter = std::make_unique<TPictureFilter>();
  filter->Graph.reset(ff::avfilter_graph_alloc());
  if (!filter->Graph) return TStatus::Refused("out of memory");
  // One thread: the task's codec threads are the job's share of the cores.
  filter->Graph->nb_threads = 1;
  // Allocates a filter in the graph, sets its options and only then initialises it, since filters
  // read their options during initialisation. *made is set on success alone.
  const auto make = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& options,
                        AVFilterContext** made) -> TStatus {
    const AVFilter* kind = ff::avfilter_get_by_name(name);
    if (!kind) return TStatus::Refused(std::string("the filter library has no ") + name + " filter");
    AVFilterContext* context = ff::avfilter_graph_alloc_filter(filter->Graph.get(), kind, nullptr);
    if (!context) return TStatus::Refused("out of memory");
    // The options are set one by one, not as one option string, so a value with a ':' in it, such
    // as a file path, needs no escaping. AV_OPT_SEARCH_CHILDREN is needed because a filter's own
    // options live in its private object, a child of the context.
    for (const auto& [key, value] : options)
      if (ff::av_opt_set(context, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
        return TStatus::Refused(std::string("the ") + name + " filter refuses " + key + "=" + value);
    if (ff::avfilter_init_str(context, nullptr) < 0)
      return TStatus::Refused(std::string("the ") + name + " filter cannot be set up");
    *made = context;
    return {};
  };
  char text[32];
  // The pixel format goes in as its number, which the option accepts just as it does a name.
  std::vector<std::pair<std::string, std::string>> source = {
      {"width", std::to_string(width)}, {"height", std::to_string(height)}, {"pix_fmt", std::to_string(format)}};
  std::snprintf(text, sizeof text, "%d/%d", timeBase.num, timeBase.den);
  source.emplace_back("time_base", text);
  // An unknown aspect, 0/1 in FFmpeg, becomes 1/1, so the filters take the pixels as square.
  std::snprintf(text, sizeof text, "%d/%d", aspect.num > 0 ? aspect.num : 1, aspect.den > 0 ? aspect.den : 1);
  source.emplace_back("pixel_aspect", text);
  TESSIVANE_TRY(make("buffer", source, &filter->Source));
  // `last` is the open end of the chain. With no steps it is still the source when the sink is
  // joined, and the pictures pass straight through.
  AVFilterContext* last = filter->Source;
  for (const TFilterStep& step : steps) {
    AVFilterContext* next = nullptr;
    TESSIVANE_TRY(make(step.Name.c_str(), step.Options, &next));
    if (ff::avfilter_link(last, 0, next, 0) < 0) return TStatus::Refused("the filters cannot be joined");
    last = next;
  }
  TESSIVANE_TRY(make("buffersink", {}, &filter->Sink));
  if (ff::avfilter_link(last, 0, filter->Sink, 0) < 0) return TStatus::Refused("the filters cannot be joined");
  // Formats are negotiated between the filters here, so all the links must be in place first.
  if (ff::avfilter_graph_config(filter->Graph.get(), nullptr) < 0)
    return TStatus::Refused("the filters cannot be set up for this picture");
  // Takes compares later pictures with these values; they are stored once the graph is ready for
  // exactly this geometry and format.
  filter->Width = width;
  filter->Height = height;
  filter->Format = format;
  return filter;
}

TStatus TPictureFilter::Filter(const AVFrame* picture, AVFrame* out, bool* produced) {
  *produced = false;
  // `out` is emptied before anything can fail, so no earlier picture is left in it when the call
  // returns without a new one.
  ff::av_frame_unref(out);
  // KEEP_REF makes the source take a reference of its own and leave the caller's frame as it is,
  // which is what allows the const_cast. Without the flag the source would take over the frame's
  // references and reset it.
  if (ff::av_buffersrc_add_frame_flags(Source, const_cast<AVFrame*>(picture), AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    return TStatus::Refused("the picture filters refuse a picture");
  const int got = ff::av_buffersink_get_frame(Sink, out);
  // A chain that has nothing to give yet, or has ended, is no failure: the status is Ok and
  // *produced stays false.
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
  if (got < 0) return TStatus::Refused("the picture filters fail on a picture");
  *produced = true;
  return {};
}

// ---- picture subtitles

TResult<std::unique_ptr<TPictureSubtitles>> TPictureSubtitles::Read(const std::string& url, int streamIndex,
                                                                     bool forcedOnly) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0)
    return TStatus::Refused("cannot open " + url + " for its subtitles");
  // Ownership is taken only after the open succeeded, since avformat_open_input frees the context
  // itself when it fails.
  InputFormatContextPtr file(raw);
  // The index is checked against both bounds before it is used to reach the stream's type.
  if (streamIndex < 0 || streamIndex >= static_cast<int>(file->nb_streams) ||
      file->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
    return TStatus::Refused("stream #" + std::to_string(streamIndex) + " is no subtitle stream");
  const AVStream* stream = file->streams[streamIndex];
  // Discarding lets the demuxer skip the data of the other streams. The reading loop still checks
  // the stream index of each packet it gets.
  for (unsigned i = 0; i < file->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) file->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = ff::avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return TStatus::Refused("no decoder for subtitle stream #" + std::to_string(streamIndex));
  LockedCodecContextPtr decoder(ff::avcodec_alloc_context3(codec));
  if (!decoder || ff::avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
    return TStatus::Refused("out of memory");
  // The decoder needs the packets' time base to give subtitle.pts in microseconds.
  decoder->pkt_timebase = stream->time_base;
  {
    // The lock covers the opening alone; the decoding further down runs without it.
    std::lock_guard<std::mutex> lock(CodecLock());
    if (ff::avcodec_open2(decoder.get(), codec, nullptr) < 0)
      return TStatus::Refused("cannot open the decoder of subtitle stream #" + std::to_string(streamIndex));
  }
  auto subtitles = std::make_unique<TPictureSubtitles>();
  // If the decoder knows no size at this point the canvas stays 0, and Draw takes the picture's
  // size instead.
  subtitles->CanvasWidth = decoder->width;
  subtitles->CanvasHeight = decoder->height;
  const bool allForced = (stream->disposition & AV_DISPOSITION_FORCED) != 0;
  // Events without an end of their own last until the next one (DVD subtitles often end with an
  // empty one).
  struct TRead {
    int64_t Start, End;  // End < 0: unknown
    std::vector<TSubtitleBitmap> Bitmaps;
  };
  std::vector<TRead> read;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) return TStatus::Refused("out of memory");
  while (ff::av_read_frame(file.get(), packet.get()) >= 0) {
    if (packet->stream_index != streamIndex) {
      ff::av_packet_unref(packet.get());
      continue;
    }
    AVSubtitle subtitle{};
    int got = 0;
    // Start and length are copied out in microseconds now, because the packet is unreferenced
    // right after decoding, before they are used.
    const int64_t packetStart = packet->pts != AV_NOPTS_VALUE ? ff::av_rescale_q(packet->pts, stream->time_base, {1, 1000000})
                                                              : AV_NOPTS_VALUE;
    const int64_t packetLength =
        packet->duration > 0 ? ff::av_rescale_q(packet->duration, stream->time_base, {1, 1000000}) : -1;
    const int used = ff::avcodec_decode_subtitle2(decoder.get(), &subtitle, &got, packet.get());
    ff::av_packet_unref(packet.get());
    // A packet that fails to decode or completes no subtitle is passed over, so one damaged packet
    // doesn't cost the rest of the stream.
    if (used < 0 || !got) continue;
    // The decoder's own time is preferred, then the packet's. A subtitle with neither can't be
    // placed and is freed and dropped.
    const int64_t base = subtitle.pts != AV_NOPTS_VALUE ? subtitle.pts : packetStart;
    if (base == AV_NOPTS_VALUE) {
      ff::avsubtitle_free(&subtitle);
      continue;
    }
    TRead event;
    // The display times are milliseconds relative to `base`: with a base of 10000000, a start of
    // 500 and an end of 3000, the event runs from 10500000 to 13000000.
    event.Start = base + static_cast<int64_t>(subtitle.start_display_time) * 1000;
    // UINT32_MAX is how a decoder says the end is unknown. The end then comes from the packet's
    // length if it has one, and otherwise stays -1 until the next event's start is known.
    event.End = subtitle.end_display_time > subtitle.start_display_time && subtitle.end_display_time != UINT32_MAX
                    ? base + static_cast<int64_t>(subtitle.end_display_time) * 1000
                : packetLength > 0 ? packetStart + packetLength
                                   : -1;
    for (unsigned r = 0; r < subtitle.num_rects; ++r) {
      const AVSubtitleRect* rect = subtitle.rects[r];
      // data[0] holds one palette index per pixel and data[1] the palette; text rectangles have no
      // such bitmap and are skipped.
      if (rect->type != SUBTITLE_BITMAP || rect->w <= 0 || rect->h <= 0 || !rect->data[0] || !rect->data[1]) continue;
      TSubtitleBitmap bitmap;
      bitmap.Forced = allForced || (rect->flags & AV_SUBTITLE_FLAG_FORCED);
      if (forcedOnly && !bitmap.Forced) continue;
      bitmap.X = rect->x;
      bitmap.Y = rect->y;
      bitmap.Width = rect->w;
      bitmap.Height = rect->h;
      bitmap.Argb.resize(static_cast<size_t>(rect->w) * rect->h);
      const uint32_t* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
      for (int y = 0; y < rect->h; ++y)
        for (int x = 0; x < rect->w; ++x) {
          // Rows in the source are linesize apart, while the copy is packed at the bitmap's width.
          // An index beyond the palette's colours becomes 0, which is fully transparent.
          const int index = rect->data[0][static_cast<ptrdiff_t>(y) * rect->linesize[0] + x];
          bitmap.Argb[static_cast<size_t>(y) * rect->w + x] = index < rect->nb_colors ? palette[index] : 0;
        }
      event.Bitmaps.push_back(std::move(bitmap));
    }
    ff::avsubtitle_free(&subtitle);
    // An event left without bitmaps is kept for now: its start is what ends the event before it.
    read.push_back(std::move(event));
  }
  // The stable sort keeps events of equal start in stream order. The step below then cuts the
  // earlier one to zero length and drops it, so the later one is shown.
  std::stable_sort(read.begin(), read.end(), [](const TRead& a, const TRead& b) { return a.Start < b.Start; });
  for (size_t i = 0; i < read.size(); ++i) {
    int64_t end = read[i].End;
    // An event is cut where the next begins, so that no two overlap and At needs to look at a
    // single one. A 1 s to 5 s event followed by one at 3 s ends at 3 s.
    if (i + 1 < read.size() && (end < 0 || end > read[i + 1].Start)) end = read[i + 1].Start;
    // The last event, when its end is unknown, stays up for the rest of the run.
    if (end < 0) end = INT64_MAX;
    if (read[i].Bitmaps.empty() || end <= read[i].Start) continue;
    subtitles->Events.push_back({read[i].Start, end, std::move(read[i].Bitmaps)});
  }
  return subtitles;
}

// Finds the last event starting at or before `us` by binary search, which relies on the sorted,
// non-overlapping events that Read leaves. With events of 1 s to 3 s and 5 s to 6 s, a time of
// exactly 3 s finds the first, but its end is exclusive, so the answer is null.
const TSubtitleEvent* TPictureSubtitles::At(int64_t us) const {
  const auto after = std::upper_bound(Events.begin(), Events.end(), us,
                                      [](int64_t t, const TSubtitleEvent& e) { return t < e.StartUs; });
  if (after == Events.begin()) return nullptr;
  const TSubtitleEvent& event = *(after - 1);
  return us < event.EndUs ? &event : nullptr;
}

bool TPictureSubtitles::DrawsOn(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                      AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE)) ||
      desc->nb_components < 3)
    return false;
  // Draw uses p both as component and as plane and writes samples unshifted. This rules out NV12,
  // whose chroma shares one plane, and P010, whose samples sit in the high bits.
  for (int c = 0; c < 3; ++c)
    if (desc->comp[c].depth > 16 || desc->comp[c].shift != 0 || desc->comp[c].plane != c) return false;
  return true;
}

// Blends in place, so the picture's buffers must be ones the caller may write to. The bitmaps are
// drawn in order, a later one over an earlier one.
bool TPictureSubtitles::Draw(const TSubtitleEvent& event, AVFrame* picture, const TColourDescription& colour) const {
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  if (!DrawsOn(format)) return false;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  const int canvasW = CanvasWidth > 0 ? CanvasWidth : picture->width;
  const int canvasH = CanvasHeight > 0 ? CanvasHeight : picture->height;
  const int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
  for (const TSubtitleBitmap& bitmap : event.Bitmaps) {
    // The bitmap's area on the picture (its canvas scaled onto the picture, nearest sample).
    const int x0 = static_cast<int>(static_cast<int64_t>(bitmap.X) * picture->width / canvasW);
    const int y0 = static_cast<int>(static_cast<int64_t>(bitmap.Y) * picture->height / canvasH);
    // The right and bottom edges are cut at the picture's. On a 720 wide canvas and a 1920 wide
    // picture, a bitmap at X 100 with width 200 covers columns 266 up to, not including, 800. The
    // 64-bit products keep the scaling from overflowing.
    const int x1 = std::min<int>(picture->width, static_cast<int>(static_cast<int64_t>(bitmap.X + bitmap.Width) *
                                                                  picture->width / canvasW));
    const int y1 = std::min<int>(picture->height, static_cast<int>(static_cast<int64_t>(bitmap.Y + bitmap.Height) *
                                                                   picture->height / canvasH));
    // Maps a picture position back to the bitmap. Both directions round down, so an edge can land
    // just outside it: column 266 above maps to 99, which is -1 in the bitmap, and the clamp makes
    // it 0.
    const auto sample = [&](int x, int y) {
      const int bx = std::clamp<int>(static_cast<int>((static_cast<int64_t>(x) * canvasW / picture->width) - bitmap.X), 0,
                                     bitmap.Width - 1);
      const int by = std::clamp<int>(static_cast<int>((static_cast<int64_t>(y) * canvasH / picture->height) - bitmap.Y), 0,
                                     bitmap.Height - 1);
      return bitmap.Argb[static_cast<size_t>(by) * bitmap.Width + bx];
    };
    for (int p = 0; p < 3; ++p) {
      const bool chroma = p > 0;
      const int sx = chroma ? cw : 0, sy = chroma ? ch : 0;
      const int depth = desc->comp[p].depth;
      const bool wide = depth > 8;
      // The start is rounded down and the end up, since -((-y1) >> sy) is a ceiling division: y1 =
      // 5 with sy = 1 gives 3. A chroma row that the area only half covers is therefore drawn too.
      for (int y = std::max(0, y0) >> sy; y < -((-y1) >> sy); ++y) {
        uint8_t* line = picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p];
        for (int x = std::max(0, x0) >> sx; x < -((-x1) >> sx); ++x) {
          // A chroma sample takes its colour from one luma position, moved into the area when it
          // falls outside: with x0 = 3, chroma column 1 stands for column 2 and is read at 3.
          const int px = std::clamp(x << sx, std::max(0, x0), x1 - 1), py = std::clamp(y << sy, std::max(0, y0), y1 - 1);
          const uint32_t argb = sample(px, py);
          const int alpha = static_cast<int>(argb >> 24);
          if (alpha == 0) continue;
          // YuvOfRgb takes 0x00BBGGRR.
          const int32_t bgr = static_cast<int32_t>(((argb & 0xff) << 16) | (argb & 0xff00) | ((argb >> 16) & 0xff));
          // The colour is converted at 8 bits and shifted up to the plane's depth: 235 becomes 940
          // at 10 bits.
          const int value = YuvOfRgb(bgr, colour)[p] << (depth - 8);
          if (wide) {
            // The line is addressed in bytes because linesize counts bytes; x counts 16-bit
            // samples only after the cast. At full depth the blend's sum stays within an int.
            uint16_t* at = reinterpret_cast<uint16_t*>(line) + x;
            *at = static_cast<uint16_t>((value * alpha + *at * (255 - alpha) + 127) / 255);
          } else {
            // Adding 127 rounds the division to the nearest value: 200 at alpha 128 over 100 is
            // (25600 + 12700 + 127) / 255 = 150.
            uint8_t* at = line + x;
            *at = static_cast<uint8_t>((value * alpha + *at * (255 - alpha) + 127) / 255);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace tessivane
