// tessivane-cli probe: the job list cells of media files, as the window's file intake shows them.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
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
  if (HasHelp(args)) {
    std::fputs(kProbeUsage, stdout);
    return 0;
  }
  bool json = false;
  bool options_done = false;
  std::vector<std::string> files;
  for (const auto& a : args) {
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a == "--json") {
      json = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tessivane-cli probe: unknown option '%s'\n\n%s", a.c_str(), kProbeUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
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
      std::printf(
          "%s\n  {\"file\": %s, \"ok\": %s, \"video_size\": %s, \"frame_rate\": %s, \"duration\": %s, \"error\": %s}",
          i ? "," : "", JsonString(files[i]).c_str(), cells.ok ? "true" : "false", JsonString(cells.video_size).c_str(),
          JsonString(cells.frame_rate).c_str(), JsonString(cells.duration).c_str(), JsonString(cells.error).c_str());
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
