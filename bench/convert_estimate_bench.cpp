// Benchmarks of what `tessivane-cli convert` does beyond the window:
//  - the batch estimate: a short batch (18 clips of two to four seconds, over in a few seconds) and
//    a mixed batch (short and long files of two picture sizes), each converted with -j 4 and
//    --json for each of two formats; the "batch_eta_s" of the progress event nearest to 10 %,
//    25 % and 50 % of the batch's real wall time against the real remaining time;
//  - --copy-compatible: a phone-like 720p H.264 clip into a format whose settings match it,
//    copied against encoded, as a ratio of wall times measured in the same run.
// Every figure is printed as Markdown with the command that reproduces it.
//
//   convert_estimate_bench [--work DIR] [--long S] [--short S] [--keep] [--trace] [--short-batch] [--cli PATH]
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string MakeClip(const std::string& path, int width, int height, double seconds, int fps = 30) {
  if (fs::exists(path)) return path;  // kept from an earlier run (--keep)
  tessivane::testing::MediaSpec spec;
  spec.path = path;
  spec.video_codec = "libx264";
  spec.video_options = {{"preset", "veryfast"}};
  spec.audio_codec = "aac";
  spec.width = width;
  spec.height = height;
  spec.fps_num = fps;
  spec.duration_s = seconds;
  spec.video_bitrate = width >= 1280 ? 2000000 : 800000;
  spec.audio_bitrate = 96000;
  const std::string error = tessivane::testing::MakeMedia(spec);
  if (!error.empty()) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  return path;
}

struct Sample {
  double t_s;      // since the command started
  double batch_s;  // its estimate of what is left
};

struct BatchRun {
  double wall_s = 0;
  std::vector<Sample> samples;
};

// Runs `tessivane-cli convert ... --json` and notes each progress event's batch estimate.
BatchRun RunBatch(const std::string& command) {
  BatchRun run;
  const auto start = Clock::now();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) std::exit(1);
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string text = line;
    const auto at = text.find("\"batch_eta_s\": ");
    if (text.find("\"event\": \"progress\"") == std::string::npos || at == std::string::npos) continue;
    if (text.compare(at + 15, 4, "null") == 0) continue;
    run.samples.push_back({t, std::atof(text.c_str() + at + 15)});
  }
  const int status = pclose(pipe);
  run.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return run;
}

