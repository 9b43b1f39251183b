// Speed of one job and of a batch with the real `tessivane-cli convert`, whole-process figures
// (wall time, CPU time and peak memory from wait4), printed as Markdown with the commands:
//
// - One job per format on a generated 1280x720 30 fps H.264 + AAC clip: --threads 1 against
//   --threads auto, the serial run against the pipelined one (when this build has it: the
//   environment variable TESSIVANE_PIPELINE picks the run). The configurations run in turn, pair
//   after pair; each ratio is the median of the ratios within the pairs (same build, same run).
// - A batch of equal files (the iPhone preset): -j 1 against -j N, in pairs as above.
// - The peak memory of one job against the source's length (a quarter, one and three times S).
//
// --threads auto with -j 1 is exactly the window's set-up (one task at a time, the thread
// policy, every core for the task), so the auto rows also stand for the window.
//
//   job_speed_bench [--seconds S] [--pairs N] [--formats all|LIST] [--batch-files N]
//                   [--batch-seconds S] [--skip-single] [--skip-batch] [--skip-memory] [--work DIR]
//
// LIST: format names separated by ";".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "profiles/Catalogue.h"

namespace {

namespace fs = std::filesystem;
using tessivane::bench::CommandText;
using tessivane::bench::Median;
using tessivane::bench::RunResult;

// The run a row asks for: TESSIVANE_PIPELINE=0 or 1, or the program's own choice (kDefaultRun: no
// such variable, what the window and a plain `convert` get).
constexpr int kDefaultRun = -1;

struct Config {
  std::string label;
  int run;  // 0 serial, 1 pipelined, kDefaultRun
  std::string threads;
};

struct Samples {
  std::vector<double> wall, cpu, peak, wall_ratio, cpu_ratio;
};

RunResult RunCli(const std::vector<std::string>& args, int run, bool has_pipeline) {
  std::vector<std::string> env;
  if (has_pipeline && run != kDefaultRun) env.push_back(std::string("TESSIVANE_PIPELINE=") + (run ? "1" : "0"));
  const RunResult r = tessivane::bench::RunProgram(TESSIVANE_CLI_PATH, args, env);
  if (r.status != 0) {
    std::fprintf(stderr, "failed (status %d): %s\n", r.status, CommandText("tessivane-cli", args).c_str());
    std::exit(1);
  }
  return r;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (tessivane::bench::IsClipChild(argc, argv, status)) return status;
  double seconds = 60, batch_seconds = 30;
  int pairs = 3, batch_files = 8;
  bool single = true, batch = true, memory = true;
  std::string formats_text =
      "iPhone (*.mp4);iPod (*.mp4);Apple TV (*.mp4);Apple TV H264 (320 x 240) (*.mp4);"
      "Apple TV H264 (640 x 480) (*.mp4);Apple TV H264 (1280 x 720) (*.mp4);3GP - Mobile Video Format (*.3gp);"
      "AVI - XviD Video (*.avi);MP4 - MPEG4 Video (*.mp4);WMV - Windows Media Video (*.wmv);"
      "MP3 - Mpeg Layer3 Audio (*.mp3);AAC - Advance Audio Coding (*.aac)";
  std::string work = (fs::temp_directory_path() / "tessivane-job-speed-bench").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--pairs" && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--formats" && i + 1 < argc) {
      formats_text = argv[++i];
    } else if (a == "--batch-files" && i + 1 < argc) {
      batch_files = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--batch-seconds" && i + 1 < argc) {
      batch_seconds = std::atof(argv[++i]);
    } else if (a == "--skip-single") {
      single = false;
    } else if (a == "--skip-batch") {
      batch = false;
    } else if (a == "--skip-memory") {
      memory = false;
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: job_speed_bench [--seconds S] [--pairs N] [--formats all|LIST] [--batch-files N] "
                   "[--batch-seconds S] [--skip-single] [--skip-batch] [--skip-memory] [--work DIR]\n");
      return 2;
    }
  }
  std::vector<std::string> formats;
  if (formats_text == "all") {
    for (std::string_view line : tessivane::profiles::FormatListLines)
      if (!tessivane::profiles::IsSeparatorText(line)) formats.emplace_back(line);
  } else {
    formats = Split(formats_text, ';');
  }
  fs::create_directories(work + "/in");
  const std::string out = work + "/out";
  fs::create_directories(out);
  // The pipelined run exists when the program offers the switch for it.
  const bool has_pipeline =
      tessivane::bench::RunProgram(TESSIVANE_CLI_PATH, {"convert", "--help"}).output.find("--pipeline") !=
      std::string::npos;
  std::vector<Config> configs = {{"serial, --threads 1", 0, "1"}, {"serial, --threads auto", 0, "auto"}};
  if (has_pipeline) {
    configs.push_back({"pipelined, --threads 1", 1, "1"});
    configs.push_back({"pipelined, --threads auto", 1, "auto"});
    configs.push_back({"default run, --threads auto", kDefaultRun, "auto"});
  }
  std::printf(
      "Machine: %d usable cores; effective cores at the start (a CPU-bound loop on 16 threads against one): "
      "%.1f. Run: %s.\n\n",
      static_cast<int>(std::thread::hardware_concurrency()), tessivane::bench::EffectiveCores(16),
      has_pipeline ? "serial and pipelined (TESSIVANE_PIPELINE=0 / 1)"
                   : "serial only (no pipelined run in this build)");

  if (single) {
    const std::string clip = tessivane::bench::MakeClip(work + "/in", 1280, 720, seconds);
    std::printf("### One job: %.0f s 1280x720 30 fps H.264 + AAC clip, %d pairs\n\n", seconds, pairs);
    std::printf(
        "| format | run | wall s | CPU s | peak MB | wall / serial 1 thread | CPU / serial 1 thread | wall auto / 1 "
        "(same run) |\n|---|---|---|---|---|---|---|---|\n");
    for (const std::string& format : formats) {
      std::map<std::string, Samples> samples;
      for (int p = 0; p < pairs; ++p) {
        std::map<std::string, RunResult> pair;
        for (const Config& c : configs) {
          pair[c.label] = RunCli({"convert", "-f", format, "-o", out, "--overwrite", "--threads", c.threads, clip},
                                 c.run, has_pipeline);
          std::fprintf(stderr, "  %-40s %-26s %7.2f s wall %7.2f s CPU %5.0f MB\n", format.c_str(), c.label.c_str(),
                       pair[c.label].wall_s, pair[c.label].cpu_s, pair[c.label].peak_mb);
        }
        const RunResult& base = pair[configs[0].label];
        for (const Config& c : configs) {
          Samples& s = samples[c.label];
          const RunResult& r = pair[c.label];
          s.wall.push_back(r.wall_s);
          s.cpu.push_back(r.cpu_s);
          s.peak.push_back(r.peak_mb);
          s.wall_ratio.push_back(r.wall_s / base.wall_s);
          s.cpu_ratio.push_back(r.cpu_s / base.cpu_s);
        }
        // auto against 1 within the same run mode
        for (const Config& c : configs) {
          if (c.threads != "auto" || c.run == kDefaultRun) continue;
          const std::string one = (c.run ? "pipelined" : "serial") + std::string(", --threads 1");
          samples[c.label + " vs 1"].wall.push_back(pair[c.label].wall_s / pair[one].wall_s);
        }
      }
      for (const Config& c : configs) {
        const Samples& s = samples[c.label];
        std::string versus = "";
        if (c.threads == "auto" && c.run != kDefaultRun) {
          char text[32];
          std::snprintf(text, sizeof text, "**%.2f**", Median(samples[c.label + " vs 1"].wall));
          versus = text;
        }
        std::printf("| %s | %s | %.2f | %.2f | %.0f | %.2f | %.2f | %s |\n", format.c_str(), c.label.c_str(),
                    Median(s.wall), Median(s.cpu), *std::max_element(s.peak.begin(), s.peak.end()),
                    Median(s.wall_ratio), Median(s.cpu_ratio), versus.c_str());
      }
      std::fflush(stdout);
    }
    std::printf(
        "\nWall and CPU: medians of the pairs; peak: the highest. Command per row: `%s`%s.\n\n",
        CommandText("tessivane-cli",
                    {"convert", "-f", "FORMAT", "-o", "OUT", "--overwrite", "--threads", "1|auto", "clip720.mp4"})
            .c_str(),
        has_pipeline ? ", with TESSIVANE_PIPELINE=0 (serial) or 1 (pipelined) in the environment, or neither (the "
                       "default run: the program chooses, as in the window)"
                     : "");
  }

  if (batch) {
    const std::string clip = tessivane::bench::MakeClip(work + "/in", 1280, 720, batch_seconds);
    std::vector<std::string> files;
    for (int i = 0; i < batch_files; ++i) {
      files.push_back(work + "/in/batch" + std::to_string(i) + ".mp4");
      fs::copy_file(clip, files.back(), fs::copy_options::overwrite_existing);
    }
    const std::string jobs = std::to_string(batch_files);
    std::printf("### Batch: %d equal %.0f s 1280x720 clips, iPhone (*.mp4), -j 1 against -j %d, %d pairs\n\n",
                batch_files, batch_seconds, batch_files, pairs);
    // The ceiling the machine sets right now: N busy threads against one.
    std::printf("Effective cores before the batch (a CPU-bound loop on %d threads against one): %.1f\n\n", batch_files,
                tessivane::bench::EffectiveCores(batch_files));
    std::printf(
        "| run | -j 1 wall s | -j %d wall s | speed-up | speed-up / %d | -j %d CPU s | -j %d peak MB |\n"
        "|---|---|---|---|---|---|---|\n",
        batch_files, batch_files, batch_files, batch_files);
    for (const Config& c : configs) {
      // The pipelined run with one codec thread adds nothing the other rows do not show.
      if (c.run == 1 && c.threads == "1") continue;
      std::vector<double> one, many, speedup, cpu, peak;
      for (int p = 0; p < pairs; ++p) {
        auto args = [&](const std::string& j) {
          std::vector<std::string> a = {"convert", "-f", "iPhone (*.mp4)", "-o",     out, "--overwrite",
                                        "-j",      j,    "--threads",      c.threads};
          a.insert(a.end(), files.begin(), files.end());
          return a;
        };
        const RunResult a = RunCli(args("1"), c.run, has_pipeline);
        const RunResult b = RunCli(args(jobs), c.run, has_pipeline);
        std::fprintf(stderr, "  batch %-26s -j 1 %7.2f s, -j %s %7.2f s\n", c.label.c_str(), a.wall_s, jobs.c_str(),
                     b.wall_s);
        one.push_back(a.wall_s);
        many.push_back(b.wall_s);
        speedup.push_back(a.wall_s / b.wall_s);
        cpu.push_back(b.cpu_s);
        peak.push_back(b.peak_mb);
      }
      const double s = Median(speedup);
      std::printf("| %s | %.2f | %.2f | **%.2f** | %.2f | %.2f | %.0f |\n", c.label.c_str(), Median(one), Median(many),
                  s, s / batch_files, Median(cpu), *std::max_element(peak.begin(), peak.end()));
      std::fflush(stdout);
    }
    std::printf("\nSpeed-up: the median of the pairs' ratios. Command: `%s`.\n\n",
                CommandText("tessivane-cli", {"convert", "-f", "iPhone (*.mp4)", "-o", "OUT", "--overwrite", "-j",
                                              "1|" + jobs, "--threads", "1|auto", "FILE1", "...", "FILE" + jobs})
                    .c_str());
    std::printf("Effective cores after the batch (%d threads against one): %.1f\n\n", batch_files,
                tessivane::bench::EffectiveCores(batch_files));
  }
  if (memory) {
    // Peak memory against the source's length: what grows with the file would show here.
    std::printf("### Peak memory against the source's length (--threads auto, default run)\n\n");
    std::printf("| format | source length s | wall s | peak MB |\n|---|---|---|---|\n");
    const double lengths[] = {seconds / 4, seconds, seconds * 3};
    for (const std::string format : {"iPhone (*.mp4)", "Apple TV H264 (1280 x 720) (*.mp4)"}) {
      for (double length : lengths) {
        const std::string clip = tessivane::bench::MakeClip(work + "/in", 1280, 720, length);
        const RunResult r =
            tessivane::bench::RunProgram(TESSIVANE_CLI_PATH, {"convert", "-f", format, "-o", out, "--overwrite", clip});
        std::printf("| %s | %.0f | %.2f | %.0f |\n", format.c_str(), length, r.wall_s, r.peak_mb);
        std::fflush(stdout);
      }
    }
    std::printf(
        "\nCommand: `%s` on 1280x720 clips of each length.\n\n",
        CommandText("tessivane-cli", {"convert", "-f", "FORMAT", "-o", "OUT", "--overwrite", "clip.mp4"}).c_str());
  }
  std::printf(
      "Reproduce: `cmake --build build-release --target job_speed_bench && build-release/bin/job_speed_bench "
      "--seconds %.0f --pairs %d --batch-seconds %.0f`\n",
      seconds, pairs, batch_seconds);
  fs::remove_all(out);
  return 0;
}
