// The measurement behind the codec thread policy (src/engine/ThreadPolicy.cpp): every offered
// format with video, converted from generated 480p, 720p and 1080p H.264 + AAC clips with a range
// of decoder and encoder thread counts, each conversion in a child process of its own (wall time,
// CPU time, peak memory from wait4). Formats with the same video encoder and picture size share
// one measurement. For each it searches, one count at a time:
//   1. the decoder's count with the encoder at 1,
//   2. the encoder's count with that decoder count,
//   3. the decoder's count again with that encoder count,
// taking at each step the smallest count whose median wall time is within --margin (5 %) of the
// shortest: more threads than that only burn CPU on hand-offs. Prints Markdown: the table per
// format and source, and the rows of the policy table as C++.
//
//   thread_policy_bench [--seconds S] [--repeat N] [--margin M] [--work DIR] [--only ENCODER]
//                       [--source 480p|720p|1080p]
//
// TESSIVANE_PIPELINE=1 in the environment measures the pipelined run instead of the serial one.
//
// The child side: thread_policy_bench --convert FORMAT SOURCE OUTPUT DECODER ENCODER converts one
// file as `tessivane-cli convert` does (settings profile, job builder, volume 100 %, the source's
// own aspect) through the engine component with those codec thread counts ("auto" for both: the
// policy) and prints the counts the run used.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"
#include "probe/JobCells.h"
#include "profiles/Catalogue.h"
#include "profiles/JobRules.h"
#include "profiles/JobSettings.h"

namespace {

namespace fs = std::filesystem;
using tessivane::bench::Median;
using tessivane::bench::RunProgram;
using tessivane::bench::RunResult;

// ---- the child: one conversion

int ConvertHere(const std::string& format, const std::string& source, const std::string& output,
                const std::string& decoder, const std::string& encoder) {
  namespace profiles = tessivane::profiles;
  tessivane::TEngineComponent component;
  if (!component.LoadLibraries("", true)) {
    std::fprintf(stderr, "%s\n", component.LastError().c_str());
    return 1;
  }
  const bool automatic = decoder == "auto";
  // A fixed point runs with the encoder's count as the job's `threads`: libx265 and libsvtav1 take
  // their pools from it (their params), the others from the contexts' counts set below.
  component.SetThreads(automatic ? tessivane::kAutoThreads : std::max(1, std::atoi(encoder.c_str())));
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false, ok = false;
  std::string message;
  component.OnTerminate = [&](int index, bool finished, bool exception, const std::string& text) {
    std::lock_guard lock(mutex);
    if (index < 0) {
      ended = true;
      cv.notify_all();
      return;
    }
    ok = finished && !exception;
    message = text;
  };
  const profiles::TheAVCodec& entry = profiles::FindProfileFormat(format);
  const profiles::ProfileState state = profiles::ProfileStateFor(entry);
  const tessivane::JobCells cells = tessivane::ProbeJobCells(component.AVProbe(), source);
  tessivane::TOutputOptions options = profiles::BuildOutputOptionsFor(entry, state);
  options.AudioVolume = *profiles::VolumeValueForPercent(100);
  options.AspectRatio = profiles::AspectRatioText(profiles::AspectChoice::kOriginal, cells.video_size);
  if (!options.ExtraOptions.empty() && options.ExtraOptions.back() != '\n') options.ExtraOptions += '\n';
  options.ExtraOptions += "carry_metadata\n";
  const int index = component.NewTask(source, nullptr);
  if (index < 0 || !component.SetTaskOutput(index, output, &options)) {
    std::fprintf(stderr, "cannot set up %s: %s\n", source.c_str(), component.LastError().c_str());
    return 1;
  }
  tessivane::TFFmpeg& task = component.Task(index);
  if (!automatic) {
    const int d = std::atoi(decoder.c_str()), e = std::atoi(encoder.c_str());
    for (int s = 0; s < tessivane::kMaxStreams; ++s) {
      AVCodecContext* ctx = task.InputCodec(0, s);
      if (ctx && ctx->codec_type == AVMEDIA_TYPE_VIDEO) ctx->thread_count = d;
      tessivane::TOutputStreamSetup* setup = task.OutputStreamSetup(0, s);
      if (setup && setup->Codec && setup->Codec->codec_type == AVMEDIA_TYPE_VIDEO) setup->Codec->thread_count = e;
    }
  }
  component.StartTasks(1);
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
  }
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", message.c_str());
    return 1;
  }
  const tessivane::TJobThreads used = component.Task(index).RunCodecThreads;
  std::printf("%d %d %d\n", used.Decoder, used.Encoder, used.Lookahead);
  return 0;
}

