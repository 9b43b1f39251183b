// Helpers of bench/target_quality.sh that need the libraries:
//
//   target_quality_tool clip PATH WIDTH HEIGHT SECONDS
//       writes the textured picture in scenes (tests/support/FieldCorpus.h: MakeTexturedClip),
//       H.264 + AAC at 25 fps, to PATH
//   target_quality_tool ssim OUTPUT SOURCE
//       prints the mean SSIM ("All") of OUTPUT against SOURCE through a libavfilter graph of its
//       own (two movie sources, format, the ssim filter; pictures paired by the filter's own
//       frame sync), independent of the program's comparison
//   target_quality_tool packets FILE
//       prints the bytes of FILE's video packets, of its keyframes, their count and the file's
//       size
//
// Exit status: 0 done, 1 failed, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/FieldCorpus.h"

namespace {

using namespace tessivane;

std::string Escaped(const std::string& path) {
  // A filter argument: quotes around it, the quote and the backslash escaped.
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int Ssim(const std::string& output, const std::string& source) {
  if (!medialib::LoadMediaLibraries("", true) || !medialib::AVFilterLoaded()) {
    std::fprintf(stderr, "cannot load the libraries\n");
    return 1;
  }
  ff::av_log_set_level(AV_LOG_ERROR);
  FilterGraphPtr graph(ff::avfilter_graph_alloc());
  AVFilterContext* sink = nullptr;
  if (ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr,
                                       graph.get()) < 0)
    return 1;
  const std::string text = "movie=" + Escaped(output) + ",format=yuv420p[a];movie=" + Escaped(source) +
                           ",format=yuv420p[b];[a][b]ssim";
  AVFilterInOut* inputs = ff::avfilter_inout_alloc();
  inputs->name = ff::av_strdup("out");
  inputs->filter_ctx = sink;
  AVFilterInOut* outputs = nullptr;
  const int parsed = ff::avfilter_graph_parse_ptr(graph.get(), text.c_str(), &inputs, &outputs, nullptr);
  ff::avfilter_inout_free(&inputs);
  ff::avfilter_inout_free(&outputs);
  if (parsed < 0 || ff::avfilter_graph_config(graph.get(), nullptr) < 0) {
    std::fprintf(stderr, "cannot build the graph %s\n", text.c_str());
    return 1;
  }
  FramePtr frame(ff::av_frame_alloc());
  double sum = 0;
  long frames = 0;
  while (ff::av_buffersink_get_frame(sink, frame.get()) >= 0) {
    if (const AVDictionaryEntry* e = ff::av_dict_get(frame->metadata, "lavfi.ssim.All", nullptr, 0)) {
      sum += std::atof(e->value);
      ++frames;
    }
    ff::av_frame_unref(frame.get());
  }
  if (!frames) return 1;
  std::printf("%.6f %ld\n", sum / frames, frames);
  return 0;
}

// The video stream's packets of `path`: "VIDEO_BYTES KEY_BYTES KEYFRAMES FILE_BYTES".
int Packets(const std::string& path) {
  if (!medialib::LoadMediaLibraries("", true)) return 1;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return 1;
  InputFormatContextPtr fc(raw);
  const int index = ff::av_find_best_stream(fc.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return 1;
  PacketPtr packet = PacketPtr::Alloc();
  long long video = 0, key = 0, keys = 0;
  while (ff::av_read_frame(fc.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      video += packet->size;
      if (packet->flags & AV_PKT_FLAG_KEY) {
        key += packet->size;
        ++keys;
      }
    }
    ff::av_packet_unref(packet.get());
  }
  const long long file = fc->pb ? ff::avio_size(fc->pb) : -1;
  std::printf("%lld %lld %lld %lld\n", video, key, keys, file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "clip" && argc == 6) {
    const std::string error = testing::MakeTexturedClip(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return error.empty() ? 0 : 1;
  }
  if (mode == "ssim" && argc == 4) return Ssim(argv[2], argv[3]);
  if (mode == "packets" && argc == 3) return Packets(argv[2]);
  std::fprintf(stderr, "usage: target_quality_tool clip PATH W H SECONDS | ssim OUTPUT SOURCE | packets FILE\n");
  return 2;
}
