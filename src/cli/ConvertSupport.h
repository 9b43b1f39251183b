// Pieces of `tessivane-cli convert` that need neither the engine nor the libraries: the command
// line, the walk over input folders, the thread budget and the texts of the progress display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "jobs/JobRecord.h"
#include "profiles/InputFiles.h"
#include "profiles/JobRules.h"

namespace tessivane::cli {

// What the command line asks for. Values are checked for form only; the format and the --set
// choices are checked against the profiles by the command itself.
struct ConvertRequest {
  std::string format;                                     // a DisplayName of the format list
  std::string preset;                                     // --preset NAME|FILE in place of -f
  std::optional<double> quality;                          // --quality N (with --preset)
  std::optional<int64_t> bitrate;                         // --bitrate RATE, bits per second (with --preset)
  std::string speed;                                      // --speed NAME (with --preset)
  std::optional<int64_t> target_size;                     // --target-size SIZE in bytes: two passes (with --preset)
  std::optional<presets::TQualityTarget> target_quality;  // --target-quality ssim:V|psnr:V (with --preset)
  std::optional<double> max_size_percent;                 // --max-size PERCENT of the source's size
  bool verify = false;                                    // --verify: the whole output scored after the encode
  bool strict = false;                                    // --strict: a target out of reach fails the job
  std::string output_folder;                              // must be an existing folder
  std::vector<std::pair<std::string, std::string>> sets;  // --set COMBO=ITEM, in order
  bool overwrite = false;
  int volume_percent = 100;
  std::optional<profiles::AspectChoice> aspect;  // none: whatever the profile and --set leave
  int jobs = 0;  // jobs at once; 0 = auto (cli/BatchPlan.h)
  int threads = 0;  // codec threads per job; 0 = auto
  int pipeline = -1;  // 1 pipelined run, 0 serial, -1 the engine's default
  int chunks = 0;     // --chunks: N parts of each long video encoded at once; -1 auto; 0 none
  bool json = false;
  bool strip_metadata = false;     // --strip-metadata: the outputs carry no tags, chapters or cover
  bool date_from_file = false;     // --date-from-file: the source file's time when it has no recording time
  bool keep_file_time = false;     // --keep-file-time: each output gets its source's modification time
  bool copy_compatible = false;    // --copy-compatible: streams that already fit are copied
  std::optional<double> loudness;  // --loudness LUFS: normalise the audio to this loudness
  double true_peak = -1.0;         // --true-peak DBTP: the ceiling of the limiter
  std::string audio_tracks;        // --audio-tracks all|first|LANG[,LANG...]|N[,N...]; "" the format's
  std::string subtitles;           // --subtitles none|copy|burn[:LANG|N]|forced; "" the format's
  bool help = false;
  std::vector<std::string> inputs;  // files and folders, as given
};

// Parses the arguments after "convert". Returns "" or the text of the first usage error.
std::string ParseConvertArgs(const Args& args, ConvertRequest& request);

// What the command asks of the engine beyond the window, for every job's record: the source's
// description (tags, recording time, chapters and cover art) carried unless --strip-metadata, the
// stream copy of --copy-compatible, the loudness target and its ceiling (in hundredths), the audio
// tracks and the subtitles asked for.
jobs::TEngineChoices EngineChoices(const ConvertRequest& request);

// Gives `target` the modification (and access) time of `source`. False when either cannot be read
// or changed.
bool CopyFileTime(const std::string& source, const std::string& target);

// The usage text printed by --help.
const char* ConvertUsage();

// The walk over input folders is the window's too (profiles/InputFiles.h).
using profiles::CollectInputFiles;
using profiles::SupportedInputExtensions;

// "1:02:03" or "2:03" for a number of seconds; "--:--" when unknown (negative).
std::string FormatEta(double seconds);

// The percentage the window shows: current x 100 / total, whole numbers, at most 100; -1 when the
// total is unknown (0 or less).
int ProgressPercent(int64_t current_ms, int64_t total_ms);

// The final name component of a path.
std::string BaseName(const std::string& path);

}  // namespace tessivane::cli