// ---- the parent

struct Group {
  std::string encoder;  // video encoder name
  int width = 0, height = 0;
  std::vector<std::string> formats;
};

struct Point {
  double wall = 0, cpu = 0, peak = 0;
};

struct Outcome {
  int decoder = 1, encoder = 1;
  Point single, chosen;
};

int ParseSize(const std::string& text, int& w, int& h) { return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2; }

// The offered formats with video, grouped by encoder and output size (0 x 0: the source's size).
std::vector<Group> VideoGroups() {
  namespace profiles = tessivane::profiles;
  std::vector<Group> groups;
  for (std::string_view line : profiles::FormatListLines) {
    if (profiles::IsSeparatorText(line)) continue;
    const profiles::TheAVCodec& entry = profiles::FindProfileFormat(line);
    const tessivane::TOutputOptions o = profiles::BuildOutputOptionsFor(entry, profiles::ProfileStateFor(entry));
    if (o.VideoCodec.empty()) continue;
    int w = 0, h = 0;
    ParseSize(o.FrameSize, w, h);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.encoder == o.VideoCodec && g.width == w && g.height == h; });
    if (it == groups.end()) {
      groups.push_back({o.VideoCodec, w, h, {}});
      it = groups.end() - 1;
    }
    it->formats.emplace_back(line);
  }
  return groups;
}

class Sweep {
 public:
  Sweep(std::string out, int repeat, double margin) : out_(std::move(out)), repeat_(repeat), margin_(margin) {}

  Point Measure(const std::string& format, const std::string& source, int d, int e) {
    const auto key = std::make_tuple(format, source, d, e);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<double> walls, cpus, peaks;
    for (int i = 0; i < repeat_; ++i) {
      const RunResult r = RunProgram("/proc/self/exe", {"--convert", format, source, out_ + "/out" + Extension(format),
                                                        std::to_string(d), std::to_string(e)});
      if (r.status != 0) {
        std::fprintf(stderr, "conversion failed (%d): %s %s %d %d\n", r.status, format.c_str(), source.c_str(), d, e);
        std::exit(1);
      }
      walls.push_back(r.wall_s);
      cpus.push_back(r.cpu_s);
      peaks.push_back(r.peak_mb);
    }
    const Point p{Median(walls), Median(cpus), Median(peaks)};
    std::fprintf(stderr, "  %-40s %-28s dec %2d enc %2d: %6.2f s wall %6.2f s CPU %5.0f MB\n", format.c_str(),
                 fs::path(source).filename().c_str(), d, e, p.wall, p.cpu, p.peak);
    return cache_[key] = p;
  }

  // The smallest count of `counts` whose wall time is within the margin of the shortest.
  int Best(const std::vector<int>& counts, const std::function<Point(int)>& at) {
    std::vector<double> walls;
    for (int c : counts) walls.push_back(at(c).wall);
    const double shortest = *std::min_element(walls.begin(), walls.end());
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (walls[i] <= shortest * (1 + margin_)) return counts[i];
    return counts.back();
  }

