/*
 * Decodes video files into lists of pictures and scores two such lists against each other with
 * libavfilter's ssim filter. The lists are the only link between the two steps: a caller decodes
 * each file first, then hands both lists to the scoring, which pairs pictures by position and
 * ignores their original timestamps. Failures in decoding come back as text, while failures in
 * scoring are recorded as test failures and give -1.
 */
#include "SsimGraph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"

namespace tessivane::testing {

// Pictures are appended to `frames`, so pass an empty vector: the closing check for "no picture"
// looks at the whole vector.
std::string DecodeAll(const std::string& path, std::vector<tessivane::FramePtr>& frames) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return "cannot open " + path;
  tessivane::InputFormatContextPtr in(raw);
  if (ff::avformat_find_stream_info(in.get(), nullptr) < 0) return "no stream info in " + path;
  const int index = ff::av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return "no video in " + path;
  const AVCodecParameters* par = in->streams[index]->codecpar;
  const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
  if (!codec) return "no decoder for " + path;
  tessivane::CodecContextPtr dec(ff::avcodec_alloc_context3(codec));
  ff::avcodec_parameters_to_context(dec.get(), par);
  {
    // The lock covers only the opening of the decoder; the block ends before any decoding starts.
    std::lock_guard lock(tessivane::CodecLock());
    if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return "cannot open the decoder of " + path;
  }
  tessivane::FramePtr work(ff::av_frame_alloc());
  tessivane::PacketPtr pkt = tessivane::PacketPtr::Alloc();
  // `work` is reused for each picture, so a clone, which is a new reference to the same data, is
  // what gets kept.
  auto keep = [&](AVFrame* f) {
    frames.emplace_back(ff::av_frame_clone(f));
    return true;
  };
  while (ff::av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) tessivane::DecodeFrames(dec.get(), pkt.get(), work.get(), keep);
    ff::av_packet_unref(pkt.get());
  }
  // A null packet flushes the decoder. Without it the pictures still held back for reordering
  // would be missing from the end of the list.
  tessivane::DecodeFrames(dec.get(), nullptr, work.get(), keep);
  return frames.empty() ? "no picture decoded from " + path : "";
}

double MeanSsim(const std::vector<tessivane::FramePtr>& out, const std::vector<tessivane::FramePtr>& src) {
  if (out.size() != src.size() || out.empty()) {
    ADD_FAILURE() << out.size() << " output pictures, " << src.size() << " source pictures";
    return -1;
  }
  tessivane::FilterGraphPtr graph(ff::avfilter_graph_alloc());
  AVFilterContext *a = nullptr, *b = nullptr, *sink = nullptr;
  // The time base only has to be the same on both inputs, since timestamps are picture indices:
  // picture 50 sits at 2 s whatever the file's rate.
  auto source_args = [](const AVFrame* f) {
    return "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
           ":pix_fmt=" + std::to_string(f->format) + ":time_base=1/25:pixel_aspect=1/1";
  };
  const AVFilter* buffer = ff::avfilter_get_by_name("buffer");
  if (ff::avfilter_graph_create_filter(&a, buffer, "out", source_args(out[0].get()).c_str(), nullptr, graph.get()) < 0 ||
      ff::avfilter_graph_create_filter(&b, buffer, "src", source_args(src[0].get()).c_str(), nullptr, graph.get()) < 0 ||
      ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr,
                                       graph.get()) < 0) {
    ADD_FAILURE() << "cannot make the graph's ends";
    return -1;
  }
  // The names are seen from the graph text: `outputs` feed its [a] and [b], and `inputs` takes the
  // unlabelled result of ssim, which the parser treats as "out".
  AVFilterInOut* outputs = ff::avfilter_inout_alloc();
  AVFilterInOut* second = ff::avfilter_inout_alloc();
  AVFilterInOut* inputs = ff::avfilter_inout_alloc();
  outputs->name = ff::av_strdup("a");
  outputs->filter_ctx = a;
  outputs->next = second;
  second->name = ff::av_strdup("b");
  second->filter_ctx = b;
  inputs->name = ff::av_strdup("out");
  inputs->filter_ctx = sink;
  const int parsed = ff::avfilter_graph_parse_ptr(
      graph.get(), "[a]format=yuv420p[a1];[b]format=yuv420p[b1];[a1][b1]ssim", &inputs, &outputs, nullptr);
  // Parsing changes both pointers to whatever is left unlinked, so ownership is taken only
  // afterwards, and before the first return.
  tessivane::FilterInOutPtr left_in(inputs), left_out(outputs);
  if (parsed < 0 || ff::avfilter_graph_config(graph.get(), nullptr) < 0) {
    ADD_FAILURE() << "cannot build the ssim graph";
    return -1;
  }
  double sum = 0;
  int scored = 0;
  tessivane::FramePtr got(ff::av_frame_alloc());
  auto drain = [&] {
    while (ff::av_buffersink_get_frame(sink, got.get()) >= 0) {
      if (const AVDictionaryEntry* e = ff::av_dict_get(got->metadata, "lavfi.ssim.All", nullptr, 0)) {
        sum += std::atof(e->value);
        ++scored;
      }
      ff::av_frame_unref(got.get());
    }
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The clones let the timestamps be rewritten without touching the caller's frames, and the
    // graph takes over the reference it is given. Equal timestamps make the filter pair picture i
    // with picture i.
    tessivane::FramePtr x(ff::av_frame_clone(out[i].get())), y(ff::av_frame_clone(src[i].get()));
    x->pts = y->pts = static_cast<int64_t>(i);
    if (ff::av_buffersrc_add_frame_flags(a, x.get(), 0) < 0 || ff::av_buffersrc_add_frame_flags(b, y.get(), 0) < 0) {
      ADD_FAILURE() << "the ssim graph refused picture " << i;
      return -1;
    }
    drain();
  }
  // The end time is one past the last index: 50 pictures run from 0 to 49 and close at 50. The
  // drain after it collects scores the filter held until the end of input.
  if (ff::av_buffersrc_close(a, static_cast<int64_t>(out.size()), 0) < 0 ||
      ff::av_buffersrc_close(b, static_cast<int64_t>(out.size()), 0) < 0)
    ADD_FAILURE() << "cannot end the ssim graph's inputs";
  drain();
  EXPECT_EQ(scored, static_cast<int>(out.size()));
  return scored ? sum / scored : -1;
}

}  // namespace tessivane::testing
