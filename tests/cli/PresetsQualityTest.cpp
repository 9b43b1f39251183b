// Constant quality at the shipped presets' own values keeps a detailed, moving 1080p picture
// close to its source: SSIM of at least 0.98, measured twice, by `tessivane-cli compare --json`
// and by a libavfilter ssim graph of this test's own (each output picture with the source picture
// of the same index: the source has a constant rate and the presets keep every picture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

// Every picture of the first video stream of `path`, decoded ("" or what failed).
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
    std::lock_guard lock(tessivane::CodecLock());
    if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) return "cannot open the decoder of " + path;
  }
  tessivane::FramePtr work(ff::av_frame_alloc());
  tessivane::PacketPtr pkt = tessivane::PacketPtr::Alloc();
  auto keep = [&](AVFrame* f) {
    frames.emplace_back(ff::av_frame_clone(f));
    return true;
  };
  while (ff::av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) tessivane::DecodeFrames(dec.get(), pkt.get(), work.get(), keep);
    ff::av_packet_unref(pkt.get());
  }
  tessivane::DecodeFrames(dec.get(), nullptr, work.get(), keep);
  return frames.empty() ? "no picture decoded from " + path : "";
}

// The mean SSIM ("All") of output picture i against source picture i, through libavfilter's ssim
// filter; -1 and a failure when the graph cannot be built or the counts differ.
double MeanSsim(const std::vector<tessivane::FramePtr>& out, const std::vector<tessivane::FramePtr>& src) {
  if (out.size() != src.size() || out.empty()) {
    ADD_FAILURE() << out.size() << " output pictures, " << src.size() << " source pictures";
    return -1;
  }
  tessivane::FilterGraphPtr graph(ff::avfilter_graph_alloc());
  AVFilterContext *a = nullptr, *b = nullptr, *sink = nullptr;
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
    tessivane::FramePtr x(ff::av_frame_clone(out[i].get())), y(ff::av_frame_clone(src[i].get()));
    x->pts = y->pts = static_cast<int64_t>(i);
    if (ff::av_buffersrc_add_frame_flags(a, x.get(), 0) < 0 || ff::av_buffersrc_add_frame_flags(b, y.get(), 0) < 0) {
      ADD_FAILURE() << "the ssim graph refused picture " << i;
      return -1;
    }
    drain();
  }
  if (ff::av_buffersrc_close(a, static_cast<int64_t>(out.size()), 0) < 0 ||
      ff::av_buffersrc_close(b, static_cast<int64_t>(out.size()), 0) < 0)
    ADD_FAILURE() << "cannot end the ssim graph's inputs";
  drain();
  EXPECT_EQ(scored, static_cast<int>(out.size()));
  return scored ? sum / scored : -1;
}

TEST(PresetsQuality, ConstantQualityAtTheShippedValuesKeepsSsimAtLeast098At1080p) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", TempPath("quality_config").c_str(), 1);  // no user presets
  const std::string source = FieldFixturePath("textured_1080p.mp4");
  std::vector<tessivane::FramePtr> src;
  ASSERT_EQ(DecodeAll(source, src), "");
  // The shipped quality value each time. The speed: the encoder's fastest where that still holds
  // the mark (a faster speed only loses quality at one value, so the shipped speed holds it as
  // well); x265 at ultrafast (0.96 here) and SVT-AV1 at preset 12 (0.978) do not, so those two
  // run at their shipped speed (medium, 8).
  struct Case {
    const char* preset;
    std::vector<std::string> speed;
  };
  const std::vector<Case> cases = {
      {"H.264 MP4 1080p", {"--speed", "ultrafast"}},
      {"HEVC MP4", {}},
      {"AV1 MP4", {}},
      {"VP9 WebM", {"--speed", "8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const std::string dir = TempPath(std::string("quality_") + std::to_string(&c - cases.data()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {"--preset", c.preset, "-o", dir};
    args.insert(args.end(), c.speed.begin(), c.speed.end());
    args.push_back(source);
    const ConvertRun run = RunConvert(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.output.empty()) << run.out << run.err;

    const ShellRun compare =
        RunShell(ShellQuote(TESSIVANE_CLI_PATH) + " compare --json " + ShellQuote(run.output) + " " + ShellQuote(source));
    ASSERT_EQ(compare.status, 0) << compare.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(compare.out, m, std::regex("\"ssim\": \\{\"mean\": ([0-9.eE+-]+), \"min\": ([0-9.eE+-]+)")))
        << compare.out;
    const double project_mean = std::stod(m[1]), project_min = std::stod(m[2]);
    EXPECT_GE(project_mean, 0.98) << compare.out;
    EXPECT_GE(project_min, 0.97) << compare.out;

    std::vector<tessivane::FramePtr> out;
    ASSERT_EQ(DecodeAll(run.output, out), "");
    const double own_mean = MeanSsim(out, src);
    EXPECT_GE(own_mean, 0.98);
    // The two measures are the same filter on the same pairs.
    EXPECT_NEAR(own_mean, project_mean, 0.002) << compare.out;
    // A check that can fail: the output is no copy of the source (the compare would say 1).
    EXPECT_LT(own_mean, 0.9999);
  }
}

}  // namespace
