// Benchmark of the transcoding engine itself: a generated 1280x720 30 fps H.264/AAC clip converted
// with the iPhone options, the Apple TV H264 720p options, and libx265 and libsvtav1 at 720p,
// each against a bare decode + scale + resample + encode + mux loop with the same codecs and
// settings, measured in the same run. Both sides run one codec thread; libx265 and libsvtav1 are
// held to it by the params the engine gives them at one thread (pools=none:frame-threads=1, lp=1),
// which the bare loop passes as well. Every conversion runs in a child process of its own, so its CPU seconds and its peak
// resident memory come from wait4's resource usage. Prints Markdown and the reproducing command.
//
//   engine_bench [--seconds S] [--repeat N] [--work DIR] [--only NAME]
//
// --only runs the presets whose name starts with NAME ("iPhone", "Apple", "HEVC", "AV1").
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "medialib/Decode.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// One row drives both EngineConvert and BareConvert, so the two sides get the same picture size,
// bit rates, sample rate and channel count. A value changed here changes both sides of the ratio
// together.
struct Preset {
  const char* name;
  const char* videoCodec;
  int width, height;
  int64_t videoBitrate;
  // Only the engine is given this name; the bare loop opens the encoder called "aac" for every
  // row.
  const char* audioCodec;  // engine name
  int64_t audioBitrate;
  int sampleRate, channels;
  // The encoder's params option and its one-thread value (as AddEncoderThreadOptions gives them).
  const char* paramsOption = nullptr;
  // Read only when paramsOption is set, so a row gives both or neither. Without them the bare loop
  // relies on thread_count = 1 alone.
  const char* oneThreadParams = nullptr;
};

// Each name is both the table label and what --only is matched against from its first character,
// so "HEVC" picks the third row while "720p" picks none.
const Preset kPresets[] = {
    {"iPhone (mpeg4 480x320 1200 kb/s, aac 80 kb/s 44100 Hz 2 ch)", "mpeg4", 480, 320, 1200000, "libfaac", 80000, 44100,
     2},
    {"Apple TV H264 720p (libx264 1280x720 2500 kb/s, aac 64 kb/s 48000 Hz 2 ch)", "libx264", 1280, 720, 2500000,
     "libfaac", 64000, 48000, 2},
    // At the source's size: no scaling and no colour step, so that what differs is the engine's run
    // around the encoder (these encoders are slow enough at one thread for a short clip).
    {"HEVC 720p (libx265 1280x720 1500 kb/s, one thread, aac 64 kb/s 48000 Hz 2 ch)", "libx265", 1280, 720, 1500000,
     "libfaac", 64000, 48000, 2, "x265-params", "pools=none:frame-threads=1"},
    {"AV1 720p (libsvtav1 1280x720 1500 kb/s, one thread, aac 64 kb/s 48000 Hz 2 ch)", "libsvtav1", 1280, 720, 1500000,
     "libfaac", 64000, 48000, 2, "svtav1-params", "lp=1"},
};

// The defaults describe a run that never happened: ok stays false and the times stay 0 when the
// child could not be started or waited for.
struct Measure {
  bool ok = false;
  double cpu_s = 0;
  double wall_s = 0;
  long max_rss_kb = 0;
};

// Runs `body` in a child process; its exit status 0 means success.
Measure InChild(const std::function<bool()>& body) {
  Measure m;
  // Taken before the fork, so the wall time also covers starting the child and its exit.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  // The child leaves with _exit because it inherited a copy of the parent's stdio buffers. A
  // normal exit would flush them, and table text still waiting in stdout would be printed twice.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // User and system time are each split into whole seconds and microseconds: 12 s + 340000 us of
  // user time and 0 s + 250000 us of system time give 12.59. Threads the child ran are included.
  m.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  m.max_rss_kb = usage.ru_maxrss;
  return m;
}

