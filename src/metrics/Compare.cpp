#include "metrics/Compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "probe/AVProbe.h"
#include "probe/ToneMap.h"

namespace tessivane::metrics {
namespace {

// Side of the grey thumbnails that pair frames and choose between fits.
constexpr int kThumb = 32;
// Frames taken from across the output to find its black bands.
constexpr int kBandSamples = 8;
// Luma at or below this is black (limited-range black is 16; coding noise stays well below).
constexpr int kBlackLuma = 32;
// Pairs scored on thumbnails before a fit is chosen, when two fits are candidates.
constexpr size_t kFitPairs = 5;

std::string OneLine(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " ");
  return text;
}

// Turns pictures by quarter turns through libavfilter (transpose, or hflip and vflip), the way a
// display matrix asks them to be shown; formats transpose cannot turn are converted by the
// graph's own format negotiation.
class PictureTurner {
 public:
  // The picture turned clockwise by `rotation` degrees (90, 180 or 270); "" or what failed.
  std::string Turn(int rotation, FramePtr& picture) {
    if (!graph_ || picture->width != width_ || picture->height != height_ || picture->format != format_) {
      if (std::string e = Build(rotation, *picture); !e.empty()) return e;
    }
    if (ff::av_buffersrc_add_frame_flags(source_, picture.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return "a picture cannot be turned upright";
    FramePtr turned(ff::av_frame_alloc());
    if (!turned) return "out of memory";
    if (ff::av_buffersink_get_frame(sink_, turned.get()) < 0) return "a picture cannot be turned upright";
    picture = std::move(turned);
    return {};
  }

 private:
  std::string Build(int rotation, const AVFrame& picture) {
    graph_.reset(ff::avfilter_graph_alloc());
    if (!graph_) return "out of memory";
    width_ = picture.width;
    height_ = picture.height;
    format_ = picture.format;
    const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format));
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%s:time_base=1/1000000:pixel_aspect=1/1", picture.width,
                  picture.height, name ? name : "none");
    if (ff::avfilter_graph_create_filter(&source_, ff::avfilter_get_by_name("buffer"), "in", args, nullptr,
                                         graph_.get()) < 0 ||
        ff::avfilter_graph_create_filter(&sink_, ff::avfilter_get_by_name("buffersink"), "turned", nullptr, nullptr,
                                         graph_.get()) < 0)
      return "the filters that turn pictures upright cannot be set up";
    const char* chain = rotation == 90 ? "transpose=dir=clock" : rotation == 270 ? "transpose=dir=cclock" : "hflip,vflip";
    AVFilterInOut* outputs = ff::avfilter_inout_alloc();
    AVFilterInOut* inputs = ff::avfilter_inout_alloc();
    FilterInOutPtr outputs_owner(outputs), inputs_owner(inputs);
    if (!outputs || !inputs) return "out of memory";
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = sink_;
    AVFilterInOut* in = inputs_owner.release();
    AVFilterInOut* out = outputs_owner.release();
    const int parsed = ff::avfilter_graph_parse_ptr(graph_.get(), chain, &in, &out, nullptr);
    ff::avfilter_inout_free(&in);
    ff::avfilter_inout_free(&out);
    if (parsed < 0 || ff::avfilter_graph_config(graph_.get(), nullptr) < 0)
      return "the filters that turn pictures upright cannot be set up";
    return {};
  }

  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0, height_ = 0, format_ = -1;
};

