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
#include "probe/StreamFacts.h"
#include "jobs/JobJson.h"

namespace tessivane::cli {
namespace {

constexpr const char* kProbeUsage =
    "Usage: tessivane-cli probe [--json] FILE...\n"
    "Opens each file and prints the cells the job list shows for it: \"Video Size\", \"FrameRate\"\n"
    "and \"Duration\", or \"Error\" with the reason when the file cannot be read.\n"
    "\n"
    "  --json     print one JSON array with an object per file:\n"
    "             {\"file\", \"ok\", \"video_size\", \"frame_rate\", \"duration\", \"error\"}\n"
    "  --streams  also what each file holds, stream by stream (with --json a \"streams\" array:\n"
    "             index, kind, codec, language, title, the flags default, forced, commentary ...,\n"
    "             for video the colour description and \"hdr\": \"pq\", \"hlg\" or \"sdr\"), the\n"
    "             subtitle files NAME.srt and NAME.ass beside it last\n"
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

// The streams of the file the probe has open, then the subtitle files beside it.
std::vector<TStreamFacts> HeldStreams(const TAVProbe& probe, const std::string& file, bool open) {
  std::vector<TStreamFacts> list;
  if (!open) return list;
  list = ReadStreamFacts(probe.FormatContext());
  for (TStreamFacts& s : ExternalSubtitleFiles(file)) list.push_back(std::move(s));
  return list;
}

}  // namespace

int RunProbe(const Args& args) {
  bool json = false, streams = false;
  std::vector<std::string> files;
  // --streams is this command's own; the rest is the shared form of files and --json.
  Args rest;
  bool options_end = false;
  for (const std::string& arg : args) {
    if (!options_end && arg == "--streams") {
      streams = true;
      continue;
    }
    options_end = options_end || arg == "--";
    rest.push_back(arg);
  }
  if (const auto status = ParseFilesAndJson("probe", kProbeUsage, rest, files, json)) return *status;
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
      Json full = row;
      if (streams) {
        Json list = Json::array();
        for (const TStreamFacts& s : HeldStreams(probe, files[i], cells.ok)) list.push_back(jobs::StreamFactsJson(s));
        full["streams"] = std::move(list);
      }
      std::printf("%s\n  %s", i ? "," : "", JsonText(full).c_str());
    } else if (cells.ok) {
      std::printf("%s\n  Video Size: %s\n  FrameRate:  %s\n  Duration:   %s\n", files[i].c_str(),
                  cells.video_size.c_str(), cells.frame_rate.c_str(), cells.duration.c_str());
      if (streams)
        for (const TStreamFacts& s : HeldStreams(probe, files[i], cells.ok)) std::printf("  %s\n", StreamFactsLine(s).c_str());
    } else {
      std::printf("%s\n  %s: %s\n", files[i].c_str(), kErrorCell, Indented(cells.error).c_str());
    }
  }
  if (json) std::fputs("\n]\n", stdout);
  probe.Close();
  return all_ok ? 0 : 1;
}

}  // namespace tessivane::cli
