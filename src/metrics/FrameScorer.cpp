// The filter graph that scores frame pairs:
//
//   [out] crop to the picture area (done on the frame itself), format F, split -> ssim, psnr
//   [ref] crop to the fitted part, scale onto the area, format F,    split -> ssim, psnr
//
// Both buffer sources run on one time base and every pair is given the same timestamp (its
// number), so the filters' frame synchronisation pairs exactly the frames handed in together.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "metrics/Compare.h"

namespace tessivane::metrics {

// Turns pairs of pictures into two parallel lists of scores by running them through a libavfilter
// graph. Open checks the fit, builds the graph and clears earlier scores; Add feeds one pair under
// a shared number and calls Drain, which moves finished scores from the two sinks into ssim and
// psnr; Finish closes both inputs and drains the rest. The State is shared by these methods, and
// work is its one scratch frame, left empty between uses. The filter contexts are raw pointers
// into graph, which owns them. Summarise stands apart and reduces such a list to three figures.
struct TFrameScorer::State {
  FilterGraphPtr graph;
  AVFilterContext* out_source = nullptr;
  AVFilterContext* ref_source = nullptr;
  AVFilterContext* ssim_sink = nullptr;
  AVFilterContext* psnr_sink = nullptr;
  TPictureFit fit;
  int output_width = 0, output_height = 0, source_width = 0, source_height = 0;
  int64_t next_pts = 0;
  bool finished = false;
  FramePtr work;
  std::vector<double> ssim, psnr;
};

namespace {

// The format both sides are compared in: the output's own where the filters take it (8-bit
// planar YUV or grey), else planar 4:2:0.
AVPixelFormat CompareFormat(int output_format) {
  // The filters need both inputs in one format, so this choice is applied to output and source
  // alike. A 10-bit 4:2:0 output, for example, falls to the default and is scored as 8-bit 4:2:0.
  switch (output_format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_GRAY8:
      return static_cast<AVPixelFormat>(output_format);
    default:
      return AV_PIX_FMT_YUV420P;
  }
}

std::string LibraryText(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  ff::av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

double MetadataNumber(const AVFrame* frame, const char* key, bool& found) {
  const AVDictionaryEntry* entry = ff::av_dict_get(frame->metadata, key, nullptr, 0);
  // A missing key also returns 0, which could be a real score, so the caller must look at found
  // before using the number.
  found = entry != nullptr;
  return entry ? std::strtod(entry->value, nullptr) : 0;
}

}  // namespace

TFrameScorer::TFrameScorer() : state_(std::make_unique<State>()) {}
TFrameScorer::~TFrameScorer() = default;

const std::vector<double>& TFrameScorer::FrameSsim() const { return state_->ssim; }
const std::vector<double>& TFrameScorer::FramePsnr() const { return state_->psnr; }

std::string TFrameScorer::Open(const TPictureFit& fit, int output_width, int output_height, int output_format,
                               int source_width, int source_height, int source_format,
                               const std::string& source_filters) {
  if (!medialib::AVFilterLoaded()) return "libavfilter is not loaded: " + medialib::FilterLibraryError();
  State& s = *state_;
  // Opening again starts afresh: the old graph and its contexts go, the score lists are emptied
  // and pair numbers restart at 0.
  s = State{};
  s.fit = fit;
  s.output_width = output_width;
  s.output_height = output_height;
  s.source_width = source_width;
  s.source_height = source_height;
  const TRect& a = fit.Area;
  const TRect& r = fit.Source;
  // Both rectangles must be non-empty and lie fully inside their frames. Add relies on this: its
  // right and bottom crops are differences that would turn negative, and then huge as size_t, for
  // an area past the edge.
  if (a.Width <= 0 || a.Height <= 0 || a.Left < 0 || a.Top < 0 || a.Left + a.Width > output_width ||
      a.Top + a.Height > output_height)
    return "the picture area lies outside the output's frame";
  if (r.Width <= 0 || r.Height <= 0 || r.Left < 0 || r.Top < 0 || r.Left + r.Width > source_width ||
      r.Top + r.Height > source_height)
    return "the fitted part lies outside the source's frame";
  s.graph.reset(ff::avfilter_graph_alloc());
  s.work.reset(ff::av_frame_alloc());
  if (!s.graph || !s.work) return "out of memory";

  // Makes a named filter inside the graph and stores its context through the pointer. The result
  // is empty text on success, so each caller can return it directly as its own error.
  const auto create = [&](AVFilterContext** context, const char* filter, const char* name, const std::string& args) {
    const AVFilter* f = ff::avfilter_get_by_name(filter);
    if (!f) return std::string("libavfilter has no filter \"") + filter + "\"";
    const int r = ff::avfilter_graph_create_filter(context, f, name, args.empty() ? nullptr : args.c_str(), nullptr,
                                                   s.graph.get());
    return r < 0 ? LibraryText(filter, r) : std::string();
  };
  char args[256];
  const auto format_name = [](int format) {
    const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
  };
  // This input is declared with the area's size, not the output frame's, because Add crops the
  // frame before handing it in. The time base is nominal: timestamps are pair numbers, so 1/25 has
  // no bearing on the scores.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%s:time_base=1/25:pixel_aspect=1/1", a.Width, a.Height,
                format_name(output_format));
  if (std::string e = create(&s.out_source, "buffer", "out", args); !e.empty()) return e;
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%s:time_base=1/25:pixel_aspect=1/1", source_width,
                source_height, format_name(source_format));
  if (std::string e = create(&s.ref_source, "buffer", "ref", args); !e.empty()) return e;
  if (std::string e = create(&s.ssim_sink, "buffersink", "ssim_out", {}); !e.empty()) return e;
  if (std::string e = create(&s.psnr_sink, "buffersink", "psnr_out", {}); !e.empty()) return e;