// One video stream of a file, decoded frame by frame in presentation order, turned upright where
// its display matrix asks for a quarter turn (so that an output a converter turned upright and
// its source are compared as both are shown).
class VideoReader {
 public:
  std::string Open(const std::string& path, const char* role) {
    AVFormatContext* raw = nullptr;
    const int opened = ff::avformat_open_input(&raw, LibraryInputName(path).c_str(), nullptr, nullptr);
    if (opened < 0) return std::string("the ") + role + " cannot be read: " + OneLine(OpenErrorTextWithCause(path, opened));
    fc_.reset(raw);
    int info;
    {
      std::lock_guard<std::mutex> lock(CodecLock());
      info = ff::avformat_find_stream_info(fc_.get(), nullptr);
    }
    if (info < 0) return std::string("the ") + role + " cannot be read: " + OneLine(OpenErrorTextWithCause(path, info));
    const int index = ff::av_find_best_stream(fc_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return std::string("the ") + role + " has no video stream: " + path;
    for (unsigned i = 0; i < fc_->nb_streams; ++i)
      fc_->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    stream_ = fc_->streams[index];
    index_ = index;
    rotation_ = StreamRotation(stream_);
    const AVCodec* codec = ff::avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return std::string("the ") + role + "'s video stream has no decoder: " + path;
    LockedCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
    if (!dec || ff::avcodec_parameters_to_context(dec.get(), stream_->codecpar) < 0) return "out of memory";
    dec->pkt_timebase = stream_->time_base;
    dec->thread_count = 0;
    int open;
    {
      std::lock_guard<std::mutex> lock(CodecLock());
      open = ff::avcodec_open2(dec.get(), codec, nullptr);
    }
    if (open < 0) return std::string("the ") + role + "'s video stream cannot be decoded: " + path;
    dec_ = std::move(dec);
    packet_ = PacketPtr::Alloc();
    frame_.reset(ff::av_frame_alloc());
    if (!packet_ || !frame_) return "out of memory";
    const AVRational rate = ff::av_guess_frame_rate(fc_.get(), stream_, nullptr);
    frame_us_ = rate.num > 0 && rate.den > 0 ? ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q) : 40000;
    return {};
  }

  // The next frame and its time from the stream's first frame; false at the end.
  bool Next(FramePtr& out, int64_t& time_us) {
    while (ready_.empty() && !ended_) {
      if (!sent_end_ && ff::av_read_frame(fc_.get(), packet_.get()) >= 0) {
        if (packet_->stream_index == index_) Decode(packet_.get());
        ff::av_packet_unref(packet_.get());
      } else {
        sent_end_ = true;
        Decode(nullptr);
        ended_ = true;
      }
    }
    if (ready_.empty()) return false;
    out = std::move(ready_.front().first);
    time_us = ready_.front().second;
    ready_.pop_front();
    if (rotation_ != 0 && !turner_.Turn(rotation_, out).empty()) {
      ended_ = true;
      ready_.clear();
      turn_failed_ = true;
      return false;
    }
    return true;
  }
  bool TurnFailed() const { return turn_failed_; }

  // Seeks the way the engine's input `ss` does: to the keyframe at or before `us` after the
  // file's start. Before the first Next only.
  // The engine then counts its times from `us` on (its input offset) and leaves out the pictures
  // before: so does this reader (a picture half a frame early still counts; the pairing's look
  // around a frame's time takes up what rounding leaves).
  void SeekFromStart(int64_t us) {
    const int64_t start = fc_->start_time != AV_NOPTS_VALUE ? fc_->start_time : 0;
    ff::av_seek_frame(fc_.get(), -1, start + us, AVSEEK_FLAG_BACKWARD);
    skip_before_us_ = start + us - frame_us_ / 2;
  }