 private:
  static std::string Extension(const std::string& format) {
    const auto* entry = tessivane::profiles::FindCatalogueEntry(format);
    return tessivane::profiles::OutputExtension(entry ? entry->OutputType : "mp4");
  }
  std::string out_;
  int repeat_;
  double margin_;
  std::map<std::tuple<std::string, std::string, int, int>, Point> cache_;
};

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (tessivane::bench::IsClipChild(argc, argv, status)) return status;
  if (argc == 7 && std::string(argv[1]) == "--convert") return ConvertHere(argv[2], argv[3], argv[4], argv[5], argv[6]);
  double seconds = 10, margin = 0.05;
  int repeat = 1;
  std::string only, only_source;
  std::string work = (fs::temp_directory_path() / "tessivane-thread-policy-bench").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--margin" && i + 1 < argc) {
      margin = std::atof(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--source" && i + 1 < argc) {
      only_source = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: thread_policy_bench [--seconds S] [--repeat N] [--margin M] [--work DIR] [--only ENCODER] "
                   "[--source 480p|720p|1080p]\n");
      return 2;
    }
  }
  fs::create_directories(work + "/in");
  fs::create_directories(work + "/out");
  struct Source {
    const char* label;
    int width, height;
  };
  const Source sources[] = {{"480p", 854, 480}, {"720p", 1280, 720}, {"1080p", 1920, 1080}};
  std::map<std::string, std::string> clips;
  for (const Source& s : sources) clips[s.label] = tessivane::bench::MakeClip(work + "/in", s.width, s.height, seconds);

  Sweep sweep(work + "/out", repeat, margin);
  const std::vector<int> decoders = {1, 2, 4, 8};
  const std::vector<int> encoders = {1, 2, 4, 8, 16};
  const std::vector<Group> groups = VideoGroups();
  std::map<std::pair<std::size_t, std::string>, Outcome> outcomes;
  for (const Source& s : sources) {
    if (!only_source.empty() && only_source != s.label) continue;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (!only.empty() && groups[g].encoder != only) continue;
      const std::string& format = groups[g].formats.front();
      const std::string& clip = clips[s.label];
      Outcome o;
      o.decoder = sweep.Best(decoders, [&](int d) { return sweep.Measure(format, clip, d, 1); });
      o.encoder = sweep.Best(encoders, [&](int e) { return sweep.Measure(format, clip, o.decoder, e); });
      o.decoder = sweep.Best(decoders, [&](int d) { return sweep.Measure(format, clip, d, o.encoder); });
      o.single = sweep.Measure(format, clip, 1, 1);
      o.chosen = sweep.Measure(format, clip, o.decoder, o.encoder);
      outcomes[{g, s.label}] = o;
    }
  }

  const char* pipeline = std::getenv("TESSIVANE_PIPELINE");
  std::printf("### Codec thread policy: measured counts per format and source (%s run)\n\n",
              pipeline && std::string(pipeline) == "1" ? "pipelined" : "serial");
  std::printf(
      "Generated %.0f s 30 fps H.264 + AAC clips (854x480, 1280x720, 1920x1080); each point the median of %d "
      "run(s); a count is taken when its wall time is within %.0f %% of the shortest. Decoder counts "
      "tried: 1, 2, 4, 8; encoder counts: 1, 2, 4, 8, 16. Effective cores at the end: %.1f.\n\n",
      seconds, repeat, margin * 100, tessivane::bench::EffectiveCores(16));
  std::printf(
      "| formats | video encoder, size | source | decoder x encoder threads | wall s at 1 x 1 | wall s chosen | CPU s "
      "at 1 x 1 | CPU s chosen | peak MB at 1 x 1 | peak MB chosen |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string names;
    for (const auto& f : groups[g].formats) names += (names.empty() ? "" : ", ") + f;
    for (const Source& s : sources) {
      auto it = outcomes.find({g, s.label});
      if (it == outcomes.end()) continue;
      const Outcome& o = it->second;
      const std::string size =
          groups[g].width ? std::to_string(groups[g].width) + "x" + std::to_string(groups[g].height) : "source size";
      std::printf("| %s | %s %s | %s | %d x %d | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", names.c_str(),
                  groups[g].encoder.c_str(), size.c_str(), s.label, o.decoder, o.encoder, o.single.wall, o.chosen.wall,
                  o.single.cpu, o.chosen.cpu, o.single.peak, o.chosen.peak);
    }
  }
  std::printf("\nReproduce: `cmake --build build --target thread_policy_bench && build/bin/thread_policy_bench --seconds %.0f "
              "--repeat %d`\n",
              seconds, repeat);
  fs::remove_all(work + "/out");
  return 0;
}
