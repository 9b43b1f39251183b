// The codec thread policy: how many threads each decoder and encoder of a job gets when the
// job's thread count is left to the engine (`threads` = kAutoThreads: the CLI's --threads auto,
// the window).
//
// The counts come from a table measured with bench/thread_policy_bench.cpp (see
// docs/benchmarks.md): for every offered format at 480p, 720p and 1080p sources, the smallest
// decoder and encoder counts whose wall time is within a few per cent of the shortest. More
// threads than that only burn CPU on hand-offs (and memory: every frame thread of a decoder or of
// libx264 holds pictures of its own). The presets' encoders (libx265, libsvtav1, libvpx-vp9) are
// measured at 720p and 1080p with bench/preset_threads.sh. A job that may use fewer cores than the
// table's counts need (several jobs at once) gets counts scaled down to its share; libx264 and
// libx265, whose threads wait on each other's rows, get more threads than the share has cores
// (bench/share_checks.sh; docs/benchmarks.md, "Thread policy on shares, measured again").
//
// Ownership: plain values; nothing here holds a library object. Threads: every function may be
// called from any thread.
#pragma once

#include <sched.h>

#include <string>

#include "medialib/MediaLib.h"

namespace tessivane {

// The `threads` setting that hands the choice to this policy.
inline constexpr int kAutoThreads = 0;

// Cores a run's own threads take besides its codecs' threads. The serial run is one thread that
// decodes, converts and encodes in turn: while a codec with threads of its own works, that thread
// waits for its frames or packets, so it takes no core beside them (on a 2-core share an encoder
// at 2 threads took 0.57 to 0.77 of the wall at one, and 2 decoder threads of an iPhone job 0.76;
// bench/policy_shares.sh); with every codec at one thread it is the job's one core. The pipelined
// run has one thread per stage (reading and decoding, the picture and sound steps, encoding and
// writing, sound encoding), each busy at once. A codec with one thread runs on its stage's thread,
// so it costs nothing extra.
inline constexpr int kSerialRunThreads = 0;
inline constexpr int kPipelinedRunThreads = 4;
// The cores a pipelined run whose video encoder keeps one thread keeps busy besides its decoder's
// frame threads: the encoding stage's and the reader's (the picture and sound stages are light).
inline constexpr int kLightPipelineCores = 2;
inline constexpr int RunThreadsOf(bool pipelined) { return pipelined ? kPipelinedRunThreads : kSerialRunThreads; }

// The processors this process may run on (its affinity mask), at least 1.
int UsableCores();

// The cores each of `jobs` jobs running at once may use: an equal share, at least 1.
int CoresPerJob(int cores, int jobs);

// The shape of a job as far as threads go: its video encoder, the pictures it writes and reads,
// and whether its video encoder and the source's decoder can use threads at all.
struct TJobShape {
  const char* Encoder = "";  // the video encoder's name; "" without video encoding
  int64_t OutputPixels = 0;  // width x height of the encoded pictures
  int64_t SourcePixels = 0;  // width x height of the decoded source pictures
  bool DecoderThreads = false;
  bool EncoderThreads = false;
};

// What the policy gives a job's video codecs (audio and subtitle codecs always get one thread).
struct TJobThreads {
  int Decoder = 1;
  int Encoder = 1;
  // libx264 only: its look-ahead in frames (-1: the encoder's default). Each frame thread and
  // each look-ahead frame holds pictures of its own; the two are sized together.
  int Lookahead = -1;
};

// One row of the measured tables (one for the serial run, one for the pipelined run): the counts
// wanted for jobs of that encoder up to those picture sizes on a machine with cores enough. The
// first matching row counts; "*" matches every encoder.
struct TPolicyRow {
  const char* Encoder;
  int64_t MaxOutputPixels;
  int64_t MaxSourcePixels;
  TJobThreads Threads;
};
const TPolicyRow& PolicyRowFor(const TJobShape& shape, bool pipelined);

// The counts for a job that may use `job_cores` cores (its share: the process's cores divided
// among the jobs running at once) and whose run takes `run_threads` cores of its own (more than
// kSerialRunThreads: the pipelined run's table): the table's row, scaled down so that run_threads
// plus every count above 1 stays within job_cores (a codec at 1 runs on its stage's thread).
// Where that does not hold: libx264 takes half as many frame threads again as the cores (two
// thirds of a core each; its stage threads take none), libx265 one thread more, each with 2
// decoder threads beside it; a pipelined job whose encoder keeps one thread gives its decoder
// every core but kLightPipelineCores.
TJobThreads ChooseJobThreads(const TJobShape& shape, int job_cores, int run_threads);

// Whether a job left to the policy runs pipelined on `job_cores` cores: when they hold the
// pipelined run's threads and the codec threads its table wants beside them, or, for a job whose
// encoder keeps one thread there, as soon as they hold the stage threads (its decoder then gets
// the cores left). libx264 runs pipelined wherever the stage threads exist (they wait on its frame
// threads). A job whose encoder wants more than that (libx265 on 8 cores) gains more from its
// codec threads than from the stages, and runs serially with them.
bool PipelinedRunFits(const TJobShape& shape, int job_cores);

// Sets a codec context's thread count before it is opened: `count` for video, 1 for the other
// kinds, the frame and slice threads the codec has. For libx264 the look-ahead goes into `options`
// (its private option) for avcodec_open2. Returns the count set.
int ApplyCodecThreads(AVCodecContext* ctx, const AVCodec* codec, int count, int lookahead, AVDictionary** options);

// libx264's look-ahead for a job left to the policy: `lookahead` (-1: none) into `options` as its
// rc-lookahead, shortened to what the job's speed preset ("preset" in `options`, medium when
// absent) uses itself, so that the policy only ever shortens it (veryfast looks 10 pictures
// ahead; 30 there made a 720p output 38 % larger). A look-ahead the job sets itself (rc-lookahead,
// or within x264-params / x264opts) stands, and so does tune zerolatency's none.
void AddX264Lookahead(const AVCodec* codec, int lookahead, AVDictionary** options);

// libx264's own look-ahead at a speed preset (x264's preset table: ultrafast 0 ... medium 40,
// slow 50, slower and above 60); 40 for a name it does not know.
int X264PresetLookahead(const std::string& preset);

// Encoders whose libavcodec 5.1 wrapper does not hold them to the context's thread count, and
// what holds them: libx265's thread pool and frame threads (its "x265-params" pools= and
// frame-threads=; the wrapper passes no thread setting at all, so x265 sizes its pool to every
// core) and libsvtav1's logical processors (its "svtav1-params" lp=; the wrapper leaves it at 0,
// every core). libvpx-vp9 and libaom-av1 take the thread count (their g_threads) and need nothing
// here. Adds to the encoder's options in `options` the settings that hold the encoder to `count`
// threads, merged into the params text the job's own options may already hold there: a key the
// job names itself (a preset's "x265-params": "pools=2") keeps its value.
void AddEncoderThreadOptions(const AVCodec* codec, int count, AVDictionary** options);

// libx265's pool threads widen their own affinity to every processor of the machine's NUMA node as
// they start (x265 binds its pools to nodes through libnuma), so a job pinned to a share of the
// machine (taskset, a scheduler's allocation) ran x265 on every core (a 2-core share of 15 cores:
// `--threads 4` kept 3.5 cores busy). Narrows every thread of this process whose affinity reaches
// beyond `allowed` to `allowed`; returns how many it narrowed. The run calls it after opening
// libx265 and after its first encoded pictures (the pool's threads start on their own time).
int KeepThreadsWithin(const cpu_set_t& allowed);

// How many of libx265's first encode calls are followed by KeepThreadsWithin.
inline constexpr int kX265AffinityChecks = 8;

// The x265 frame threads for a pool of `count` threads: x265 runs a frame thread for every two
// or three rows it has workers for; fewer than 4 threads get one (wavefront rows only).
int X265FrameThreads(int count);

// `params` ("key=value:key=value", the form of x265-params and svtav1-params) after every
// key=value of `added` whose setting `params` does not name yet (under its name or x265's other
// name for it: numa-pools for pools, F for frame-threads).
std::string MergeCodecParams(const std::string& params, const std::string& added);

}  // namespace tessivane
