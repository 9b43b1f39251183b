#include "engine/ThreadPolicy.h"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tessivane {

namespace {

constexpr int64_t k480p = 854 * 480;
constexpr int64_t kAny = INT64_MAX;

// The serial run's rows. Measured by bench/thread_policy_bench.cpp on 16 cores (docs/benchmarks.md,
// "Codec thread policy"): per encoder and picture sizes, the smallest decoder and encoder thread
// counts whose wall time was within 5 % of the shortest measured, evened out where single points
// scattered (a shared machine). Rows are matched in order: encoder, then the largest output and
// source pictures they hold.
//
// - MPEG-4 Part 2, WMV 8: the encoder's slice threads never paid (at 480x320 16 slices made the
//   iPhone job 1.7 times slower: one macroblock row each, hand-offs and lost prediction); these jobs
//   are bound by the encoder and the scaler, so only the decoder's frame threads help, and the more
//   the larger the source.
// - Xvid (it encodes at the source's size): the libavcodec wrapper starts no threads of its own
//   whatever the context's count (`--threads 2` and `4` ran with the decoder's frame threads alone
//   and wrote the same bytes), so only the decoder's threads help: they take decoding off the run's
//   thread, which encodes meanwhile (2 cores: 2 x 1 2.33 s, 4 x 1 2.16 s against 2.95 s at 1 x 1;
//   bench/policy_shares.sh, docs/benchmarks.md "Thread policy on shares, measured again").
// - libx264: frame threads pay at every size; the decoder's threads matter once the H.264 source is
//   larger than what is encoded. Its memory is the pictures in flight: one per frame thread plus
//   its look-ahead, so above 720p the look-ahead is halved. A 720p output from a source up to 720p
//   stops at 12 frame threads (8 cores: `--threads 12` 2.05 s against 2.41 s at 8; on 6 cores 12
//   were no faster than 8, 3.04 s against 3.09 pipelined, for 345 MB against 297). Its look-ahead is 30 pictures rather than
//   the default 40: the frame threads beyond the share's cores cost 12 to 16 MB each, ten pictures
//   of look-ahead 29 MB (3 threads: 244 MB at 40, 215 MB at 30, no slower), so no share's peak
//   rises above what it was with one frame thread per core.
constexpr int64_t k720p = 1280 * 720;
constexpr int64_t kQvga = 320 * 240;
constexpr int64_t kVga = 720 * 480;
constexpr TPolicyRow kSerialRows[] = {
    {"mpeg4", kAny, k480p, {2, 1, -1}},
    {"mpeg4", kAny, kAny, {4, 1, -1}},
    {"wmv2", kAny, k480p, {1, 1, -1}},
    {"wmv2", kAny, kAny, {4, 1, -1}},
    {"libxvid", kAny, k480p, {2, 1, -1}},
    {"libxvid", kAny, kAny, {4, 1, -1}},
    {"libx264", kQvga, k480p, {1, 4, -1}},
    {"libx264", kQvga, k720p, {4, 4, -1}},
    {"libx264", kQvga, kAny, {8, 16, -1}},
    {"libx264", kVga, k480p, {2, 16, -1}},
    {"libx264", kVga, k720p, {4, 8, -1}},
    {"libx264", kVga, kAny, {8, 16, -1}},
    {"libx264", k720p, k480p, {2, 16, -1}},
    {"libx264", k720p, k720p, {2, 12, 30}},
    {"libx264", k720p, kAny, {4, 16, -1}},
    // Above 720p (a source-sized H.264 output): the default look-ahead of 40 pictures took the
    // job to 670 MB at 1080p, 20 to 542 MB at the same speed.
    {"libx264", kAny, kAny, {4, 16, 20}},
    // The newer encoders of the presets, at the source's size (bench/preset_threads.sh, 3 s 720p
    // and 1080p sources, 8 cores, medians of 2 rounds; wall against one thread): x265's pool paid
    // up to 4 threads at 720p (4: 0.36, 8: 0.35) and up to 8 at 1080p (4: 0.38, 8: 0.29);
    // SVT-AV1 at its preset 8 stopped at 4 logical processors at both sizes (720p 0.42 against
    // 0.44 at 8, 1080p 0.33 against 0.37); libvpx-vp9 with row-mt at 4 was within 5 % of 8 at
    // both (720p 0.61 and 0.58, 1080p 0.46 and 0.45). Their H.264 sources decode far faster than
    // they encode: one decoder thread, two above 720p.
    // x265's pool was measured there before the engine held its threads to the job's cores: they
    // ran on every core whatever the share (KeepThreadsWithin). Held to them, 4 threads left a
    // 6-core share idle (HEVC MP4, 10 s 720p: auto at 1 x 4 3.07 s, `--threads 6` 2.81 s), so its
    // rows take 8 threads at every size, scaled to the share below, with 2 decoder threads beside.
    {"libx265", kAny, kAny, {2, 8, -1}},
    {"libsvtav1", kAny, k720p, {1, 4, -1}},
    {"libsvtav1", kAny, kAny, {2, 4, -1}},
    {"libvpx-vp9", kAny, k720p, {1, 4, -1}},
    {"libvpx-vp9", kAny, kAny, {2, 4, -1}},
    // Encoders the table does not know: a little of both.
    {"*", kAny, k480p, {2, 2, -1}},
    {"*", kAny, kAny, {4, 4, -1}},
};

// Measured with the pipelined run (TESSIVANE_PIPELINE=1) on 8 cores, quiet, 20 s and 30 s clips,
// medians of 3 paired runs against the serial one-thread run (docs/benchmarks.md, "Codec thread
// policy of the pipelined run"). There decoding, the picture steps, the video encoder and the
// sound encoder each have a core, so a codec's threads pay only when its stage is the longest:
// - MPEG-4 Part 2 and WMV 8 at device sizes: decoding and scaling take about as long as each
//   other, so neither the decoder's frame threads nor the encoder's slices shortened the job; they
//   only cost CPU (iPhone at 720p: 0.37 of the serial wall time at 1 x 1 for 1.10 of its CPU,
//   0.37 at 2 x 1 for 1.25). At 176x144 (3GP) scaling and encoding are small and decoding is
//   the longest stage: two decoder threads, 0.45 against 0.53.
// - MPEG-4 at the source's size: the encoder is the longest stage and its slices pay (720p:
//   0.59 at 1 x 1, 0.39 at 1 x 4; 1080p: 0.66 and 0.33; 480p: 0.52 and 0.48 at 1 x 2), for a
//   quarter more CPU.
// - Xvid: its encoder takes no threads through the libraries; its decoder's frame threads shorten
//   the reading stage, which at 720p takes about as long as Xvid's encoding (6 cores: 2 x 1 and
//   6 x 1 faster than 1 x 1 in every round, bench/policy_shares.sh).
constexpr int64_t kQcif = 176 * 144;
constexpr TPolicyRow kPipelinedRows[] = {
    {"mpeg4", kQcif, kAny, {2, 1, -1}},
    {"mpeg4", kVga, k720p, {1, 1, -1}},
    // From a source above 720p (1080p) decoding is the longest stage of the light presets'
    // pipelined run: two decoder threads (bench/policy_shares.sh, 4 and 5 cores; docs/benchmarks.md,
    // "Thread policy on shares").
    {"mpeg4", kVga, kAny, {2, 1, -1}},
    {"mpeg4", kAny, k480p, {1, 2, -1}},
    {"mpeg4", kAny, kAny, {1, 4, -1}},
    {"wmv2", kAny, kAny, {1, 1, -1}},
    {"libxvid", kAny, kAny, {4, 1, -1}},
    // libx264 from a 720p source: its frame threads pay as in the serial run (up to 12 at 720p, the
    // look-ahead 30), the decoder needs fewer threads beside them (1280x720: 2 x 8 took 0.96 of the
    // wall time of 4 x 16 for 302 MB against 406 MB; 640x480: 2 x 8, 0.96 of 4 x 8; 320x240: 1 x 4, 0.97 of 4 x 4). Above 720p
    // the source is not measured here: one step more for the decoder; source-sized H.264 keeps
    // the serial run's counts and halved look-ahead.
    {"libx264", kQvga, k720p, {1, 4, -1}},
    {"libx264", kQvga, kAny, {2, 4, -1}},
    {"libx264", k720p, k720p, {2, 12, 30}},
    {"libx264", k720p, kAny, {4, 8, -1}},
    {"libx264", kAny, kAny, {4, 16, 20}},
    // The newer encoders: the serial run's counts (their encoder is by far the longest stage).
    {"libx265", kAny, kAny, {2, 8, -1}},
    {"libsvtav1", kAny, k720p, {1, 4, -1}},
    {"libsvtav1", kAny, kAny, {2, 4, -1}},
    {"libvpx-vp9", kAny, k720p, {1, 4, -1}},
    {"libvpx-vp9", kAny, kAny, {2, 4, -1}},
    {"*", kAny, k480p, {1, 2, -1}},
    {"*", kAny, kAny, {2, 4, -1}},
};

template <size_t N>
const TPolicyRow& FirstMatch(const TPolicyRow (&rows)[N], const TJobShape& shape) {
  for (const TPolicyRow& row : rows) {
    const bool encoder = std::strcmp(row.Encoder, "*") == 0 || std::strcmp(row.Encoder, shape.Encoder) == 0;
    if (encoder && shape.OutputPixels <= row.MaxOutputPixels && shape.SourcePixels <= row.MaxSourcePixels) return row;
  }
  return rows[N - 1];
}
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

const TPolicyRow& PolicyRowFor(const TJobShape& shape, bool pipelined) {
  return pipelined ? FirstMatch(kPipelinedRows, shape) : FirstMatch(kSerialRows, shape);
}

namespace {
// What a count costs beyond its stage's own thread: nothing at 1, the whole count above.
int Cost(int count) { return count > 1 ? count : 0; }

bool IsX264(const TJobShape& shape) { return std::strcmp(shape.Encoder, "libx264") == 0; }
bool IsX265(const TJobShape& shape) { return std::strcmp(shape.Encoder, "libx265") == 0; }

// Encoders whose threads wait on each other's rows take more threads than the share has cores:
// - libx264's frame threads: a frame's rows wait for the rows of its reference frame above them,
//   so each keeps about two thirds of a core busy, and a share holds half as many threads again as
//   it has cores (bench/policy_shares.sh, Apple TV H264 720p, 10 s: 2 cores 2 x 3 5.96 s against
//   7.96 s at 1 x 2; 3 cores 2 x 6 4.60 s against 5.46 s at 1 x 3; 6 cores 2 x 8 3.04 s against
//   3.59 s at 1 x 6, for less CPU).
// - libx265's wavefront: each row waits for two blocks of the row above, and a frame's last rows
//   leave the pool short of work: one thread more than the share's cores (bench/share_checks.sh,
//   HEVC MP4 720p on 2 cores: `--threads 3` 5.97 s, 4 5.91 s against 6.42 s at 2; on 6 cores 8
//   and 9 threads were slower than 6, 3.08 s against 2.81 s).
// The encoder's cost is the cores its threads keep busy, not their count.
int EncoderCost(const TJobShape& shape, int count) {
  if (count <= 1) return 0;
  if (IsX264(shape)) return (count * 2 + 2) / 3;
  if (IsX265(shape)) return count - 1;
  return count;
}
int EncoderCountFor(const TJobShape& shape, int cores) {
  if (IsX264(shape)) return cores * 3 / 2;
  if (IsX265(shape)) return cores + 1;
  return cores;
}
bool ThreadsWaitOnRows(const TJobShape& shape) { return IsX264(shape) || IsX265(shape); }

TJobThreads WantedThreads(const TJobShape& shape, bool pipelined) {
  TJobThreads wanted = PolicyRowFor(shape, pipelined).Threads;
  if (!shape.DecoderThreads) wanted.Decoder = 1;
  if (!shape.EncoderThreads) wanted.Encoder = 1;
  return wanted;
}
}  // namespace

bool PipelinedRunFits(const TJobShape& shape, int job_cores) {
  // libx264 gains from the stages on every share that holds them: its frame threads wait on each
  // other anyway, and the stages take decoding, the picture step and the sound off the thread that
  // feeds it (Apple TV H264 720p on 6 cores: pipelined 2 x 8 2.88 s against 3.04 s serial;
  // `--threads 8`, pipelined, 2.99 s against 3.19 s for the serial 2 x 8).
  if (IsX264(shape) && job_cores >= kPipelinedRunThreads) return true;
  const TJobThreads wanted = WantedThreads(shape, true);
  if (job_cores - kPipelinedRunThreads >= Cost(wanted.Decoder) + EncoderCost(shape, wanted.Encoder)) return true;
  // A job whose encoder stays at one thread beside the stages (the light presets) gains most from
  // the stages themselves: pipelined as soon as they have their cores, its decoder taking what is
  // left (the iPhone job from 1080p on 4 cores: 0.79 of the serial run's best wall with one
  // decoder thread, bench/policy_shares.sh).
  return wanted.Encoder == 1 && job_cores >= kPipelinedRunThreads;
}

TJobThreads ChooseJobThreads(const TJobShape& shape, int job_cores, int run_threads) {
  const bool pipelined = run_threads > kSerialRunThreads;
  const TJobThreads wanted = WantedThreads(shape, pipelined);
  // libx264's stage threads mostly wait on its frame threads: they take no core of the share.
  const int spare = job_cores - (IsX264(shape) ? 0 : std::max(0, run_threads));
  if (Cost(wanted.Decoder) + EncoderCost(shape, wanted.Encoder) <= spare) return wanted;
  TJobThreads chosen = wanted;
  if (pipelined && wanted.Encoder == 1) {
    // A pipelined job whose encoder keeps one thread (the light presets, Xvid): its picture and
    // sound stages are light beside reading and encoding, so the decoder's frame threads take
    // every core but the encoder's and the reader's (Xvid 720p on 6 cores: 4 decoder threads
    // 1.91 s against 2.37 s at 2; the iPhone job from 1080p on 4 cores: 2 x 1 1.70 s against
    // 2.15 s at 1 x 1, bench/policy_shares.sh).
    chosen.Decoder = std::max(1, std::min(wanted.Decoder, job_cores - kLightPipelineCores));
  } else if (spare < 2) {
    chosen.Decoder = chosen.Encoder = 1;
  } else if (ThreadsWaitOnRows(shape) && wanted.Encoder > 1) {
    // libx264 and libx265 take the threads the share keeps busy; the decoder keeps up to 2 frame
    // threads beside them, which take decoding off the run's thread while the encoder works
    // (Apple TV H264 720p on 2 cores: 2 x 2 6.39 s against 7.96 s at 1 x 2).
    chosen.Encoder = std::min(wanted.Encoder, EncoderCountFor(shape, spare));
    chosen.Decoder = std::min(wanted.Decoder, 2);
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
  const bool threaded = codec && (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS |
                                                         AV_CODEC_CAP_OTHER_THREADS)) != 0;
  const int set = ctx->codec_type == AVMEDIA_TYPE_VIDEO && threaded ? std::max(1, count) : 1;
  ctx->thread_count = set;
  if (codec && lookahead >= 0 && std::strcmp(codec->name, "libx264") == 0 && options)
    ff::av_dict_set_int(options, "rc-lookahead", lookahead, 0);
  return set;
}

int X264PresetLookahead(const std::string& preset) {
  static const struct {
    const char* name;
    int lookahead;
  } kPresets[] = {{"ultrafast", 0}, {"superfast", 0}, {"veryfast", 10}, {"faster", 20}, {"fast", 30},
                  {"medium", 40},   {"slow", 50},      {"slower", 60},   {"veryslow", 60}, {"placebo", 60}};
  for (const auto& p : kPresets)
    if (preset == p.name) return p.lookahead;
  return 40;
}

void AddX264Lookahead(const AVCodec* codec, int lookahead, AVDictionary** options) {
  if (!codec || !options || lookahead < 0 || std::strcmp(codec->name, "libx264") != 0) return;
  if (ff::av_dict_get(*options, "rc-lookahead", nullptr, 0)) return;
  for (const char* params : {"x264-params", "x264opts"}) {
    const AVDictionaryEntry* entry = ff::av_dict_get(*options, params, nullptr, 0);
    if (entry && (std::strstr(entry->value, "rc-lookahead") || std::strstr(entry->value, "rc_lookahead"))) return;
  }
  const AVDictionaryEntry* tune = ff::av_dict_get(*options, "tune", nullptr, 0);
  if (tune && std::strstr(tune->value, "zerolatency")) return;
  const AVDictionaryEntry* preset = ff::av_dict_get(*options, "preset", nullptr, 0);
  const int own = X264PresetLookahead(preset ? preset->value : "medium");
  if (lookahead < own) ff::av_dict_set_int(options, "rc-lookahead", lookahead, 0);
}

int KeepThreadsWithin(const cpu_set_t& allowed) {
  if (CPU_COUNT(&allowed) == 0) return 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  int narrowed = 0;
  while (const dirent* entry = readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (tid <= 0) continue;
    cpu_set_t now;
    CPU_ZERO(&now);
    if (sched_getaffinity(tid, sizeof now, &now) != 0) continue;  // the thread has ended
    cpu_set_t outside;
    CPU_ZERO(&outside);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &now) && !CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &outside);
    if (CPU_COUNT(&outside) == 0) continue;
    if (sched_setaffinity(tid, sizeof allowed, &allowed) == 0) ++narrowed;
  }
  closedir(tasks);
  return narrowed;
}