  // Seeks near `fraction` of the way through and decodes the first frame there; false when the
  // file cannot seek or nothing decodes there.
  bool FrameNear(double fraction, FramePtr& out) {
    const int64_t start = fc_->start_time != AV_NOPTS_VALUE ? fc_->start_time : 0;
    if (fc_->duration <= 0 || fc_->duration == AV_NOPTS_VALUE) return false;
    const int64_t target = start + static_cast<int64_t>(static_cast<double>(fc_->duration) * fraction);
    if (ff::av_seek_frame(fc_.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    ff::avcodec_flush_buffers(dec_.get());
    ready_.clear();
    sent_end_ = ended_ = false;
    int64_t unused;
    return Next(out, unused);
  }

  int64_t DurationUs() const {
    if (stream_->duration > 0 && stream_->duration != AV_NOPTS_VALUE)
      return ff::av_rescale_q(stream_->duration, stream_->time_base, AV_TIME_BASE_Q);
    return fc_->duration > 0 && fc_->duration != AV_NOPTS_VALUE ? fc_->duration : -1;
  }
  int64_t FrameUs() const { return frame_us_; }
  const AVStream* Stream() const { return stream_; }
  // The picture's size and pixel shape as it is shown (turned upright).
  int Width() const { return Quarter() ? stream_->codecpar->height : stream_->codecpar->width; }
  int Height() const { return Quarter() ? stream_->codecpar->width : stream_->codecpar->height; }
  AVRational AspectOfPixels() const {
    const AVRational sar = ff::av_guess_sample_aspect_ratio(fc_.get(), stream_, nullptr);
    if (sar.num <= 0 || sar.den <= 0) return AVRational{1, 1};
    return Quarter() ? AVRational{sar.den, sar.num} : sar;
  }

 private:
  bool Quarter() const { return rotation_ % 180 == 90; }

  void Decode(const AVPacket* packet) {
    DecodeFrames(dec_.get(), packet, frame_.get(), [&](AVFrame* decoded) {
      FramePtr copy(ff::av_frame_clone(decoded));
      if (!copy) return false;
      const int64_t ts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
      int64_t us;
      if (ts != AV_NOPTS_VALUE && first_us_ == AV_NOPTS_VALUE && skip_before_us_ != AV_NOPTS_VALUE &&
          ff::av_rescale_q(ts, stream_->time_base, AV_TIME_BASE_Q) < skip_before_us_)
        return true;  // before the start sought
      if (ts != AV_NOPTS_VALUE) {
        us = ff::av_rescale_q(ts, stream_->time_base, AV_TIME_BASE_Q);
        if (first_us_ == AV_NOPTS_VALUE) first_us_ = us;
        us -= first_us_;
        // Frames out of order or on one time: each is placed after the one before.
        if (have_last_ && us <= last_us_) us = last_us_ + 1;
      } else {
        us = have_last_ ? last_us_ + frame_us_ : 0;
      }
      last_us_ = us;
      have_last_ = true;
      ready_.emplace_back(std::move(copy), us);
      return true;
    });
  }

  InputFormatContextPtr fc_;
  LockedCodecContextPtr dec_;
  AVStream* stream_ = nullptr;
  int index_ = -1;
  PacketPtr packet_;
  FramePtr frame_;
  std::deque<std::pair<FramePtr, int64_t>> ready_;
  bool sent_end_ = false, ended_ = false;
  int64_t first_us_ = AV_NOPTS_VALUE;
  int64_t last_us_ = 0;
  bool have_last_ = false;
  int64_t frame_us_ = 40000;
  int64_t skip_before_us_ = AV_NOPTS_VALUE;  // pictures before this time are left out (SeekFromStart)
  int rotation_ = 0;  // clockwise degrees the stream's pictures are shown turned by
  PictureTurner turner_;
  bool turn_failed_ = false;
};

// A small grey picture of a rectangle of a frame, for telling frames apart cheaply.
class Thumbnailer {
 public:
  Thumbnailer() : work_(ff::av_frame_alloc()) {}
  std::vector<uint8_t> Of(const AVFrame* frame, const TRect& rect) {
    std::vector<uint8_t> thumb(kThumb * kThumb);
    if (!work_ || ff::av_frame_ref(work_.get(), frame) < 0) return thumb;
    work_->crop_left = static_cast<size_t>(rect.Left);
    work_->crop_top = static_cast<size_t>(rect.Top);
    work_->crop_right = static_cast<size_t>(frame->width - rect.Left - rect.Width);
    work_->crop_bottom = static_cast<size_t>(frame->height - rect.Top - rect.Height);
    if (ff::av_frame_apply_cropping(work_.get(), AV_FRAME_CROP_UNALIGNED) >= 0) {
      sws_ = ff::sws_getCachedContext(sws_, work_->width, work_->height, static_cast<AVPixelFormat>(work_->format), kThumb,
                                      kThumb, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
      if (sws_) {
        uint8_t* planes[4] = {thumb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kThumb, 0, 0, 0};
        ff::sws_scale(sws_, work_->data, work_->linesize, 0, work_->height, planes, strides);
      }
    }
    ff::av_frame_unref(work_.get());
    return thumb;
  }
  ~Thumbnailer() {
    if (sws_) ff::sws_freeContext(sws_);
  }
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

 private:
  FramePtr work_;
  SwsContext* sws_ = nullptr;  // sws_getCachedContext replaces it in place
};

double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

// The black bands of one frame (8-bit luma only): rows from the top and bottom, columns from the
// left and right; false when the frame is black all over or its luma cannot be read.
struct Bands {
  int top = 0, bottom = 0, left = 0, right = 0;
};
bool BandsOf(const AVFrame* frame, Bands& bands) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->comp[0].depth != 8 ||
      desc->comp[0].step != 1)
    return false;
  const int w = frame->width, h = frame->height;
  const auto row_black = [&](int y) {
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < w; ++x)
      if (row[x] > kBlackLuma) return false;
    return true;
  };
  const auto column_black = [&](int x, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      if (frame->data[0][static_cast<ptrdiff_t>(y) * frame->linesize[0] + x] > kBlackLuma) return false;
    return true;
  };
  int top = 0;
  while (top < h && row_black(top)) ++top;
  if (top == h) return false;
  int bottom = 0;
  while (bottom < h - top && row_black(h - 1 - bottom)) ++bottom;
  int left = 0;
  while (left < w && column_black(left, top, h - bottom)) ++left;
  int right = 0;
  while (right < w - left && column_black(w - 1 - right, top, h - bottom)) ++right;
  bands = {top, bottom, left, right};
  return true;
}

