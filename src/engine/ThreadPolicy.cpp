#include "engine/ThreadPolicy.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tessivane {

namespace {

constexpr int64_t k480p = 854 * 480;
constexpr int64_t kAny = INT64_MAX;

// Measured by bench/thread_policy_bench.cpp on 16 cores (docs/benchmarks.md, "Codec thread
// policy"): per encoder and picture sizes, the smallest decoder and encoder thread counts whose
// wall time was within 5 % of the shortest measured. The MPEG-4 family gains nothing from slice
// threads in the encoder (at 480x320 they only add hand-offs, and the slices cost quality); its
// jobs are bound by the encoder and the scaler, so the decoder's frame threads help only with the
// larger sources.
constexpr TPolicyRow kRows[] = {
    {"mpeg4", kAny, k480p, {1, 1, -1}},
    {"mpeg4", kAny, kAny, {2, 1, -1}},
    {"libxvid", kAny, kAny, {1, 1, -1}},
    {"wmv2", kAny, kAny, {1, 1, -1}},
    {"libx264", 100000, kAny, {1, 4, -1}},
    {"libx264", 350000, kAny, {2, 16, -1}},
    {"libx264", kAny, kAny, {4, 16, -1}},
    {"*", kAny, kAny, {2, 2, -1}},
};
}  // namespace

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}

int CoresPerJob(int cores, int jobs) { return std::max(1, cores / std::max(1, jobs)); }

const TPolicyRow& PolicyRowFor(const TJobShape& shape) {
  for (const TPolicyRow& row : kRows) {
    const bool encoder = std::strcmp(row.Encoder, "*") == 0 || std::strcmp(row.Encoder, shape.Encoder) == 0;
    if (encoder && shape.OutputPixels <= row.MaxOutputPixels && shape.SourcePixels <= row.MaxSourcePixels) return row;
  }
  return kRows[std::size(kRows) - 1];
}

TJobThreads ChooseJobThreads(const TJobShape& shape, int job_cores, int run_threads) {
  TJobThreads wanted = PolicyRowFor(shape).Threads;
  if (!shape.DecoderThreads) wanted.Decoder = 1;
  if (!shape.EncoderThreads) wanted.Encoder = 1;
  // What a count costs beyond its stage's own thread: nothing at 1, the whole count above.
  const auto cost = [](int count) { return count > 1 ? count : 0; };
  const int spare = job_cores - std::max(1, run_threads);
  if (cost(wanted.Decoder) + cost(wanted.Encoder) <= spare) return wanted;
  TJobThreads chosen = wanted;
  if (spare < 2) {
    chosen.Decoder = chosen.Encoder = 1;
  } else if (wanted.Encoder == 1) {
    chosen.Decoder = std::min(wanted.Decoder, spare);
  } else if (wanted.Decoder == 1) {
    chosen.Encoder = std::min(wanted.Encoder, spare);
  } else {
    // Both want threads: the spare cores in proportion; a share below 2 goes to the other.
    chosen.Decoder = spare * wanted.Decoder / (wanted.Decoder + wanted.Encoder);
    chosen.Encoder = spare - chosen.Decoder;
    if (chosen.Decoder < 2) {
      chosen.Decoder = 1;
      chosen.Encoder = std::min(wanted.Encoder, spare);
    } else if (chosen.Encoder < 2) {
      chosen.Encoder = 1;
      chosen.Decoder = std::min(wanted.Decoder, spare);
    }
  }
  return chosen;
}

int ApplyCodecThreads(AVCodecContext* ctx, const AVCodec* codec, int count, int lookahead, AVDictionary** options) {
  const bool threaded =
      codec && (codec->capabilities &
                (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) != 0;
  const int set = ctx->codec_type == AVMEDIA_TYPE_VIDEO && threaded ? std::max(1, count) : 1;
  ctx->thread_count = set;
  if (codec && lookahead >= 0 && std::strcmp(codec->name, "libx264") == 0 && options)
    ff::av_dict_set_int(options, "rc-lookahead", lookahead, 0);
  return set;
}

}  // namespace tessivane