double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = (fs::temp_directory_path() / "tessivane-estimate-bench").string();
  double long_s = 40, short_s = 6;
  bool keep = false, trace = false, short_only = false;
  std::string cli = TESSIVANE_CLI_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") keep = true;  // keep the clips for the next run (same --long and --short)
    if (a == "--trace") trace = true;  // every estimate of the batches on stderr
    if (a == "--short-batch") short_only = true;  // the short batch alone (no mixed batch, no copy)
    if (i + 1 >= argc) continue;
    if (a == "--work") work = argv[i + 1];
    if (a == "--cli") cli = argv[i + 1];  // another tessivane-cli (a copy, while this build changes)
    if (a == "--long") long_s = std::atof(argv[i + 1]);
    if (a == "--short") short_s = std::atof(argv[i + 1]);
  }
  if (!tessivane::medialib::LoadMediaLibraries("", true)) {
    std::fprintf(stderr, "%s\n", tessivane::medialib::LibraryLoadError().c_str());
    return 1;
  }
  if (!keep) fs::remove_all(work);
  fs::create_directories(work + "/in");
  // The mixed batch, in an order that puts long jobs after short ones and between them.
  std::vector<std::string> files;
  const struct {
    const char* name;
    int width, height;
    bool long_clip;
  } clips[] = {{"a_short_small", 320, 240, false}, {"b_short_large", 1280, 720, false}, {"c_long_large", 1280, 720, true},
               {"d_short_small", 320, 240, false}, {"e_long_small", 320, 240, true},    {"f_short_large", 1280, 720, false},
               {"g_short_small", 320, 240, false}, {"h_long_large", 1280, 720, true},   {"i_short_large", 1280, 720, false},
               {"j_short_small", 320, 240, false}, {"k_long_small", 320, 240, true},    {"l_short_large", 1280, 720, false}};
  for (const auto& c : clips)
    files.push_back(MakeClip(work + "/in/" + c.name + ".mp4", c.width, c.height, c.long_clip ? long_s : short_s));
  std::string inputs;
  for (const auto& f : files) inputs += " " + Quote(f);

  // A short batch as a folder of phone clips gives it: 18 clips of 2 to 4.4 s at three picture
  // sizes and two rates, over in a few seconds, where opening and ending each job weigh as much
  // as converting it.
  std::vector<std::string> short_files;
  const int short_sizes[3][2] = {{320, 240}, {640, 480}, {1280, 720}};
  for (int i = 0; i < 18; ++i) {
    const int* size = short_sizes[(i * 7) % 3];
    const double seconds = 2.0 + 0.4 * ((i * 5) % 7);
    char name[64];
    std::snprintf(name, sizeof name, "/short/%02d_%dx%d_%.1fs.mp4", i, size[0], size[1], seconds);
    fs::create_directories(work + "/short");
    short_files.push_back(MakeClip(work + name, size[0], size[1], seconds, i % 2 ? 25 : 30));
  }
  std::string short_inputs;
  for (const auto& f : short_files) short_inputs += " " + Quote(f);

  std::printf("### tessivane-cli convert: the batch estimate\n\n");
  std::printf("Two batches of generated H.264/AAC clips, converted with `-j 4 --json`: a short one of 18 clips of "
              "2 to 4.4 s (320x240, 640x480 and 1280x720, 25 and 30 fps), and a mixed one of 12 clips at 30 fps, 4 "
              "of %.0f s and 8 of %.0f s, half 320x240 and half 1280x720, in mixed order. For each moment (a share "
              "of the batch's wall time from the command's start) the estimate is the `batch_eta_s` of the last "
              "progress event before it; the error is against the real remaining time (the batch's end minus that "
              "event). The first moment with an estimate is given too.\n\n",
              long_s, short_s);
  std::printf("| batch | format | batch wall s | first estimate at | at 10 %% | at 25 %% | at 50 %% |\n"
              "|---|---|---|---|---|---|---|\n");
  const char* formats[] = {"iPhone (*.mp4)", "Apple TV H264 (320 x 240) (*.mp4)"};
  const struct {
    const char* name;
    const std::string* inputs;
  } batches[] = {{"short (18 files)", &short_inputs}, {"mixed (12 files)", &inputs}};
  for (const auto& batch : batches)
    for (const char* format : formats) {
      if (short_only && batch.inputs != &short_inputs) continue;
      const std::string out = work + "/out";
      fs::remove_all(out);
      fs::create_directories(out);
      const std::string command = Quote(cli) + " convert -f " + Quote(format) + " -o " +
                                  Quote(out) + " -j 4 --json" + *batch.inputs;
      const BatchRun run = RunBatch(command);
      if (trace)
        for (const Sample& sample : run.samples)
          std::fprintf(stderr, "%s %s t=%.2f estimate=%.2f real=%.2f\n", batch.name, format, sample.t_s,
                       sample.batch_s, run.wall_s - sample.t_s);
      std::string cells;
      char first[48] = "none";
      if (!run.samples.empty())
        std::snprintf(first, sizeof first, "%.0f %%", 100.0 * run.samples.front().t_s / run.wall_s);
      for (double fraction : {0.10, 0.25, 0.50}) {
        const Sample* taken = nullptr;
        for (const Sample& s : run.samples)
          if (s.t_s <= fraction * run.wall_s) taken = &s;
        if (!taken) {
          cells += " | no estimate yet";
          continue;
        }
        const double real = run.wall_s - taken->t_s;
        char cell[96];
        std::snprintf(cell, sizeof cell, " | %.1f s for %.1f s (**%+.0f %%**)", taken->batch_s, real,
                      100.0 * (taken->batch_s - real) / real);
        cells += cell;
      }
      std::printf("| %s | %s | %.1f | %s%s |\n", batch.name, format, run.wall_s, first, cells.c_str());
      std::fflush(stdout);
    }

  if (short_only) {
    if (!keep) fs::remove_all(work);
    return 0;
  }
  // --copy-compatible on a phone-like clip: the same format and choices, copied and encoded.
  const std::string phone = MakeClip(work + "/in/phone.mp4", 1280, 720, long_s);
  const std::string out = work + "/copy";
  fs::create_directories(out);
  const std::string base = Quote(cli) + " convert -f " + Quote("MP4 - MPEG4 Video (*.mp4)") +
                           " --set 'Video Codec=H264' --set 'Video Bitrate=2500 Kbps' -o " + Quote(out) +
                           " --overwrite " + Quote(phone);
  double encoded = 1e9, copied = 1e9;
  for (int i = 0; i < 3; ++i) {
    encoded = std::min(encoded, TimeCommand(base));
    copied = std::min(copied, TimeCommand(base + " --copy-compatible"));
  }
  std::printf("\n### tessivane-cli convert --copy-compatible\n\n");
  std::printf("A generated %.0f s 1280x720 30 fps H.264 (2 Mbit/s) + AAC clip into \"MP4 - MPEG4 Video\" with "
              "H264 at 2500 Kbps (the video fits, the audio is encoded either way); best of 3 runs each.\n\n",
              long_s);
  std::printf("| run | wall s |\n|---|---|\n| encoded | %.2f |\n| --copy-compatible | %.2f |\n\n", encoded, copied);
  std::printf("Copied / encoded: **%.3f**\n\n", copied / encoded);
  std::printf("Reproduce: `cmake --build build --target convert_estimate_bench && build/bin/convert_estimate_bench "
              "--long %.0f --short %.0f`\n",
              long_s, short_s);
  if (!keep) fs::remove_all(work);
  return 0;
}