// Runs one conversion inside the child made by InChild. The options go in as text between opening
// the input and opening the output; the iPhone row, for example, sets "s" to "480x320".
bool EngineConvert(const std::string& input, const std::string& output, const Preset& p) {
  tessivane::TCustomFFmpeg engine;
  engine.ResetForTask();
  if (!engine.OpenInputFile(input)) return false;
  engine.SetOption("vcodec", p.videoCodec);
  engine.SetOption("s", std::to_string(p.width) + "x" + std::to_string(p.height));
  engine.SetOption("b", std::to_string(p.videoBitrate));
  engine.SetOption("acodec", p.audioCodec);
  engine.SetOption("ab", std::to_string(p.audioBitrate));
  engine.SetOption("ar", std::to_string(p.sampleRate));
  engine.SetOption("ac", std::to_string(p.channels));
  // The bare loop is one thread doing every step in turn: compare it with the serial run, not
  // with whatever run the machine's core count makes the default.
  engine.SetOption("pipeline", "0");
  if (!engine.OpenOutputFile(output)) return false;
  bool ok = true;
  // InChild has no handler of its own, so an exception is turned into a false result here. The
  // closing calls below then run after a failure as well as after a success.
  try {
    engine.Transcode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine: %s\n", e.what());
    ok = false;
  }
  engine.CloseOpenCodecs();
  engine.FreeResources();
  return ok;
}

// ---- the bare loop: what any converter must do, with no engine around it

using tessivane::AudioFifoPtr;
using tessivane::CodecContextPtr;
using tessivane::FramePtr;
using tessivane::InputFormatContextPtr;
using tessivane::OutputFormatContextPtr;
using tessivane::PacketPtr;
using tessivane::SwrContextPtr;
using tessivane::SwsContextPtr;

// Moves every packet the encoder has ready into the file. It is called after each frame sent,
// which keeps room in the encoder for the next one, and again after the flush at the end.
bool Drain(AVCodecContext* enc, AVFormatContext* oc, AVStream* st, AVPacket* pkt) {
  while (true) {
    const int r = ff::avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants another frame first, and EOF that it has been flushed empty.
    // Both are the normal end of this loop, not errors.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    pkt->stream_index = st->index;
    // The encoder counts in its own time base, while the muxer may have chosen another for the
    // stream when the header was written. With 1/30 and 1/15360, for instance, pts 2 becomes 1024.
    ff::av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    // The call takes over the packet's data and leaves the packet blank, so the same one can be
    // received into again.
    if (ff::av_interleaved_write_frame(oc, pkt) < 0) return false;
  }
}

