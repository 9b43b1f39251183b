#include "cli/ConvertSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "profiles/Catalogue.h"

namespace tessivane::cli {
namespace {

namespace fs = std::filesystem;

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

const char* ConvertUsage() {
  return "Usage: tessivane-cli convert -f FORMAT -o DIR [--set COMBO=ITEM]... [--overwrite]\n"
         "                            [--volume PERCENT] [--aspect Original|4:3|16:9] [-j N]\n"
         "                            [--threads N|auto] [--json] FILE|FOLDER...\n"
         "Converts every FILE (folders are searched recursively for supported media files) into DIR\n"
         "with the output format FORMAT, one job per file, as the window converts its job list.\n\n"
         "  -f FORMAT          a line of the format list, e.g. \"iPhone (*.mp4)\" (see 'tessivane-cli formats')\n"
         "  -o DIR             existing output folder\n"
         "  --set COMBO=ITEM   choose ITEM in a settings list, e.g. --set \"Video Size=640 x 480\"\n"
         "                     (see 'tessivane-cli options -f FORMAT' for the lists and items)\n"
         "  --overwrite        replace existing output files instead of adding \"-1\", \"-2\" ...\n"
         "                     (a source file is never replaced)\n"
         "  --volume PERCENT   0 to 200 in steps of 20 (default 100)\n"
         "  --aspect A         Original (the source's own ratio), 4:3 or 16:9 (default: the profile's)\n"
         "  -j N               run up to N jobs at once (default 1)\n"
         "  --threads N|auto   codec threads per job; auto (default) shares the processors among the\n"
         "                     jobs running at once\n"
         "  --json             newline-delimited JSON events on stdout instead of text\n"
         "  --strip-metadata   write no tags, recording time, chapters or cover art (by default the\n"
         "                     source's are carried over)\n"
         "  --date-from-file   a source without a recording time gives its file's modification time\n"
         "  --keep-file-time   give each output file its source's modification time\n\n"
         "Exit status: 0 every job Done, 1 a job failed, 2 bad usage, 130 interrupted (Ctrl-C).\n";
}

std::string ParseConvertArgs(const Args& args, ConvertRequest& request) {
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      request.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // "--name=value" is the same as "--name value".
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    auto value = [&](std::string& out) -> std::string {
      if (inline_value) {
        out = *inline_value;
        return {};
      }
      if (i + 1 >= args.size()) return "option " + name + " needs a value";
      out = args[++i];
      return {};
    };
    auto no_value = [&]() -> std::string {
      return inline_value ? "option " + name + " takes no value" : std::string();
    };
    std::string text;
    std::string error;
    if (name == "-h" || name == "--help") {
      request.help = true;
    } else if (name == "-f" || name == "--format") {
      if (!(error = value(request.format)).empty()) return error;
    } else if (name == "-o" || name == "--output") {
      if (!(error = value(request.output_folder)).empty()) return error;
    } else if (name == "--set") {
      if (!(error = value(text)).empty()) return error;
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0)
        return "--set needs COMBO=ITEM (for example --set \"Video Size=640 x 480\"), not '" + text + "'";
      request.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    } else if (name == "--overwrite") {
      if (!(error = no_value()).empty()) return error;
      request.overwrite = true;
    } else if (name == "--volume") {
      if (!(error = value(text)).empty()) return error;
      std::string_view number = Trim(text);
      if (!number.empty() && number.back() == '%') number.remove_suffix(1);
      const auto percent = ParseInt(number);
      if (!percent || !profiles::VolumeValueForPercent(*percent))
        return "invalid --volume '" + text + "': use 0, 20, 40 ... 200 (percent, in steps of 20)";
      request.volume_percent = *percent;
    } else if (name == "--aspect") {
      if (!(error = value(text)).empty()) return error;
      if (text == "Original" || text == "original") {
        request.aspect = profiles::AspectChoice::kOriginal;
      } else if (text == "4:3") {
        request.aspect = profiles::AspectChoice::kStandard;
      } else if (text == "16:9") {
        request.aspect = profiles::AspectChoice::kWide;
      } else {
        return "invalid --aspect '" + text + "': use Original, 4:3 or 16:9";
      }
    } else if (name == "-j" || name == "--jobs") {
      if (!(error = value(text)).empty()) return error;
      const auto jobs = ParseInt(text);
      if (!jobs || *jobs < 1) return "invalid -j '" + text + "': use a whole number of at least 1";
      request.jobs = *jobs;
    } else if (name == "--threads") {
      if (!(error = value(text)).empty()) return error;
      if (text == "auto") {
        request.threads = 0;
      } else {
        const auto threads = ParseInt(text);
        if (!threads || *threads < 1 || *threads > 64)
          return "invalid --threads '" + text + "': use auto or a whole number from 1 to 64";
        request.threads = *threads;
      }
    } else if (name == "--json") {
      if (!(error = no_value()).empty()) return error;
      request.json = true;
    } else if (name == "--strip-metadata") {
      if (!(error = no_value()).empty()) return error;
      request.strip_metadata = true;
    } else if (name == "--date-from-file") {
      if (!(error = no_value()).empty()) return error;
      request.date_from_file = true;
    } else if (name == "--keep-file-time") {
      if (!(error = no_value()).empty()) return error;
      request.keep_file_time = true;
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  if (request.help) return {};
  if (request.strip_metadata && request.date_from_file)
    return "--strip-metadata and --date-from-file contradict each other";
  if (request.format.empty()) return "missing -f FORMAT (see 'tessivane-cli formats')";
  if (request.output_folder.empty()) return "missing -o DIR (the output folder)";
  if (request.inputs.empty()) return "no input files given";
  return {};
}

std::string MetaDataOptionLines(const ConvertRequest& request) {
  if (request.strip_metadata) return "strip_metadata\n";
  return request.date_from_file ? "carry_metadata\ndate_from_file\n" : "carry_metadata\n";
}

bool CopyFileTime(const std::string& source, const std::string& target) {
  struct stat facts {};
  if (::stat(source.c_str(), &facts) != 0) return false;
  const timespec times[2] = {facts.st_atim, facts.st_mtim};
  return ::utimensat(AT_FDCWD, target.c_str(), times, 0) == 0;
}

std::vector<std::string> SupportedInputExtensions() {
  // The first description|pattern pair of the dialog filter is "All Supported Files".
  const std::string_view filter = profiles::OpenDialogFilter();
  const auto first_bar = filter.find('|');
  const auto second_bar = filter.find('|', first_bar + 1);
  std::string_view patterns = filter.substr(first_bar + 1, second_bar - first_bar - 1);
  std::vector<std::string> extensions;
  while (!patterns.empty()) {
    const auto semi = patterns.find(';');
    std::string_view pattern = Trim(patterns.substr(0, semi));
    patterns = semi == std::string_view::npos ? std::string_view() : patterns.substr(semi + 1);
    if (pattern.rfind("*.", 0) == 0) extensions.push_back(Lower(pattern.substr(1)));
  }
  return extensions;
}

std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs, std::vector<std::string>& warnings) {
  const auto extensions = SupportedInputExtensions();
  const std::set<std::string> wanted(extensions.begin(), extensions.end());
  std::vector<std::string> files;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    std::error_code ec;
    const auto key = fs::weakly_canonical(path, ec);
    if (seen.insert(ec ? path : key.string()).second) files.push_back(path);
  };
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      add(input);
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      warnings.push_back("cannot read folder '" + input + "': " + ec.message());
      continue;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) {
        warnings.push_back("cannot read folder '" + input + "': " + ec.message());
        break;
      }
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      if (wanted.count(Lower(it->path().extension().string()))) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) warnings.push_back("no supported media files in folder '" + input + "'");
    for (const auto& f : found) add(f);
  }
  return files;
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int AutoThreadsPerJob(int cores, int running_jobs) { return std::max(1, cores / std::max(1, running_jobs)); }

std::string FormatEta(double seconds) {
  if (!(seconds >= 0) || seconds > 360000.0 * 24) return "--:--";
  const auto total = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

int ProgressPercent(int64_t current_ms, int64_t total_ms) {
  if (total_ms <= 0) return -1;
  const int64_t percent = std::max<int64_t>(0, current_ms) * 100 / total_ms;
  return static_cast<int>(std::min<int64_t>(percent, 100));
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tessivane::cli