int X265FrameThreads(int count) {
  // x265's own choice for a pool of that size (with wavefront rows, its default).
  if (count >= 16) return 4;
  if (count >= 8) return 3;
  if (count >= 4) return 2;
  return 1;
}

namespace {
// The key of one "key=value" item ("" for an empty item), with x265's other names folded into one.
std::string ParamsKey(const std::string& item) {
  std::string key = item.substr(0, item.find('='));
  if (key == "numa-pools") return "pools";
  if (key == "F") return "frame-threads";
  return key;
}

std::vector<std::string> ParamsItems(const std::string& params) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= params.size()) {
    const size_t end = std::min(params.find(':', start), params.size());
    if (end > start) items.push_back(params.substr(start, end - start));
    start = end + 1;
  }
  return items;
}
}  // namespace

std::string MergeCodecParams(const std::string& params, const std::string& added) {
  // The added items go first: the wrappers stop reading the text at an item they cannot parse
  // (a key without "="), and the thread limits must not be lost behind it.
  const std::vector<std::string> own = ParamsItems(params);
  std::string merged;
  for (const std::string& item : ParamsItems(added)) {
    const std::string key = ParamsKey(item);
    const bool named = std::any_of(own.begin(), own.end(), [&](const std::string& o) { return ParamsKey(o) == key; });
    if (named) continue;
    merged += item + ':';
  }
  merged += params;
  if (!merged.empty() && merged.back() == ':') merged.pop_back();
  return merged;
}