// Decodes, converts, encodes and muxes in one thread. Setup failures return at once; after that
// the lambdas share `ok`, which stops further sends and the read loop once it turns false. The
// input must hold a video and an audio stream, as both indices are used directly.
bool BareConvert(const std::string& input, const std::string& output, const Preset& p) {
  AVFormatContext* rawInput = nullptr;
  if (ff::avformat_open_input(&rawInput, input.c_str(), nullptr, nullptr) < 0) return false;
  const InputFormatContextPtr inputOwner(rawInput);
  AVFormatContext* ic = rawInput;
  ff::avformat_find_stream_info(ic, nullptr);
  const int vi = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  CodecContextPtr vdec(ff::avcodec_alloc_context3(ff::avcodec_find_decoder(ic->streams[vi]->codecpar->codec_id)));
  CodecContextPtr adec(ff::avcodec_alloc_context3(ff::avcodec_find_decoder(ic->streams[ai]->codecpar->codec_id)));
  ff::avcodec_parameters_to_context(vdec.get(), ic->streams[vi]->codecpar);
  ff::avcodec_parameters_to_context(adec.get(), ic->streams[ai]->codecpar);
  // Thread counts take effect only if set before avcodec_open2; the same holds for both encoders
  // below.
  vdec->thread_count = adec->thread_count = 1;
  vdec->pkt_timebase = ic->streams[vi]->time_base;
  adec->pkt_timebase = ic->streams[ai]->time_base;
  if (ff::avcodec_open2(vdec.get(), vdec->codec, nullptr) < 0 ||
      ff::avcodec_open2(adec.get(), adec->codec, nullptr) < 0)
    return false;

  AVFormatContext* oc = nullptr;
  ff::avformat_alloc_output_context2(&oc, nullptr, nullptr, output.c_str());
  const OutputFormatContextPtr outputOwner(oc);
  if (!oc) return false;
  const AVCodec* vcodec = ff::avcodec_find_encoder_by_name(p.videoCodec);
  const AVCodec* acodec = ff::avcodec_find_encoder_by_name("aac");
  CodecContextPtr venc(ff::avcodec_alloc_context3(vcodec));
  CodecContextPtr aenc(ff::avcodec_alloc_context3(acodec));
  const AVRational rate = ic->streams[vi]->avg_frame_rate;
  venc->width = p.width;
  venc->height = p.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // The inverse of the frame rate, 1/30 for a 30 fps clip, so that pts can simply count frames.
  venc->time_base = av_inv_q(rate);
  venc->framerate = rate;
  venc->bit_rate = p.videoBitrate;
  venc->max_b_frames = 0;
  venc->thread_count = 1;
  aenc->sample_rate = p.sampleRate;
  ff::av_channel_layout_default(&aenc->ch_layout, p.channels);
  aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  aenc->bit_rate = p.audioBitrate;
  aenc->time_base = AVRational{1, p.sampleRate};
  aenc->thread_count = 1;
  // Containers such as MP4 store the codec headers once, in the file header, instead of in the
  // packets. The flag has to be set before the encoders open, since that is when they produce
  // those headers.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // The one-thread params the engine gives these encoders at one thread.
  AVDictionary* vopts = nullptr;
  if (p.paramsOption) ff::av_dict_set(&vopts, p.paramsOption, p.oneThreadParams, 0);
  const int vopened = ff::avcodec_open2(venc.get(), vcodec, &vopts);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is checked, which covers the failing path too.
  ff::av_dict_free(&vopts);
  if (vopened < 0 || ff::avcodec_open2(aenc.get(), acodec, nullptr) < 0) return false;
  AVStream* vs = ff::avformat_new_stream(oc, nullptr);
  AVStream* as = ff::avformat_new_stream(oc, nullptr);
  // Copied only after the encoders are open, because their headers are not filled in earlier.
  ff::avcodec_parameters_from_context(vs->codecpar, venc.get());
  ff::avcodec_parameters_from_context(as->codecpar, aenc.get());
  // Only a hint to the muxer: avformat_write_header may replace it, so Drain reads the stream's
  // value again for every packet.
  vs->time_base = venc->time_base;
  as->time_base = aenc->time_base;
  if (ff::avio_open(&oc->pb, output.c_str(), AVIO_FLAG_WRITE) < 0 || ff::avformat_write_header(oc, nullptr) < 0)
    return false;

  SwsContextPtr scaler;
  SwrContext* swr = nullptr;
  ff::swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, aenc->sample_rate, &adec->ch_layout,
                          adec->sample_fmt, adec->sample_rate, 0, nullptr);
  const SwrContextPtr resamplerOwner(swr);
  ff::swr_init(swr);
  // Resampled blocks rarely match the encoder's frame size, so samples are collected here. For
  // example, 1024 samples at 44100 Hz become about 1114 at 48000 Hz: one AAC frame of 1024 goes
  // out and about 90 wait. The queue grows by itself if a write needs more room.
  const AudioFifoPtr fifoOwner(ff::av_audio_fifo_alloc(aenc->sample_fmt, p.channels, aenc->frame_size * 4));
  AVAudioFifo* fifo = fifoOwner.get();
  FramePtr decoded(ff::av_frame_alloc()), scaled(ff::av_frame_alloc()), audioFrame(ff::av_frame_alloc());
  scaled->format = venc->pix_fmt;
  scaled->width = p.width;
  scaled->height = p.height;
  // The buffer is sized from the format, width and height, so these are set first; the audio frame
  // needs its sample count and layout in the same way.
  ff::av_frame_get_buffer(scaled.get(), 0);
  audioFrame->format = aenc->sample_fmt;
  audioFrame->nb_samples = aenc->frame_size;
  ff::av_channel_layout_copy(&audioFrame->ch_layout, &aenc->ch_layout);
  audioFrame->sample_rate = aenc->sample_rate;
  ff::av_frame_get_buffer(audioFrame.get(), 0);
  PacketPtr pkt = PacketPtr::Alloc(), out = PacketPtr::Alloc();
  int64_t videoPts = 0, audioPts = 0;
  bool ok = true;

  // Encodes whole frames while the queue holds enough; with `last` it also sends the shorter
  // remainder. From 2500 queued samples a final call would send 1024, 1024 and 452.
  const auto encodeAudio = [&](bool last) {
    while (ff::av_audio_fifo_size(fifo) >= aenc->frame_size || (last && ff::av_audio_fifo_size(fifo) > 0)) {
      // The encoder may still hold a reference to the buffer sent before. This gives the frame a
      // fresh buffer in that case, so that the read below cannot overwrite samples not yet
      // encoded.
      ff::av_frame_make_writable(audioFrame.get());
      const int n = ff::av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), aenc->frame_size);
      audioFrame->nb_samples = n;
      audioFrame->pts = audioPts;
      // The audio time base is one sample, so the timestamp advances by the samples read and not
      // by one per frame.
      audioPts += n;
      ok = ok && ff::avcodec_send_frame(aenc.get(), audioFrame.get()) >= 0 && Drain(aenc.get(), oc, as, out.get());
      // Back to the full size after a short read, because av_frame_make_writable sizes a new
      // buffer from this count.
      audioFrame->nb_samples = aenc->frame_size;
    }
  };
  const auto onVideo = [&](AVFrame* f) {
    if (f->width == p.width && f->height == p.height && f->format == venc->pix_fmt) {
      // Already in the encoder's geometry: no scaling, as any sensible converter does.
      f->pts = videoPts++;
      // A decoded frame still carries the picture type it had in the source, which an encoder such
      // as libx264 takes as a request. Clearing it leaves the choice to the encoder.
      f->pict_type = AV_PICTURE_TYPE_NONE;
      ok = ok && ff::avcodec_send_frame(venc.get(), f) >= 0 && Drain(venc.get(), oc, vs, out.get());
      return;
    }
    // sws_getCachedContext hands back the old context if it still fits, or frees it and makes
    // another. Ownership is therefore released first, or the owner could free a context already
    // freed or still in use.
    scaler.reset(ff::sws_getCachedContext(scaler.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                          p.width, p.height, venc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    SwsContext* sws = scaler.get();
    // As with the audio frame, the encoder may be keeping the previous picture, which scaling into
    // the same buffer would change.
    ff::av_frame_make_writable(scaled.get());
    ff::sws_scale(sws, f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
    scaled->pts = videoPts++;
    ok = ok && ff::avcodec_send_frame(venc.get(), scaled.get()) >= 0 && Drain(venc.get(), oc, vs, out.get());
  };
  uint8_t* resampled[8] = {nullptr};
  int resampledCapacity = 0;
  const auto onAudio = [&](AVFrame* f) {
    // An upper bound that counts samples held back inside the resampler, so the buffer is large
    // enough for whatever swr_convert returns.
    const int capacity = ff::swr_get_out_samples(swr, f->nb_samples);
    if (capacity > resampledCapacity) {
      // All planes lie in one allocation that starts at the first pointer, so freeing that one
      // frees them all.
      if (resampled[0]) ff::av_freep(&resampled[0]);
      int linesize = 0;
      ff::av_samples_alloc(resampled, &linesize, p.channels, capacity, aenc->sample_fmt, 0);
      resampledCapacity = capacity;
    }
    const int n =
        ff::swr_convert(swr, resampled, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n > 0) ff::av_audio_fifo_write(fifo, reinterpret_cast<void**>(resampled), n);
    encodeAudio(false);
  };
  // The callback always returns true; an encoding failure is reported through `ok` instead. Both
  // decoders can share the `decoded` frame because only one runs at a time.
  const auto decode = [&](AVCodecContext* dec, const AVPacket* packet, const auto& use) {
    tessivane::DecodeFrames(dec, packet, decoded.get(), [&](AVFrame* f) {
      use(f);
      return true;
    });
  };
  while (ok && ff::av_read_frame(ic, pkt.get()) >= 0) {
    if (pkt->stream_index == vi) decode(vdec.get(), pkt.get(), onVideo);
    if (pkt->stream_index == ai) decode(adec.get(), pkt.get(), onAudio);
    ff::av_packet_unref(pkt.get());
  }
  // The order matters from here: the null packets bring out frames the decoders still hold, then
  // the last partial audio frame is sent, and only then do null frames flush the encoders, which
  // accept no more input afterwards. The trailer follows the last packets.
  decode(vdec.get(), nullptr, onVideo);
  decode(adec.get(), nullptr, onAudio);
  encodeAudio(true);
  ff::avcodec_send_frame(venc.get(), nullptr);
  Drain(venc.get(), oc, vs, out.get());
  ff::avcodec_send_frame(aenc.get(), nullptr);
  Drain(aenc.get(), oc, as, out.get());
  ok = ok && ff::av_write_trailer(oc) >= 0;
  if (resampled[0]) ff::av_freep(&resampled[0]);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  int repeat = 1;
  std::string work = (fs::temp_directory_path() / "tessivane-engine-bench").string();
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") seconds = std::atof(argv[i + 1]);
    // At least one run, since the first one fills `engine` and `bare`.
    if (name == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--work") work = argv[i + 1];
    if (name == "--only") only = argv[i + 1];
  }
  // Loaded once before any fork, so each child inherits the libraries ready for use and its CPU
  // time does not include loading them.
  if (!tessivane::medialib::LoadMediaLibraries("", true)) {
    std::fprintf(stderr, "libraries: %s\n", tessivane::medialib::LibraryLoadError().c_str());
    return 1;
  }
  ff::av_log_set_level(AV_LOG_ERROR);
  fs::create_directories(work);
  const std::string clip = work + "/clip_720p.mp4";
  if (!fs::exists(clip)) {
    tessivane::testing::MediaSpec spec;
    spec.path = clip;
    spec.video_codec = "libx264";
    spec.width = 1280;
    spec.height = 720;
    spec.fps_num = 30;
    spec.audio_codec = "aac";
    spec.duration_s = seconds;
    spec.video_bitrate = 4000000;
    const std::string error = tessivane::testing::MakeMedia(spec);
    if (!error.empty()) {
      std::fprintf(stderr, "clip: %s\n", error.c_str());
      return 1;
    }
  }
  // At the default 60 s this is 1800 frames, so an engine wall time of 20 s prints as 90.0 fps.
  const double frames = seconds * 30;

  std::printf("## Engine (bench/engine_bench.cpp)\n\n");
  std::printf(
      "Input: generated %.0f s 1280x720 30 fps H.264 + AAC 44100 Hz stereo clip. Each conversion in a child "
      "process; CPU = user + system seconds of that process, lowest of %d runs; the ratio is the median (and range) "
              "of the engine/bare ratios of runs made back to back; peak RSS is the highest of the engine's runs.\n\n",
      seconds, repeat);
  std::printf("| Preset | engine fps | engine CPU s | bare loop CPU s | CPU ratio engine/bare | engine peak RSS MB |\n");
  std::printf("|---|---|---|---|---|---|\n");
  bool allOk = true;
  for (const Preset& p : kPresets) {
    if (!only.empty() && std::string(p.name).rfind(only, 0) != 0) continue;
    Measure engine, bare;
    std::vector<double> ratios;
    for (int r = 0; r < repeat; ++r) {
      // Engine and bare loop back to back, so that each ratio compares runs under the same load.
      const Measure e = InChild([&] { return EngineConvert(clip, work + "/engine.mp4", p); });
      const Measure b = InChild([&] { return BareConvert(clip, work + "/bare.mp4", p); });
      // A failed run does not stop the remaining ones; it only makes the exit status 1.
      allOk = allOk && e.ok && b.ok;
      // A child that could not be started reports 0 CPU seconds, which must not become a divisor.
      if (b.cpu_s > 0) ratios.push_back(e.cpu_s / b.cpu_s);
      // The whole record is replaced, so the printed fps comes from the wall time of the run with
      // the least CPU time, not from the quickest run.
      if (r == 0 || e.cpu_s < engine.cpu_s) engine = e;
      if (r == 0 || b.cpu_s < bare.cpu_s) bare = b;
      engine.max_rss_kb = std::max(engine.max_rss_kb, e.max_rss_kb);
    }
    std::sort(ratios.begin(), ratios.end());
    // From the sorted ratios 1.02, 1.05 and 1.10 this takes index 1, 1.05.
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    std::printf("| %s | %.1f | %.2f | %.2f | %.3f (%.3f .. %.3f) | %.1f |\n", p.name, frames / engine.wall_s,
                engine.cpu_s, bare.cpu_s, median, ratios.empty() ? 0 : ratios.front(),
                ratios.empty() ? 0 : ratios.back(), engine.max_rss_kb / 1024.0);
  }
  std::printf("\nReproduce: `build/bin/engine_bench --seconds %.0f --repeat %d`\n", seconds, repeat);
  return allOk ? 0 : 1;
}