  const char* format = ff::av_get_pix_fmt_name(CompareFormat(output_format));
  char tail[512];
  // The crop filter takes width and height before the offsets, unlike the order of TRect. exact=1
  // keeps odd offsets from being rounded to the chroma grid, which would shift the source against
  // the output.
  std::snprintf(tail, sizeof tail,
                "crop=%d:%d:%d:%d:exact=1,scale=%d:%d:flags=bicubic,format=%s,split[r1][r2];"
                "[o1][r1]ssim[ssim];[o2][r2]psnr[psnr]",
                r.Width, r.Height, r.Left, r.Top, a.Width, a.Height, format);
  // The caller's filters run before the crop, so they see the whole source frame. They must keep
  // its size because the crop rectangle is given in source coordinates.
  const std::string text = std::string("[out]format=") + format + ",split[o1][o2];[ref]" +
                           (source_filters.empty() ? std::string() : source_filters + ",") + tail;
  const char* chain = text.c_str();
  // The open ends of the text: its inputs are fed by the sources, its outputs feed the sinks.
  const auto end = [](const char* name, AVFilterContext* context, AVFilterInOut* next) {
    AVFilterInOut* io = ff::avfilter_inout_alloc();
    if (!io) return io;
    // The name is duplicated because avfilter_inout_free frees it together with the entry.
    io->name = ff::av_strdup(name);
    io->filter_ctx = context;
    io->pad_idx = 0;
    io->next = next;
    return io;
  };
  AVFilterInOut* sources = end("out", s.out_source, nullptr);
  sources = sources ? end("ref", s.ref_source, sources) : nullptr;
  AVFilterInOut* sinks = end("ssim", s.ssim_sink, nullptr);
  sinks = sinks ? end("psnr", s.psnr_sink, sinks) : nullptr;
  FilterInOutPtr sources_owner(sources), sinks_owner(sinks);
  if (!sources || !sinks) return "out of memory";
  // The parser names the ends from the far side: its inputs list holds the sinks, which the text's
  // outputs feed, and its outputs list holds the buffer sources. The owners let go here because
  // the call rewrites both pointers; whatever remains in the lists is freed just after it, on
  // success and failure alike.
  AVFilterInOut* inputs = sinks_owner.release();
  AVFilterInOut* outputs = sources_owner.release();
  int parsed = ff::avfilter_graph_parse_ptr(s.graph.get(), chain, &inputs, &outputs, nullptr);
  ff::avfilter_inout_free(&inputs);
  ff::avfilter_inout_free(&outputs);
  if (parsed < 0) return LibraryText("the comparison filters", parsed);
  if (const int configured = ff::avfilter_graph_config(s.graph.get(), nullptr); configured < 0)
    return LibraryText("the comparison filters", configured);
  return {};
}

