// Benchmarks of `tessivane-cli convert`: per-preset throughput on generated 720p and 1080p clips,
// batch scaling (-j 1 against -j N on N equal files), the speed-up of --threads auto over
// --threads 1 on one 1080p H.264 job, and the peak memory of a job. Every figure is measured in
// the same run as its baseline and printed as Markdown, with the command that reproduces it.
//
//   cli_convert_bench [--seconds S] [--jobs N] [--work DIR] [--skip-presets]
//
// It runs the real tessivane-cli executable as a child process, timing it with a monotonic clock
// and reading its peak resident memory from wait4's resource usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  double wall_s = 0;
  long max_rss_kb = 0;
};

std::string Quote(const std::string& s) {
  if (s.find_first_of(" ()*'\"") == std::string::npos) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string CommandText(const std::vector<std::string>& args) {
  std::string text = "tessivane-cli";
  for (const auto& a : args) text += " " + Quote(a);
  return text;
}

// Runs `program` with `args`, output of the child discarded. The peak memory the kernel reports
// for a child includes what its parent held when it was started, so this process keeps itself
// small: it never loads the media libraries (clips are made by a child of its own, --make-clip).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  RunResult result;
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

RunResult RunCli(const std::vector<std::string>& args) { return RunProgram(TESSIVANE_CLI_PATH, args); }

// The best (shortest) of `repeats` runs; a failing run ends the benchmark.
RunResult Best(const std::vector<std::string>& args, int repeats) {
  RunResult best;
  for (int i = 0; i < repeats; ++i) {
    const RunResult r = RunCli(args);
    if (r.status != 0) {
      std::fprintf(stderr, "failed (status %d): %s\n", r.status, CommandText(args).c_str());
      std::exit(1);
    }
    if (i == 0 || r.wall_s < best.wall_s) best = r;
  }
  return best;
}

// In a child process (--make-clip PATH WIDTH HEIGHT SECONDS): an H.264 + AAC clip at 25 fps.
int MakeClipHere(const std::string& path, int width, int height, double seconds) {
  if (!tessivane::medialib::LoadMediaLibraries("", true)) {
    std::fprintf(stderr, "%s\n", tessivane::medialib::LibraryLoadError().c_str());
    return 1;
  }
  tessivane::testing::MediaSpec spec;
  spec.path = path;
  spec.video_codec = "libx264";
  spec.audio_codec = "aac";
  spec.width = width;
  spec.height = height;
  spec.fps_num = 25;
  spec.duration_s = seconds;
  spec.video_bitrate = width >= 1920 ? 8000000 : 4000000;
  const std::string error = tessivane::testing::MakeMedia(spec);
  if (!error.empty()) std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
  return error.empty() ? 0 : 1;
}

std::string MakeClip(const std::string& dir, const std::string& name, int width, int height, double seconds) {
  const std::string path = dir + "/" + name;
  const RunResult r = RunProgram(
      "/proc/self/exe", {"--make-clip", path, std::to_string(width), std::to_string(height), std::to_string(seconds)});
  if (r.status != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// How many cores the machine really gives us right now (BenchSupport.h). The machines are shared,
// so the job figures below are worth reading against this.
using tessivane::bench::EffectiveCores;

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--make-clip")
    return MakeClipHere(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  double seconds = 10;
  int jobs = UsableCores();
  std::string work = (fs::temp_directory_path() / "tessivane-cli-bench").string();
  bool presets = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--skip-presets") {
      presets = false;
    } else {
      std::fprintf(stderr, "usage: cli_convert_bench [--seconds S] [--jobs N] [--work DIR] [--skip-presets]\n");
      return 2;
    }
  }
  fs::remove_all(work);
  fs::create_directories(work + "/in");
  const std::string out = work + "/out";
  fs::create_directories(out);

  std::fprintf(stderr, "making clips (%.0f s each) ...\n", seconds);
  const std::string clip720 = MakeClip(work + "/in", "clip720.mp4", 1280, 720, seconds);
  const std::string clip1080 = MakeClip(work + "/in", "clip1080.mp4", 1920, 1080, seconds);
  const int cores = UsableCores();
  std::printf("Machine: %d usable cores. Clips: %.0f s, 25 fps, H.264 + AAC, generated by the benchmark.\n", cores,
              seconds);
  std::printf("Effective cores at the start (a CPU-bound loop on %d threads against one): %.1f\n\n", cores,
              EffectiveCores(cores));

  if (presets) {
    std::printf("### Per-preset throughput (one job, --threads auto)\n\n");
    std::printf("| Preset | Source | Wall s | Speed (x real time) | Frames/s |\n|---|---|---|---|---|\n");
    const std::vector<std::string> preset_names = {
        "iPhone (*.mp4)",
        "iPod (*.mp4)",
        "Apple TV (*.mp4)",
        "Apple TV H264 (1280 x 720) (*.mp4)",
        "3GP - Mobile Video Format (*.3gp)",
        "AVI - XviD Video (*.avi)",
        "MP4 - MPEG4 Video (*.mp4)",
        "WMV - Windows Media Video (*.wmv)",
        "MP3 - Mpeg Layer3 Audio (*.mp3)",
    };
    for (const auto& preset : preset_names) {
      for (const auto& [label, clip] : {std::pair{"720p", clip720}, std::pair{"1080p", clip1080}}) {
        const RunResult r = Best({"convert", "-f", preset, "-o", out, "--overwrite", clip}, 1);
        std::printf("| %s | %s | %.2f | %.2f | %.0f |\n", preset.c_str(), label, r.wall_s, seconds / r.wall_s,
                    seconds * 25 / r.wall_s);
        std::fflush(stdout);
      }
    }
    std::printf("\nCommand per row: `%s` (SOURCE one of the generated clips).\n\n",
                CommandText({"convert", "-f", "PRESET", "-o", "OUT", "--overwrite", "SOURCE"}).c_str());
  }

  // Batch scaling: N copies of the 720p clip, one codec thread per job so that the jobs alone
  // spread the work.
  std::vector<std::string> batch;
  for (int i = 0; i < jobs; ++i) {
    batch.push_back(work + "/in/batch" + std::to_string(i) + ".mp4");
    fs::copy_file(clip720, batch.back(), fs::copy_options::overwrite_existing);
  }
  auto batch_args = [&](int j, const std::string& threads) {
    std::vector<std::string> args = {"convert",     "-f", "iPhone (*.mp4)",  "-o",        out,
                                     "--overwrite", "-j", std::to_string(j), "--threads", threads};
    args.insert(args.end(), batch.begin(), batch.end());
    return args;
  };
  const RunResult serial = Best(batch_args(1, "1"), 1);
  const RunResult parallel = Best(batch_args(jobs, "1"), 1);
  const RunResult parallel_auto = Best(batch_args(jobs, "auto"), 1);
  const double speedup = serial.wall_s / parallel.wall_s;
  const double effective = EffectiveCores(jobs);
  std::printf("### Batch scaling (%d equal 720p files, iPhone preset)\n\n", jobs);
  std::printf("| Run | Wall s | Speed-up over -j 1 | Speed-up / N |\n|---|---|---|---|\n");
  std::printf("| -j 1 --threads 1 | %.2f | 1.00 | %.2f |\n", serial.wall_s, 1.0 / jobs);
  std::printf("| -j %d --threads 1 | %.2f | %.2f | %.2f |\n", jobs, parallel.wall_s, speedup, speedup / jobs);
  std::printf("| -j %d --threads auto | %.2f | %.2f | %.2f |\n", jobs, parallel_auto.wall_s,
              serial.wall_s / parallel_auto.wall_s, serial.wall_s / parallel_auto.wall_s / jobs);
  std::printf("\nEffective cores right after these runs (CPU-bound loop on %d threads against one): %.1f\n", jobs,
              effective);
  const RunResult idle_process = Best({"version"}, 1);
  std::printf("Peak memory of the -j %d run: %.0f MB in all, %.1f MB per job above an idle process (%.0f MB).\n", jobs,
              parallel.max_rss_kb / 1024.0, (parallel.max_rss_kb - idle_process.max_rss_kb) / 1024.0 / jobs,
              idle_process.max_rss_kb / 1024.0);
  std::printf("Commands: `%s` and the same with `-j %d`.\n\n",
              CommandText({"convert", "-f", "iPhone (*.mp4)", "-o", "OUT", "--overwrite", "-j", "1", "--threads", "1",
                           "FILE1", "...", "FILE" + std::to_string(jobs)})
                  .c_str(),
              jobs);

  // One 1080p H.264 job, codec threads 1 against auto.
  const std::vector<std::string> single = {"convert", "-f", "Apple TV H264 (1280 x 720) (*.mp4)",
                                           "-o",      out,  "--overwrite"};
  auto single_args = [&](const std::string& threads) {
    std::vector<std::string> args = single;
    args.insert(args.end(), {"--threads", threads, clip1080});
    return args;
  };
  const RunResult one_thread = Best(single_args("1"), 1);
  const RunResult auto_threads = Best(single_args("auto"), 1);
  const double effective_single = EffectiveCores(cores);
  std::printf("### One 1080p H.264 job (Apple TV H264 1280 x 720 preset: H.264 decode + libx264 encode)\n\n");
  std::printf("| Run | Wall s | Speed-up |\n|---|---|---|\n");
  std::printf("| --threads 1 | %.2f | 1.00 |\n| --threads auto (%d cores) | %.2f | %.2f |\n", one_thread.wall_s, cores,
              auto_threads.wall_s, one_thread.wall_s / auto_threads.wall_s);
  std::printf("\nEffective cores right after these runs: %.1f\n", effective_single);
  std::printf("Command: `%s`\n\n", CommandText({"convert", "-f", "Apple TV H264 (1280 x 720) (*.mp4)", "-o", "OUT",
                                                "--overwrite", "--threads", "auto", "clip1080.mp4"})
                                       .c_str());

  // Peak memory of one 720p job against the same process doing no conversion.
  const RunResult idle = Best({"version"}, 1);
  std::printf("### Peak memory of one 720p job\n\n| Run | Peak RSS MB | Above an idle process MB |\n|---|---|---|\n");
  std::printf("| tessivane-cli version (libraries loaded, no job) | %.0f | 0 |\n", idle.max_rss_kb / 1024.0);
  for (const std::string preset : {"iPhone (*.mp4)", "Apple TV H264 (1280 x 720) (*.mp4)"}) {
    for (const std::string threads : {"1", "auto"}) {
      const RunResult r = Best({"convert", "-f", preset, "-o", out, "--overwrite", "--threads", threads, clip720}, 1);
      std::printf("| %s, --threads %s | %.0f | %.0f |\n", preset.c_str(), threads.c_str(), r.max_rss_kb / 1024.0,
                  (r.max_rss_kb - idle.max_rss_kb) / 1024.0);
    }
  }
  std::printf(
      "\nCommand: `%s`\n",
      CommandText({"convert", "-f", "PRESET", "-o", "OUT", "--overwrite", "--threads", "N", "clip720.mp4"}).c_str());
  fs::remove_all(work);
  return 0;
}
