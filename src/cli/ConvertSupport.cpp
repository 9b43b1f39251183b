/*
 * Turns the argument list of a convert run into a checked ConvertRequest and supplies small
 * helpers for the rest of the run. ParseConvertArgs lets CLI11 split the arguments, then checks
 * the values it took as text, then the combinations of options, and stops at the first problem
 * with its text. EngineChoices maps a request that passed those checks onto the choices stored
 * with a job. The remaining functions share no state with these two: they copy file times, format
 * a remaining time, compute a percentage and cut a path down to its last component.
 */
#include "cli/ConvertSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "cli/CommandLine.h"
#include "profiles/Catalogue.h"
#include "profiles/Text.h"
#include "probe/StreamFacts.h"

namespace tessivane::cli {
namespace {

namespace fs = std::filesystem;

// The whole text has to be one int. from_chars skips no blanks and takes no leading plus sign,
// stops at the first foreign character and reports overflow, so "12x", " 12", "" and "99999999999"
// all give nullopt. "-5" is accepted, which is why callers check the range themselves.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal number ("-23", "-1.5") and nothing else.
std::optional<double> ParseNumber(const std::string& text) {
  double value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "inf" and "nan" as valid numbers, so the isfinite test is what refuses them.
  // The range checks in ParseConvertArgs depend on this: a NaN makes comparisons such as "below
  // the minimum" or "above the maximum" false and would slip through. Exponents are accepted, so
  // "1e3" is 1000.
  if (err != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The pointer is to a string literal, so it stays valid for the whole run and the caller must not
// free it. The text is kept by hand beside ParseConvertArgs: an option, default or limit changed
// there has to be changed here too.
const char* ConvertUsage() {
  return "Usage: tessivane-cli convert -f FORMAT -o DIR [--set COMBO=ITEM]... [--overwrite]\n"
         "                            [--volume PERCENT] [--aspect Original|4:3|16:9] [-j N|auto]\n"
         "                            [--threads N|auto] [--pipeline on|off] [--chunks N|auto] [--json]\n"
         "                            FILE|FOLDER...\n"
         "Converts every FILE (folders are searched recursively for supported media files) into DIR\n"
         "with the output format FORMAT, one job per file, as the window converts its job list.\n\n"
         "  -f FORMAT          a line of the format list, e.g. \"iPhone (*.mp4)\" (see 'tessivane-cli formats')\n"
         "  --preset NAME|FILE a preset in place of -f: its name (see 'tessivane-cli presets list') or a\n"
         "                     preset file\n"
         "  --quality N        with --preset: constant quality on the encoder's scale (CRF; lower is better)\n"
         "  --bitrate RATE     with --preset: a mean video bit rate (2500k, 8M)\n"
         "  --speed NAME       with --preset: the encoder's speed preset (libx264: veryfast ... slow)\n"
         "  --target-size SIZE with --preset: each output about SIZE (700M, 1.5G), in two passes\n"
         "  --target-quality ssim:V|psnr:V\n"
         "                     with --preset: the constant-quality value whose output reaches SSIM V\n"
         "                     (0.985) or PSNR V dB against its source, found by sample encodes\n"
         "                     (a preset's \"target\" does the same without this option)\n"
         "  --max-size PERCENT with a quality target: the output at most PERCENT of the source's size\n"
         "  --verify           with a quality target: score the whole output against its source\n"
         "  --strict           with a quality target: a target out of reach fails the job instead of\n"
         "                     using the nearest value\n"
         "  -o DIR             existing output folder\n"
         "  --set COMBO=ITEM   choose ITEM in a settings list, e.g. --set \"Video Size=640 x 480\"\n"
         "                     (see 'tessivane-cli options -f FORMAT' for the lists and items)\n"
         "  --overwrite        replace existing output files instead of adding \"-1\", \"-2\" ...\n"
         "                     (a source file is never replaced)\n"
         "  --volume PERCENT   0 to 200 in steps of 20 (default 100)\n"
         "  --aspect A         Original (the source's own ratio), 4:3 or 16:9 (default: the profile's)\n"
         "  -j N|auto          run up to N jobs at once; auto (default) chooses from the files' lengths\n"
         "                     and picture sizes: many short files run many at once, one file gets\n"
         "                     every processor, the longest files start first\n"
         "  --threads N|auto   codec threads per job; auto (default) shares the processors among the\n"
         "                     jobs running at once\n"
         "  --pipeline on|off  on: each job reads, works on the pictures and sound, encodes the\n"
         "                     sound, and writes on threads of its own at once; off: one thread\n"
         "                     does it all in turn (the same output either way); by default on\n"
         "                     from a share of 4 processors for libx264 and the one-thread\n"
         "                     encoders, for the others where their codec threads fit beside\n"
         "                     those threads, off otherwise\n"
         "  --chunks N|auto    cut each video at key pictures into N parts, encode the parts at once\n"
         "                     (sharing the processors) and the sound once, and join them into the\n"
         "                     output; auto: for encoders whose own threads leave processors idle\n"
         "                     (libx265, libsvtav1 at speed 6 and above, Xvid, MPEG-4) and sources of\n"
         "                     a minute or more\n"
         "  --json             newline-delimited JSON events on stdout instead of text\n"
         "  --strip-metadata   write no tags, recording time, chapters or cover art (by default the\n"
         "                     source's are carried over)\n"
         "  --date-from-file   a source without a recording time gives its file's modification time\n"
         "  --keep-file-time   give each output file its source's modification time\n"
         "  --copy-compatible  copy a stream instead of re-encoding it when its codec, size, rate,\n"
         "                     pixel format, sample rate and channels already are what FORMAT asks,\n"
         "                     its bit rate within the asked one, and the container takes it\n"
         "  --loudness LUFS    measure the source's loudness (EBU R128), then bring the audio to LUFS\n"
         "                     (for example -23, -16, -14); --volume then changes the result\n"
         "  --true-peak DBTP   the limiter keeps the true peak under DBTP (default -1)\n"
         "  --audio-tracks all|first|LANG[,LANG...]|N[,N...]\n"
         "                     the source's audio tracks to convert, each with FORMAT's audio\n"
         "                     settings (or copied with --copy-compatible), in the source's order,\n"
         "                     with their language, title and flags: all of them, the first (the\n"
         "                     default track; what FORMAT does without this option), those of\n"
         "                     these languages (eng,fra), or these numbers counted from 1 among\n"
         "                     the audio tracks; a language or number the source lacks is a\n"
         "                     warning, a job left without sound fails\n"
         "  --subtitles none|copy|burn[:LANG|N]|forced\n"
         "                     none: no subtitles; copy: every subtitle stream the container takes\n"
         "                     (text converted to its kind, pictures into MKV only); burn: the\n"
         "                     default subtitles (or those of LANG, or number N counted from 1,\n"
         "                     NAME.srt and NAME.ass beside the source last) drawn into the\n"
         "                     picture; forced: only the forced ones drawn in\n\n"
         "Exit status: 0 every job Done, 1 a job failed, 2 bad usage, 130 interrupted (Ctrl-C).\n";
}

// Some options write straight into `request` and --set pairs are appended to it, so the caller
// should pass a fresh request and ignore its contents when the result is not empty. An empty
// result can also mean that help was asked for with other options missing, so request.help has to
// be looked at before the request is used.
std::string ParseConvertArgs(const Args& args, ConvertRequest& request) {
  // Values are taken as text here and checked below, so each refusal names what was wrong.
  std::string volume, aspect, jobs, threads, pipeline, chunks;
  std::vector<std::string> sets;
  CLI::App app;
  ConfigureCommandLine(app);
  app.add_flag("-h,--help", request.help);
  app.add_option("-f,--format", request.format);
  app.add_option("--preset", request.preset);
  std::string quality, bitrate;
  // The option pointers are kept so that count() can tell an option that was not given from one
  // given with an empty value. The app owns them, so they are valid only while `app` lives.
  CLI::Option* quality_option = app.add_option("--quality", quality);
  CLI::Option* bitrate_option = app.add_option("--bitrate", bitrate);
  app.add_option("--speed", request.speed);
  std::string target_size;
  CLI::Option* target_size_option = app.add_option("--target-size", target_size);
  std::string target_quality, max_size;
  CLI::Option* target_quality_option = app.add_option("--target-quality", target_quality);
  CLI::Option* max_size_option = app.add_option("--max-size", max_size);
  app.add_flag("--verify", request.verify);
  app.add_flag("--strict", request.strict);
  app.add_option("-o,--output", request.output_folder);
  // A vector option in CLI11 would otherwise go on taking the arguments after its first value, so
  // in `--set "Video Size=640 x 480" film.avi` the file would be swallowed as a second item. With
  // extra arguments off, each --set takes one value, and TakeAll gathers the values of repeated
  // options.
  app.add_option("--set", sets)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  app.add_flag("--overwrite", request.overwrite);
  CLI::Option* volume_option = app.add_option("--volume", volume);
  CLI::Option* aspect_option = app.add_option("--aspect", aspect);
  CLI::Option* jobs_option = app.add_option("-j,--jobs", jobs);
  CLI::Option* threads_option = app.add_option("--threads", threads);
  CLI::Option* pipeline_option = app.add_option("--pipeline", pipeline);
  CLI::Option* chunks_option = app.add_option("--chunks", chunks);
  app.add_flag("--json", request.json);
  app.add_flag("--strip-metadata", request.strip_metadata);
  app.add_flag("--date-from-file", request.date_from_file);
  app.add_flag("--keep-file-time", request.keep_file_time);
  app.add_flag("--copy-compatible", request.copy_compatible);
  std::string loudness, true_peak;
  CLI::Option* loudness_option = app.add_option("--loudness", loudness);
  CLI::Option* true_peak_option = app.add_option("--true-peak", true_peak);
  CLI::Option* audio_tracks_option = app.add_option("--audio-tracks", request.audio_tracks);
  CLI::Option* subtitles_option = app.add_option("--subtitles", request.subtitles);
  app.add_option("inputs", request.inputs);
  // Unknown options and missing values end here, before any check below reads the strings, so
  // those checks can rely on a completed parse.
  if (const auto problem = ParseCommandLine(app, args)) return problem.Message();
  // The rule is checked only when the option was given. Without it audio_tracks stays "", which
  // leaves the choice to the format, while an explicitly empty value still goes through the check.
  // The subtitles below work the same way.
  if (audio_tracks_option->count()) {
    if (const std::string problem = AudioTrackRuleProblem(request.audio_tracks); !problem.empty())
      return "invalid --audio-tracks '" + request.audio_tracks + "': " + problem;
  }
  if (subtitles_option->count()) {
    if (const std::string problem = SubtitleChoiceProblem(request.subtitles); !problem.empty())
      return "invalid --subtitles '" + request.subtitles + "': " + problem;
  }

  for (const std::string& text : sets) {
    // The split is at the first equals sign, so an item may contain further ones: "A=b=c" gives
    // combo "A" and item "b=c". An empty combo name is refused, but an empty item ("A=") passes
    // here, since names and items are compared with the profiles only later.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
      return "--set needs COMBO=ITEM (for example --set \"Video Size=640 x 480\"), not '" + text + "'";
    // The pairs keep the order of the command line, duplicates included.
    request.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  if (volume_option->count()) {
    std::string_view number = profiles::Trim(volume);
    // One percent sign is optional, so "120" and "120%" both give 120. An empty value, or "%"
    // alone, leaves nothing to parse and ParseInt refuses it.
    if (!number.empty() && number.back() == '%') number.remove_suffix(1);
    const auto percent = ParseInt(number);
    // The permitted steps come from the profiles' own volume table rather than from a list here,
    // so 50 is refused because it has no entry there. The empty test has to come first, because
    // the lookup dereferences the number.
    if (!percent || !profiles::VolumeValueForPercent(*percent))
      return "invalid --volume '" + volume + "': use 0, 20, 40 ... 200 (percent, in steps of 20)";
    request.volume_percent = *percent;
  }
  // Without the option, request.aspect stays empty, which is different from kOriginal: empty keeps
  // what the profile and --set leave, while kOriginal overrides them.
  if (aspect_option->count()) {
    if (aspect == "Original" || aspect == "original") {
      request.aspect = profiles::AspectChoice::kOriginal;
    } else if (aspect == "4:3") {
      request.aspect = profiles::AspectChoice::kStandard;
    } else if (aspect == "16:9") {
      request.aspect = profiles::AspectChoice::kWide;
    } else {
      return "invalid --aspect '" + aspect + "': use Original, 4:3 or 16:9";
    }
  }
  // "auto" leaves the default 0 in place, and 0 typed by the user is refused, so 0 in the request
  // can only mean automatic. There is no upper limit here, unlike for --threads.
  if (jobs_option->count() && jobs != "auto") {
    const auto count = ParseInt(jobs);
    if (!count || *count < 1) return "invalid -j '" + jobs + "': use auto or a whole number of at least 1";
    request.jobs = *count;
  }
  if (threads_option->count() && threads != "auto") {
    const auto count = ParseInt(threads);
    if (!count || *count < 1 || *count > 64)
      return "invalid --threads '" + threads + "': use auto or a whole number from 1 to 64";
    request.threads = *count;
  }
  if (pipeline_option->count()) {
    if (pipeline != "on" && pipeline != "off") return "invalid --pipeline '" + pipeline + "': use on or off";
    // The field has three states: 1 and 0 are explicit choices, and the default -1, kept when the
    // option is absent, leaves the decision to the engine.
    request.pipeline = pipeline == "on" ? 1 : 0;
  }
  if (chunks_option->count()) {
    const auto count = ParseInt(chunks);
    // "auto" is tested before the number because ParseInt has already failed on it, and the next
    // branch would refuse it. One part means the same as not cutting, so 1 is stored as 0. As a
    // result the request holds -1, 0 or 2 to 64, and a later test for nonzero means that chunks
    // are wanted.
    if (chunks == "auto")
      request.chunks = -1;
    else if (!count || *count < 1 || *count > 64)
      return "invalid --chunks '" + chunks + "': use auto or a whole number from 1 to 64";
    else
      request.chunks = *count == 1 ? 0 : *count;
  }
  // Both ends of the range are allowed. The field stays empty without the option, and
  // EngineChoices takes that as no loudness work at all.
  if (loudness_option->count()) {
    const auto value = ParseNumber(loudness);
    if (!value || *value < -70 || *value > -5)
      return "invalid --loudness '" + loudness + "': use a loudness in LUFS from -70 to -5 (for example -23, -16, -14)";
    request.loudness = *value;
  }
  if (true_peak_option->count()) {
    const auto value = ParseNumber(true_peak);
    if (!value || *value < -9 || *value > 0)
      return "invalid --true-peak '" + true_peak + "': use a ceiling in dBTP from -9 to 0 (default -1)";
    // This comes after the range check, so a malformed ceiling is reported as such even when
    // --loudness is missing too. The test uses the option's count because request.true_peak has a
    // default of -1 and cannot show whether it was given.
    if (!loudness_option->count()) return "--true-peak needs --loudness";
    request.true_peak = *value;
  }
  // Everything below concerns missing or contradicting options, which must not stop a plain
  // `convert --help`. The values above have already been checked, so help beside a malformed
  // volume still returns the volume's error.
  if (request.help) return {};
  if (request.strip_metadata && request.date_from_file)
    return "--strip-metadata and --date-from-file contradict each other";
  // Only the form is checked, as the valid scale depends on the encoder of a preset that has not
  // been loaded yet. The field is an optional, so --quality 0 counts as given in the combination
  // checks below; a plain number tested for truth would lose it.
  if (quality_option->count()) {
    const auto value = ParseNumber(quality);
    if (!value) return "invalid --quality '" + quality + "': use a number on the encoder's quality scale (CRF)";
    request.quality = *value;
  }
  if (bitrate_option->count()) {
    // Bits per second, or with a k or M suffix.
    std::string_view text = profiles::Trim(bitrate);
    double scale = 1;
    // The suffix is removed before parsing because ParseNumber refuses trailing characters.
    // "2500k" becomes 2500 with scale 1000, so 2500000 bits per second. A small "m" is not a
    // suffix and stays in the text, so "8m" is refused.
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1e3, text.remove_suffix(1);
    else if (!text.empty() && text.back() == 'M') scale = 1e6, text.remove_suffix(1);
    const auto value = ParseNumber(std::string(text));
    if (!value || *value * scale < 1000 || *value * scale > 1e9)
      return "invalid --bitrate '" + bitrate + "': use bits per second from 1000, or with k or M (2500k, 8M)";
    // The cast cuts off the fraction, so adding a half rounds to the nearest whole bit. This is
    // right only for positive values, which the minimum of 1000 ensures.
    request.bitrate = static_cast<int64_t>(*value * scale + 0.5);
  }
  if (target_size_option->count()) {
    // Bytes, or with k, M or G (powers of 1000; "MB" as "M").
    std::string text(profiles::Trim(target_size));
    // The B goes first so that the unit letter becomes the last character: "700MB" turns into
    // "700M", then 700 with scale 1e6, giving 700000000 bytes. The limits below apply to the
    // scaled value, so "5k" is refused as 5000 bytes.
    if (text.size() > 1 && (text.back() == 'B' || text.back() == 'b')) text.pop_back();
    double scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1e3, text.pop_back();
    else if (!text.empty() && text.back() == 'M') scale = 1e6, text.pop_back();
    else if (!text.empty() && text.back() == 'G') scale = 1e9, text.pop_back();
    const auto value = ParseNumber(text);
    if (!value || *value * scale < 10000 || *value * scale > 1e13)
      return "invalid --target-size '" + target_size + "': use a size from 10k, in bytes or with k, M or G (700M, 1.5G)";
    request.target_size = static_cast<int64_t>(*value * scale + 0.5);
  }
  if (target_quality_option->count()) {
    // "ssim:0.985" or "psnr:42".
    const std::string text(profiles::Trim(target_quality));
    const size_t colon = text.find(':');
    const std::string metric = colon == std::string::npos ? std::string() : text.substr(0, colon);
    // Without a colon both the metric and the value stay empty, so `fits` is false and the one
    // message below covers every malformed form. Blanks around the whole text are trimmed, but
    // "ssim: 0.985" is refused because ParseNumber takes no blanks.
    const auto value = colon == std::string::npos ? std::nullopt : ParseNumber(text.substr(colon + 1));
    // Each metric has its own range, and a value meant for one fails under the other: "ssim:42" is
    // refused, "psnr:42" accepted. SSIM excludes both ends, PSNR includes them. Metric names must
    // be in lower case. The leading test of `value` protects the dereferences here and where the
    // target is stored.
    const bool fits = value && ((metric == "ssim" && *value > 0 && *value < 1) ||
                                (metric == "psnr" && *value >= 10 && *value <= 99));
    if (!fits)
      return "invalid --target-quality '" + target_quality +
             "': use ssim:VALUE (above 0, below 1: ssim:0.985) or psnr:VALUE (10 ... 99 dB: psnr:42)";
    request.target_quality = presets::TQualityTarget{metric, *value};
  }
  if (max_size_option->count()) {
    std::string text(profiles::Trim(max_size));
    if (!text.empty() && text.back() == '%') text.pop_back();
    const auto value = ParseNumber(text);
    // The share may exceed 100, so an output larger than its source can be permitted, up to ten
    // times its size. Zero is excluded.
    if (!value || !(*value > 0 && *value <= 1000))
      return "invalid --max-size '" + max_size + "': use a share of the source's size in percent (above 0, up to 1000)";
    request.max_size_percent = *value;
  }
  // The order of the checks from here on decides which message a user with several mistakes sees:
  // contradictions and options that lack a preset come before the missing format, folder and
  // inputs. Each test looks at whether a value is present, not at its size.
  if (request.target_quality && (request.quality || request.bitrate || request.target_size))
    return "--target-quality and --quality, --bitrate or --target-size contradict each other";
  // This covers only the missing preset. Whether --max-size, --verify and --strict have a target
  // to work on can depend on the preset's own target, so CheckQualityTargetUse decides that once
  // the preset is loaded.
  if (request.preset.empty() && (request.target_quality || request.max_size_percent || request.verify || request.strict))
    return "--target-quality, --max-size, --verify and --strict need --preset";
  if (request.target_size && (request.quality || request.bitrate))
    return "--target-size and --quality or --bitrate contradict each other";
  if (request.preset.empty() && request.target_size) return "--target-size needs --preset";
  // Nonzero covers automatic chunks (-1) as well as a fixed number. `--chunks 1` was stored as 0
  // and therefore goes together with --target-size.
  if (request.chunks != 0 && request.target_size) return "--chunks and --target-size do not go together";
  if (request.quality && request.bitrate) return "--quality and --bitrate contradict each other";
  if (!request.preset.empty() && !request.format.empty()) return "-f FORMAT and --preset contradict each other";
  if (request.preset.empty() && (request.quality || request.bitrate || !request.speed.empty()))
    return "--quality, --bitrate and --speed need --preset";
  // By now both being given has been refused, so after this test exactly one of format and preset
  // is set, and later code can choose its path by testing either.
  if (request.format.empty() && request.preset.empty())
    return "missing -f FORMAT or --preset NAME (see 'tessivane-cli formats' and 'tessivane-cli presets list')";
  if (request.output_folder.empty()) return "missing -o DIR (the output folder)";
  if (request.inputs.empty()) return "no input files given";
  return {};
}

// Expects a request that ParseConvertArgs accepted; nothing is checked again here. Empty audio
// track and subtitle texts are passed on as they are, meaning that the format decides.
jobs::TEngineChoices EngineChoices(const ConvertRequest& request) {
  jobs::TEngineChoices choices;
  choices.Metadata = request.strip_metadata ? jobs::TMetadataChoice::kStrip : jobs::TMetadataChoice::kCarry;
  choices.DateFromFile = request.date_from_file;
  choices.CopyCompatible = request.copy_compatible;
  // The ceiling is set only together with a loudness target. request.true_peak holds -1 even when
  // nothing was asked for, so copying it without this test would put a limiter setting into jobs
  // that want no loudness work.
  if (request.loudness) {
    choices.Loudness = jobs::EngineHundredths(*request.loudness);
    choices.TruePeak = jobs::EngineHundredths(request.true_peak);
  }
  choices.AudioTracks = request.audio_tracks;
  choices.Subtitles = request.subtitles;
  return choices;
}

bool CopyFileTime(const std::string& source, const std::string& target) {
  struct stat facts {};
  if (::stat(source.c_str(), &facts) != 0) return false;
  // The first slot is the access time and the second the modification time; utimensat sets both in
  // one call, so the order matters. timespec keeps the fractions of a second that a whole-second
  // time would lose.
  const timespec times[2] = {facts.st_atim, facts.st_mtim};
  // AT_FDCWD resolves a relative target against the working directory, as stat does for the
  // source. With no flags, a symbolic link is followed and the file behind it changed.
  return ::utimensat(AT_FDCWD, target.c_str(), times, 0) == 0;
}

std::string FormatEta(double seconds) {
  // Written as a negated comparison so that NaN is caught along with negative values. The upper
  // limit is 8640000 seconds, or 100 days; it also stops infinity and keeps the number within what
  // llround can return.
  if (!(seconds >= 0) || seconds > 360000.0 * 24) return "--:--";
  const auto total = static_cast<long long>(std::llround(seconds));
  char text[32];
  // The choice uses the rounded total, so 3599.6 seconds becomes 3600 and prints as "1:00:00"
  // rather than "60:00". For 3723 the parts are 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3,
  // giving "1:02:03". Hours are not wrapped into days.
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

int ProgressPercent(int64_t current_ms, int64_t total_ms) {
  if (total_ms <= 0) return -1;
  // Integer division rounds down, so 1999 of 2000 ms is 99 and 100 appears only once the position
  // reaches the total. A negative position counts as 0, and one past the total is capped at 100
  // below.
  const int64_t percent = std::max<int64_t>(0, current_ms) * 100 / total_ms;
  return static_cast<int>(std::min<int64_t>(percent, 100));
}

// Only the slash separates components. A name without one comes back whole, and a path ending in a
// slash gives an empty string.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tessivane::cli
