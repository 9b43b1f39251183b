// tessivane-cli compare: SSIM and PSNR of an output against its source (metrics/Compare.h).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "medialib/MediaLib.h"
#include "metrics/Compare.h"

namespace tessivane::cli {
namespace {

// Shown after a wrong file count and handed to the argument parser. It states the JSON keys, the
// 100 dB cap and the exit statuses, so a change to Figures or to a return in RunCompare has to be
// made here too.
constexpr const char* kCompareUsage =
    "Usage: tessivane-cli compare [--json] OUTPUT SOURCE\n"
    "Scores the pictures of OUTPUT against those of SOURCE it was converted from: SSIM (1 for\n"
    "identical pictures) and PSNR in dB, each as the mean over the output's frames, the lowest\n"
    "frame and the mean of the worst 1 % of the frames.\n"
    "\n"
    "Each output frame is compared with the source frame shown at the same time (both counted\n"
    "from their first frame), so an output at another frame rate compares frame by frame; a\n"
    "source frame within two and a half frames of that time that looks clearly closer is taken\n"
    "instead (a converter changing the rate may place a picture a frame or two early). The\n"
    "source is scaled to the output's picture area: the output's frame without the black bands\n"
    "of a letterbox; where that area's display aspect differs from the source's, the source's\n"
    "centre cut to that aspect is used when it matches the output better than the whole picture\n"
    "stretched. Identical pictures have an infinite PSNR: \"inf\" in the text, 100 dB (the cap\n"
    "of every frame's PSNR) in the JSON document.\n"
    "\n"
    "  --json     print one JSON object: {\"ssim\": {\"mean\", \"min\", \"worst_1pct\"},\n"
    "             \"psnr\": {\"mean\", \"min\", \"worst_1pct\"}, \"frames\"}\n"
    "  -h, --help print this help\n"
    "\n"
    "A progress bar is drawn on stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 when the files were compared, 1 when they could not be (a file that cannot be\n"
    "read, has no video or no frame that decodes), 2 on a usage error or when the FFmpeg\n"
    "libraries (libavfilter among them) cannot be loaded.\n";

// The bar on stderr: redrawn at most every tenth of a second, cleared at the end.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : shown_(shown) {}
  // Draws the first report at once, since drawn_ is still false then; later ones are dropped until
  // 100 ms have passed since the last drawing.
  void Show(const metrics::TCompareProgress& p) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    constexpr int kWidth = 30;
    // Clamped to 0..1, so the bar can neither overrun its width nor pass 100 %. -1 marks an
    // unknown total, for which only the frame count is shown.
    const double fraction =
        p.TotalUs > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(p.DoneUs) / static_cast<double>(p.TotalUs)))
                      : -1;
    std::string bar(kWidth, ' ');
    // The cast rounds down: 45 s done of 60 s gives 0.75, so 22 of the 30 places are filled beside
    // "75%".
    if (fraction >= 0)
      for (int i = 0; i < static_cast<int>(fraction * kWidth); ++i) bar[static_cast<size_t>(i)] = '#';
    char line[128];
    if (fraction >= 0)
      std::snprintf(line, sizeof line, "\r\x1b[2Kcomparing [%s] %3d%%  frame %lld", bar.c_str(),
                    static_cast<int>(fraction * 100), static_cast<long long>(p.Frames));
    else
      std::snprintf(line, sizeof line, "\r\x1b[2Kcomparing  frame %lld", static_cast<long long>(p.Frames));
    std::fputs(line, stderr);
    std::fflush(stderr);
  }
  // Writes nothing if no bar was drawn, which keeps escape codes out of a redirected stderr.
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[2K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  // Read only while drawn_ is true, so its initial value never counts.
  std::chrono::steady_clock::time_point last_{};
};

// Rounds to 1/scale, halves away from zero: 0.98765432 with a scale of 1e6 becomes 0.987654.
double Rounded(double value, double scale) { return std::round(value * scale) / scale; }