void AddEncoderThreadOptions(const AVCodec* codec, int count, AVDictionary** options) {
  if (!codec || !options || codec->type != AVMEDIA_TYPE_VIDEO) return;
  const int threads = std::max(1, count);
  const char* option = nullptr;
  std::string added;
  if (std::strcmp(codec->name, "libx265") == 0) {
    option = "x265-params";
    // One thread: no pool at all, the frame thread encodes its rows itself. A pool of one worker
    // would still run beside the frame thread and the wrapper's calling thread.
    added = threads == 1 ? std::string("pools=none:frame-threads=1")
                         : "pools=" + std::to_string(threads) + ":frame-threads=" + std::to_string(X265FrameThreads(threads));
  } else if (std::strcmp(codec->name, "libsvtav1") == 0) {
    option = "svtav1-params";
    added = "lp=" + std::to_string(threads);
  } else if (std::strcmp(codec->name, "libvpx-vp9") == 0) {
    // Its tiles (libvpx's default: as many columns as the width allows, 4 at 720p) leave threads
    // idle without row-mt, which the wrapper leaves off; the job's own row-mt stays.
    if (threads > 1 && !ff::av_dict_get(*options, "row-mt", nullptr, 0)) ff::av_dict_set(options, "row-mt", "1", 0);
    return;
  } else {
    return;
  }
  const AVDictionaryEntry* own = ff::av_dict_get(*options, option, nullptr, 0);
  const std::string merged = MergeCodecParams(own ? own->value : "", added);
  ff::av_dict_set(options, option, merged.c_str(), 0);
}

}  // namespace tessivane