// The output's picture area: its frame without the bands black on every sampled frame. Bands are
// kept to even sizes, so the area stays on the chroma grid of subsampled formats.
TRect PictureArea(const std::string& output, int width, int height) {
  const TRect whole{0, 0, width, height};
  VideoReader reader;
  if (!reader.Open(output, "output").empty()) return whole;
  Bands common;
  bool any = false;
  for (int i = 0; i < kBandSamples; ++i) {
    FramePtr frame;
    if (!reader.FrameNear((i + 0.5) / kBandSamples, frame)) {
      // Not seekable: the first frames in their place.
      int64_t unused;
      if (i == 0) {
        reader = VideoReader();
        if (!reader.Open(output, "output").empty()) return whole;
      }
      if (!reader.Next(frame, unused)) break;
    }
    if (frame->width != width || frame->height != height) return whole;
    Bands bands;
    if (!BandsOf(frame.get(), bands)) continue;
    if (!any) common = bands;
    common = {std::min(common.top, bands.top), std::min(common.bottom, bands.bottom),
              std::min(common.left, bands.left), std::min(common.right, bands.right)};
    any = true;
  }
  if (!any) return whole;
  const auto even = [](int v) { return v & ~1; };
  TRect area{even(common.left), even(common.top), 0, 0};
  area.Width = width - area.Left - even(common.right);
  area.Height = height - area.Top - even(common.bottom);
  // Bands that leave less than a quarter of the frame are a dark picture, not a letterbox.
  if (area.Width < width / 4 || area.Height < height / 4) return whole;
  return area;
}

// The centre of the source cut to the display aspect of the output's area.
TRect CentreCrop(int width, int height, double source_sar, double area_dar) {
  TRect rect{0, 0, width, height};
  const double source_dar = width * source_sar / height;
  if (source_dar > area_dar) {
    rect.Width = std::clamp(static_cast<int>(std::lround(height * area_dar / source_sar)) & ~1, 2, width);
    rect.Left = ((width - rect.Width) / 2) & ~1;
  } else {
    rect.Height = std::clamp(static_cast<int>(std::lround(width * source_sar / area_dar)) & ~1, 2, height);
    rect.Top = ((height - rect.Height) / 2) & ~1;
  }
  return rect;
}

struct SourceFrame {
  FramePtr frame;
  int64_t us = 0;
  std::vector<std::vector<uint8_t>> thumbs;  // one per candidate fit
};

}  // namespace

