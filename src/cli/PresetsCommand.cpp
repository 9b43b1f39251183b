// tessivane-cli presets: the shipped and the user's presets (presets/PresetStore.h) listed,
// shown, exported to a file, imported from one into the user's folder, and a file checked.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "medialib/InstallLayout.h"
#include "presets/PresetStore.h"

namespace tessivane::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPresetsUsage =
    "Usage: tessivane-cli presets list [--json]\n"
    "       tessivane-cli presets show NAME\n"
    "       tessivane-cli presets export NAME FILE\n"
    "       tessivane-cli presets import FILE\n"
    "       tessivane-cli presets check FILE\n"
    "The shipped presets and the user's ($XDG_CONFIG_HOME/tessivane/presets, else\n"
    "~/.config/tessivane/presets; a user preset of the same name wins), for 'convert --preset'.\n"
    "  list    every preset: its name, container, video and audio encoders, and where it is from\n"
    "  show    the preset's JSON form\n"
    "  export  writes the preset's JSON form to FILE\n"
    "  import  checks FILE and copies it into the user's folder\n"
    "  check   reads FILE and checks it against the installed encoders and containers\n";

// Returns the status 2, so a caller can write `return Usage(...)`. Everything goes to stderr,
// which keeps stdout free of it for a script that reads the list or a preset from there.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "tessivane-cli presets: %s\n%s", problem.c_str(), kPresetsUsage);
  return 2;
}

presets::TPresetShelf Shelf() {
  // The shipped folder is worked out from where the program itself lies, not from the current
  // folder.
  return presets::LoadPresets(presets::ShippedPresetFolder(medialib::ExecutableFolder()), presets::UserPresetFolder());
}

// The shelf, its refused files reported on stderr.
presets::TPresetShelf ShelfReported() {
  // A refused file is only reported: the presets that did load are still returned, and the exit
  // status does not change.
  presets::TPresetShelf shelf = Shelf();
  for (const auto& problem : shelf.Problems) std::fprintf(stderr, "tessivane-cli presets: %s\n", problem.c_str());
  return shelf;
}

// Takes a preset's video or audio settings, which may be absent; "-" then keeps the list's column
// from being blank.
std::string EncoderOf(const auto& settings) { return settings ? settings->Encoder : std::string("-"); }

}  // namespace

int RunPresets(const Args& args) {
  // Help that was asked for goes to stdout with status 0; a bare `presets` is a usage error, so
  // the same text goes to stderr with status 2.
  if (args.empty() || HasHelp(args)) {
    std::fputs(kPresetsUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string& action = args[0];
  // Counts the operands after the action: `export NAME FILE` has three arguments and satisfies
  // want(2).
  const auto want = [&](std::size_t count) { return args.size() == count + 1; };
  if (action != "list" && action != "show" && action != "export" && action != "import" && action != "check")
    return Usage("unknown action '" + action + "'");
  // Everything below reads args[1] and args[2] without checking, so the counts must be settled
  // here for each action.
  if ((action == "list" && !(want(0) || (want(1) && args[1] == "--json"))) ||
      ((action == "show" || action == "import" || action == "check") && !want(1)) || (action == "export" && !want(2)))
    return Usage("wrong arguments for '" + action + "'");
  // Comes after the argument checks, so a mistyped command is reported without loading anything.
  // Status 2 sets this failure apart from a refused preset, which gives 1.
  if (!LoadLibrariesForCli()) return 2;

  // `check` and `import` return before the shelf is loaded, so problems with other preset files
  // are not reported by them.
  if (action == "check") {
    try {
      const presets::TPreset preset = presets::ReadPresetFile(args[1]);
      std::printf("%s: preset '%s' is usable\n", args[1].c_str(), preset.Name.c_str());
      return 0;
    } catch (const presets::TPresetError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  if (action == "import") {
    std::string text;
    try {
      // The file's bytes are kept as they are, in binary, and written out unchanged: the user's
      // copy is the file itself, not the preset printed anew.
      std::ifstream in(args[1], std::ios::binary);
      std::ostringstream bytes;
      if (in) bytes << in.rdbuf();
      text = bytes.str();
      // Throws for a file it refuses, before any folder or file is made.
      const presets::TPreset preset = presets::ReadPresetFile(args[1]);
      const fs::path folder = presets::UserPresetFolder();
      std::error_code ec;
      // `ec` is not looked at: if the folder could not be made, opening the target fails and the
      // test of `out` below reports it.
      fs::create_directories(folder, ec);
      // Named after the preset, not after the imported file. A file already at that name is
      // replaced.
      const fs::path target = folder / presets::PresetFileName(preset.Name);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out << text;
      // Closing flushes the buffer, so a full disk shows in the stream's state before it is
      // tested.
      out.close();
      if (!out) {
        std::fprintf(stderr, "tessivane-cli presets: cannot write %s\n", target.c_str());
        return 1;
      }
      std::printf("imported preset '%s' as %s\n", preset.Name.c_str(), target.c_str());
      return 0;
    } catch (const presets::TPresetError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }

  const presets::TPresetShelf shelf = ShelfReported();
  if (action == "list") {
    // A second argument can only be "--json" here; the check above refused anything else.
    if (want(1)) {
      Json list = Json::array();
      // Missing video or audio settings become a JSON null, where the text list prints "-".
      for (const auto& stored : shelf.Presets)
        list.push_back({{"name", stored.Preset.Name},
                        {"file", stored.File},
                        {"user", stored.User},
                        {"container", stored.Preset.Container},
                        {"video", stored.Preset.Video ? Json(stored.Preset.Video->Encoder) : Json()},
                        {"audio", stored.Preset.Audio ? Json(stored.Preset.Audio->Encoder) : Json()}});
      std::fputs((JsonText(list, 1, 1) + "\n").c_str(), stdout);
      return 0;
    }
    // The widths are minimums: a name longer than 24 characters pushes its row to the right and is
    // not cut.
    for (const auto& stored : shelf.Presets)
      std::printf("%-24s %-9s %-11s %-11s %s\n", stored.Preset.Name.c_str(), stored.Preset.Container.c_str(),
                  EncoderOf(stored.Preset.Video).c_str(), EncoderOf(stored.Preset.Audio).c_str(),
                  stored.User ? "user" : "shipped");
    return 0;
  }
  const presets::TStoredPreset* stored = shelf.Find(args[1]);
  if (!stored) {
    std::fprintf(stderr, "tessivane-cli presets: no preset named '%s'\n", args[1].c_str());
    return 1;
  }
  // `show` and `export` share this text, so an exported file holds exactly what `show` prints.
  const std::string text = presets::PresetText(stored->Preset);
  if (action == "show") {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // An existing FILE is overwritten without asking.
  std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tessivane-cli presets: cannot write %s\n", args[2].c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessivane::cli