Json Figures(const metrics::TMetricFigures& f, double scale) {
  return {{"mean", Rounded(f.Mean, scale)}, {"min", Rounded(f.Min, scale)}, {"worst_1pct", Rounded(f.Worst1Pct, scale)}};
}

}  // namespace

// Usage and library problems return 2 before either file is handed to the comparison; after that
// only the comparison's own error gives 1.
int RunCompare(const Args& args) {
  bool json = false;
  std::vector<std::string> files;
  // A status returned here ends the command at once; without one, files and json hold what was
  // parsed.
  if (const auto status = ParseFilesAndJson("compare", kCompareUsage, args, files, json)) return *status;
  if (files.size() != 2) {
    std::fprintf(stderr, "tessivane-cli compare: %s\n\n%s",
                 files.size() < 2 ? "an output and its source are needed" : "only an output and its source are taken",
                 kCompareUsage);
    return 2;
  }
  if (!LoadLibrariesForCli()) return 2;
  // Checked apart from the general load, which can succeed without libavfilter; the message names
  // the library file and the reason it did not load.
  if (!medialib::AVFilterLoaded()) {
    std::fprintf(stderr, "tessivane-cli compare: comparing needs libavfilter (%s), which could not be loaded: %s\n",
                 medialib::LibraryFileName(medialib::Library::Filter, true).c_str(),
                 medialib::FilterLibraryError().c_str());
    return 2;
  }
  // The command's own message says what failed; the libraries' lines would only repeat it.
  ff::av_log_set_level(AV_LOG_QUIET);

  ProgressBar bar(isatty(STDERR_FILENO) != 0);
  metrics::TCompareOptions options;
  // Holds the bar by reference, so the bar has to outlive the CompareFiles call.
  options.OnProgress = [&bar](const metrics::TCompareProgress& p) {
    bar.Show(p);
    return true;
  };
  const metrics::TCompareResult result = metrics::CompareFiles(files[0], files[1], options);
  // Comes before any message or result, which would otherwise be printed onto the bar's line.
  bar.Clear();
  if (!result.Error.empty()) {
    std::fprintf(stderr, "tessivane-cli compare: %s\n", result.Error.c_str());
    return 1;
  }
  if (json) {
    // SSIM keeps six decimals and PSNR three, as in the text output. The fit is printed only in
    // the text.
    const Json doc = {{"ssim", Figures(result.Ssim, 1e6)}, {"psnr", Figures(result.Psnr, 1e3)}, {"frames", result.Frames}};
    std::printf("%s\n", JsonText(doc, 1).c_str());
    return 0;
  }
  const metrics::TRect& a = result.Fit.Area;
  const metrics::TRect& s = result.Fit.Source;
  std::printf("Frames: %lld\n", static_cast<long long>(result.Frames));
  std::printf("SSIM:   mean %.6f  min %.6f  worst 1%% %.6f\n", result.Ssim.Mean, result.Ssim.Min, result.Ssim.Worst1Pct);
  // Identical pictures: their PSNR is infinite (the JSON document writes the cap, JSON having no
  // infinity).
  const auto db = [](double value) {
    // With each frame capped, a mean reaches the cap only if every frame does. Nine frames at 100
    // dB and one at 40 give a mean of 94.000 dB and a minimum of 40.000 dB.
    if (value >= metrics::kPsnrCapDb) return std::string("inf dB");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f dB", value);
    return std::string(text);
  };
  std::printf("PSNR:   mean %s  min %s  worst 1%% %s\n", db(result.Psnr.Mean).c_str(), db(result.Psnr.Min).c_str(),
              db(result.Psnr.Worst1Pct).c_str());
  // Rectangles read width x height + left + top: the 4:3 centre of a 1920x1080 source is
  // 1440x1080+240+0.
  std::printf("Fit:    source %dx%d+%d+%d%s onto the output's area %dx%d+%d+%d\n", s.Width, s.Height, s.Left, s.Top,
              result.Cropped ? " (cropped)" : "", a.Width, a.Height, a.Left, a.Top);
  return 0;
}

}  // namespace tessivane::cli