TCompareResult CompareFiles(const std::string& output, const std::string& source, const TCompareOptions& options) {
  TCompareResult result;
  if (!medialib::LibrariesLoaded()) {
    result.Error = "the media libraries are not loaded";
    return result;
  }
  if (!medialib::AVFilterLoaded()) {
    result.Error = "comparing needs libavfilter (" + medialib::LibraryFileName(medialib::Library::Filter, true) +
                   "), which could not be loaded: " + medialib::FilterLibraryError();
    return result;
  }
  VideoReader out, src;
  if (std::string e = out.Open(output, "output"); !e.empty()) {
    result.Error = e;
    return result;
  }
  if (std::string e = src.Open(source, "source"); !e.empty()) {
    result.Error = e;
    return result;
  }
  if (options.SourceStartUs > 0) src.SeekFromStart(options.SourceStartUs);
  // Both pictures as they are shown (turned upright).
  struct Size {
    int width, height;
  };
  const Size op{out.Width(), out.Height()}, sp{src.Width(), src.Height()};
  if (op.width <= 0 || op.height <= 0 || sp.width <= 0 || sp.height <= 0) {
    result.Error = "the picture size of the output or the source is unknown";
    return result;
  }

  // The candidate fits: the one given, or the whole source onto the picture area and, where the
  // display aspects differ, its centre cut to the area's aspect.
  std::vector<TPictureFit> fits;
  if (options.Fit) {
    fits.push_back(*options.Fit);
  } else {
    const TRect area = PictureArea(output, op.width, op.height);
    fits.push_back({area, {0, 0, sp.width, sp.height}});
    const AVRational osar = out.AspectOfPixels(), ssar = src.AspectOfPixels();
    const double source_dar = sp.width * av_q2d(ssar) / sp.height;
    // The area's display aspect as the output declares it, and as its pixels would show with the
    // source's pixel shape (a converter that crops may keep the source's declared aspect).
    for (const double area_dar : {area.Width * av_q2d(osar) / area.Height, area.Width * av_q2d(ssar) / area.Height}) {
      if (std::abs(area_dar / source_dar - 1) <= 0.01) continue;
      const TPictureFit crop{area, CentreCrop(sp.width, sp.height, av_q2d(ssar), area_dar)};
      if (std::find(fits.begin(), fits.end(), crop) == fits.end()) fits.push_back(crop);
    }
  }

  // An HDR source (PQ, HLG) in an SDR output was tone-mapped on the way: it is scored against what
  // the same tone mapping makes of the source, not against its own code values.
  const std::string source_filters = StreamIsHdr(out.Stream()) ? std::string() : StreamToneMapText(src.Stream());

  Thumbnailer thumbnails;
  std::deque<SourceFrame> window;
  bool source_ended = false;
  const auto read_source = [&]() {
    SourceFrame next;
    if (!src.Next(next.frame, next.us)) {
      source_ended = true;
      return false;
    }
    for (const TPictureFit& fit : fits) next.thumbs.push_back(thumbnails.Of(next.frame.get(), fit.Source));
    window.push_back(std::move(next));
    return true;
  };
  // How far from its time a picture may have been placed: a converter that fills a gap of the
  // source (a dropped frame) with copies of the next picture shows it two frames early.
  const int64_t reach = std::max(out.FrameUs(), src.FrameUs()) * 5 / 2;
  // Timestamps in different time bases round differently: a little slack on "at or before".
  const int64_t slack = std::max<int64_t>(1000, std::min(out.FrameUs(), src.FrameUs()) / 4);

  // The pairs waiting for the fit to be chosen (then scored in order).
  struct Pair {
    FramePtr output, source;
  };
  std::vector<Pair> waiting;
  std::vector<double> fit_difference(fits.size(), 0.0);
  size_t chosen = fits.size() == 1 ? 0 : fits.size();
  TFrameScorer scorer;
  bool scorer_open = false;
  const auto score = [&](const Pair& pair) -> std::string {
    if (!scorer_open) {
      scorer_open = true;
      if (std::string e = scorer.Open(fits[chosen], op.width, op.height, pair.output->format, sp.width, sp.height,
                                      pair.source->format, source_filters);
          !e.empty())
        return e;
    }
    if (pair.output->width != op.width || pair.output->height != op.height)
      return "the output's picture size changes within the stream";
    if (pair.source->width != sp.width || pair.source->height != sp.height)
      return "the source's picture size changes within the stream";
    return scorer.Add(pair.output.get(), pair.source.get());
  };
  // The fit whose thumbnails differed least from the source's, then the waiting pairs scored.
  const auto choose_fit = [&]() -> std::string {
    chosen = static_cast<size_t>(std::min_element(fit_difference.begin(), fit_difference.end()) -
                                 fit_difference.begin());
    for (const Pair& pair : waiting)
      if (std::string e = score(pair); !e.empty()) return e;
    waiting.clear();
    return {};
  };

  TCompareProgress progress;
  progress.TotalUs = out.DurationUs();
  FramePtr frame;
  int64_t t = 0;
  while (out.Next(frame, t)) {
    if (frame->width != op.width || frame->height != op.height) {
      result.Error = "the output's picture size changes within the stream";
      return result;
    }
    // Source frames up to the reach past this time.
    while (!source_ended && (window.empty() || window.back().us <= t + reach)) read_source();
    if (window.empty()) {
      result.Error = "the source's video stream has no frame that decodes";
      return result;
    }
    // Frames too old for this or any later output frame leave the window (the newest stays).
    while (window.size() > 1 && window[1].us <= t - reach) window.pop_front();
    // The one shown at this time, then a closer-looking one within the reach.
    size_t shown = 0;
    for (size_t i = 0; i < window.size(); ++i)
      if (window[i].us <= t + slack) shown = i;
    std::vector<std::vector<uint8_t>> out_thumbs;
    for (const TPictureFit& fit : fits) out_thumbs.push_back(thumbnails.Of(frame.get(), fit.Area));
    const size_t thumb_fit = chosen < fits.size() ? chosen : 0;
    size_t best = shown;
    double best_difference = Difference(out_thumbs[thumb_fit], window[shown].thumbs[thumb_fit]);
    for (size_t i = 0; i < window.size(); ++i) {
      if (i == shown || std::llabs(window[i].us - t) > reach) continue;
      const double d = Difference(out_thumbs[thumb_fit], window[i].thumbs[thumb_fit]);
      // Clearly closer only: coding noise must not move a pair off its time.
      if (d + 0.5 < best_difference) {
        best = i;
        best_difference = d;
      }
    }
    FramePtr paired(ff::av_frame_clone(window[best].frame.get()));
    if (!paired) {
      result.Error = "out of memory";
      return result;
    }
    if (chosen == fits.size()) {
      for (size_t f = 0; f < fits.size(); ++f) fit_difference[f] += Difference(out_thumbs[f], window[best].thumbs[f]);
      waiting.push_back({std::move(frame), std::move(paired)});
      if (waiting.size() >= kFitPairs) {
        if (std::string e = choose_fit(); !e.empty()) {
          result.Error = e;
          return result;
        }
      }
    } else if (std::string e = score({std::move(frame), std::move(paired)}); !e.empty()) {
      result.Error = e;
      return result;
    }
    progress.DoneUs = t;
    ++progress.Frames;
    if (options.OnProgress && !options.OnProgress(progress)) {
      result.Error = "the comparison was stopped";
      return result;
    }
  }
  if (out.TurnFailed() || src.TurnFailed()) {
    result.Error = "a picture cannot be turned upright";
    return result;
  }
  if (chosen == fits.size()) {
    if (std::string e = choose_fit(); !e.empty()) {
      result.Error = e;
      return result;
    }
  }
  if (!scorer_open) {
    result.Error = "the output's video stream has no frame that decodes";
    return result;
  }
  if (std::string e = scorer.Finish(); !e.empty()) {
    result.Error = e;
    return result;
  }
  result.Fit = fits[chosen];
  result.Cropped = !(result.Fit.Source == TRect{0, 0, sp.width, sp.height});
  result.FrameSsim = scorer.FrameSsim();
  result.FramePsnr = scorer.FramePsnr();
  result.Frames = static_cast<int64_t>(result.FrameSsim.size());
  result.Ssim = Summarise(result.FrameSsim);
  result.Psnr = Summarise(result.FramePsnr);
  return result;
}

}  // namespace tessivane::metrics