std::string TFrameScorer::Add(const AVFrame* output, const AVFrame* source) {
  State& s = *state_;
  // Once Finish has closed the sources, no further pair can be taken until Open is called again.
  if (!s.graph || s.finished) return "the scorer is not open";
  if (output->width != s.output_width || output->height != s.output_height)
    return "an output frame changed its size";
  if (source->width != s.source_width || source->height != s.source_height)
    return "a source frame changed its size";
  const int64_t pts = s.next_pts++;
  // The output frame, cut to its picture area without copying the picture.
  if (ff::av_frame_ref(s.work.get(), output) < 0) return "out of memory";
  const TRect& a = s.fit.Area;
  s.work->crop_left = static_cast<size_t>(a.Left);
  s.work->crop_top = static_cast<size_t>(a.Top);
  // The crops are distances from each edge. An area 800 high at top 140 in a 1080-high frame gives
  // a bottom crop of 1080 - 140 - 800 = 140.
  s.work->crop_right = static_cast<size_t>(output->width - a.Left - a.Width);
  s.work->crop_bottom = static_cast<size_t>(output->height - a.Top - a.Height);
  // The unaligned flag makes the cut exact; without it the left crop may be reduced to keep the
  // data aligned, and the frame would no longer have the size declared in Open.
  if (ff::av_frame_apply_cropping(s.work.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
    ff::av_frame_unref(s.work.get());
    return "the output frame cannot be cut to its picture area";
  }
  s.work->pts = pts;
  s.work->sample_aspect_ratio = AVRational{1, 1};
  int r = ff::av_buffersrc_add_frame_flags(s.out_source, s.work.get(), 0);
  // The scratch frame is emptied whether or not the filter took the reference, so the source frame
  // can use it next.
  ff::av_frame_unref(s.work.get());
  if (r < 0) return LibraryText("the comparison filters", r);
  // The source goes in whole, since its crop and scaling are done inside the graph, after any
  // caller filters.
  if (ff::av_frame_ref(s.work.get(), source) < 0) return "out of memory";
  s.work->pts = pts;
  s.work->sample_aspect_ratio = AVRational{1, 1};
  r = ff::av_buffersrc_add_frame_flags(s.ref_source, s.work.get(), 0);
  ff::av_frame_unref(s.work.get());
  if (r < 0) return LibraryText("the comparison filters", r);
  return Drain(false);
}

std::string TFrameScorer::Finish() {
  State& s = *state_;
  if (!s.graph) return "the scorer is not open";
  if (s.finished) return {};
  // Set before closing, so a repeated Finish returns at once with empty text and does not close
  // the inputs twice.
  s.finished = true;
  for (AVFilterContext* source : {s.out_source, s.ref_source})
    if (const int r = ff::av_buffersrc_close(source, s.next_pts, 0); r < 0)
      return LibraryText("the comparison filters", r);
  return Drain(true);
}

std::string TFrameScorer::Drain(bool at_end) {
  State& s = *state_;
  struct Sink {
    AVFilterContext* context;
    const char* key;
    std::vector<double>* values;
    bool psnr;
  };
  for (const Sink& sink : {Sink{s.ssim_sink, "lavfi.ssim.All", &s.ssim, false},
                           Sink{s.psnr_sink, "lavfi.psnr.psnr_avg", &s.psnr, true}}) {
    while (true) {
      const int r = ff::av_buffersink_get_frame(sink.context, s.work.get());
      // EAGAIN means the sink needs more input and EOF that it is exhausted; both just end this
      // sink's turn. Frames come out in pair order, so appending keeps each list in output order.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return LibraryText("the comparison filters", r);
      bool found = false;
      double value = MetadataNumber(s.work.get(), sink.key, found);
      ff::av_frame_unref(s.work.get());
      if (!found) return std::string("the comparison filters gave no ") + (sink.psnr ? "PSNR" : "SSIM");
      // Identical pictures: an infinite (or not a number, 0/0) PSNR is the cap.
      if (sink.psnr && (std::isnan(value) || value > kPsnrCapDb)) value = kPsnrCapDb;
      sink.values->push_back(value);
    }
  }
  // The lengths are compared just at the end, because before that one filter may lag behind the
  // other. Equal lengths let index i mean the same pair in both lists.
  if (at_end && s.ssim.size() != s.psnr.size()) return "the comparison filters scored the frames unevenly";
  return {};
}

TMetricFigures Summarise(const std::vector<double>& values) {
  TMetricFigures figures;
  if (values.empty()) return figures;
  std::vector<double> sorted = values;
  // Sorting a copy leaves the caller's frame order intact and puts the lowest values first, where
  // both Min and the worst share are read.
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double v : sorted) sum += v;
  figures.Mean = sum / static_cast<double>(sorted.size());
  figures.Min = sorted.front();
  // One per cent rounded up: 100 values give 1, 101 give 2, and 250 give (250 + 99) / 100 = 3. The
  // count never exceeds the list's size, so the loop below stays in range.
  const size_t worst = std::max<size_t>(1, (sorted.size() + 99) / 100);
  double worst_sum = 0;
  for (size_t i = 0; i < worst; ++i) worst_sum += sorted[i];
  figures.Worst1Pct = worst_sum / static_cast<double>(worst);
  return figures;
}

}  // namespace tessivane::metrics
