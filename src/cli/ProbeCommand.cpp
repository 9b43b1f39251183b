// tessivane-cli probe: the job list cells of media files, as the window's file intake shows them.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"
#include "probe/JobCells.h"

namespace tessivane::cli {
namespace {

constexpr const char* kProbeUsage =
    "Usage: tessivane-cli probe [--json] FILE...\n"
    "Opens each file and prints the cells the job list shows for it: \"Video Size\", \"FrameRate\"\n"
    "and \"Duration\", or \"Error\" with the reason when the file cannot be read.\n"
    "\n"
    "  --json     print one JSON array with an object per file:\n"
    "             {\"file\", \"ok\", \"video_size\", \"frame_rate\", \"duration\", \"error\"}\n"
    "  -h, --help print this help\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when one was not, 2 on a usage error or when the\n"
    "FFmpeg libraries cannot be loaded.\n";

// The message as one indented block: the probe's texts may hold CR LF line breaks.
std::string Indented(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
    if (text[i] == '\n') out += "         ";
  }
  return out;
}

}  // namespace

int RunProbe(const Args& args) {
  bool json = false;
  std::vector<std::string> files;
  if (const auto status = ParseFilesAndJson("probe", kProbeUsage, args, files, json)) return *status;
  if (files.empty()) {
    std::fprintf(stderr, "tessivane-cli probe: no file given\n\n%s", kProbeUsage);
    return 2;
  }
  if (!LoadLibrariesForCli()) return 2;
  // The probe's own message says why a file failed; the libraries' chatter would only repeat it.
  ff::av_log_set_level(AV_LOG_QUIET);

  TAVProbe probe;
  bool all_ok = true;
  if (json) std::fputs("[", stdout);
  for (size_t i = 0; i < files.size(); ++i) {
    const JobCells cells = ProbeJobCells(probe, files[i]);
    all_ok = all_ok && cells.ok;
    if (json) {
      // Written file by file, so a long list shows its results as they come.
      const Json row = {{"file", files[i]},
                        {"ok", cells.ok},
                        {"video_size", cells.video_size},
                        {"frame_rate", cells.frame_rate},
                        {"duration", cells.duration},
                        {"error", cells.error}};
      std::printf("%s\n  %s", i ? "," : "", JsonText(row).c_str());
    } else if (cells.ok) {
      std::printf("%s\n  Video Size: %s\n  FrameRate:  %s\n  Duration:   %s\n", files[i].c_str(),
                  cells.video_size.c_str(), cells.frame_rate.c_str(), cells.duration.c_str());
    } else {
      std::printf("%s\n  %s: %s\n", files[i].c_str(), kErrorCell, Indented(cells.error).c_str());
    }
  }
  if (json) std::fputs("\n]\n", stdout);
  probe.Close();
  return all_ok ? 0 : 1;
}

}  // namespace tessivane::cli
