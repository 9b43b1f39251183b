// tessivane-cli formats: the output formats the program offers, or with --all every catalogue
// entry that has a profile.
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "medialib/InstallLayout.h"
#include "presets/PresetStore.h"
#include "profiles/Profiles.h"

namespace tessivane::cli {

namespace {

constexpr const char* kFormatsUsage =
    "Usage: tessivane-cli formats [--all] [--json]\n"
    "Lists the offered output formats in the order of the format list, with their output types.\n"
    "  --all   every catalogue entry that has settings, in catalogue order, marked offered or not\n"
    "  --json  an array of {\"name\", \"output_type\", \"offered\"}, then the presets as\n"
    "          {\"name\", \"preset\": true, \"file\", \"container\", \"video\", \"audio\"}\n";

}  // namespace

// Gathers the entries first and prints them after, so the text and JSON forms share one selection
// and one order. Help and a finished listing return 0; arguments that do not parse return 2 with
// the usage on stderr.
int RunFormats(const Args& args) {
  if (HasHelp(args)) {
    std::fputs(kFormatsUsage, stdout);
    return 0;
  }
  bool all = false, json = false;
  CLI::App app;
  ConfigureCommandLine(app);
  app.add_flag("--all", all);
  app.add_flag("--json", json);
  if (const auto problem = ParseCommandLine(app, args)) {
    std::fprintf(stderr, "tessivane-cli formats: %s\n%s", problem.Message("argument").c_str(), kFormatsUsage);
    return 2;
  }

  // The entries are held as pointers, so the loop over the catalogue binds by reference: a copy
  // would leave pointers to a loop variable that is gone.
  std::vector<const profiles::TheAVCodec*> entries;
  if (all) {
    for (const auto& entry : profiles::FormatCatalogue)
      if (!profiles::IsReservedEntry(entry)) entries.push_back(&entry);
  } else {
    // A line of the format list without a catalogue entry gives null and is passed over.
    for (const auto line : profiles::FormatListLines)
      if (const auto* entry = profiles::FindCatalogueEntry(line)) entries.push_back(entry);
  }

  if (json) {
    // One format a line.
    Json list = Json::array();
    for (const auto* e : entries)
      list.push_back({{"name", std::string(e->DisplayName)},
                      {"output_type", std::string(e->OutputType)},
                      {"offered", profiles::IsOfferedEntry(*e)}});
    // The presets after the catalogue's entries (checked against the libraries when they load);
    // --all lists the catalogue alone.
    const bool libraries = !all && LoadLibrariesForCli();
    // With --all the && above stops before the libraries are loaded, so that listing does not
    // depend on them.
    if (!all) {
      const presets::TPresetShelf shelf = presets::LoadPresets(
          presets::ShippedPresetFolder(medialib::ExecutableFolder()), presets::UserPresetFolder(), libraries);
      // Problems go to stderr, so stdout stays one parseable array, and they do not change the
      // exit status.
      for (const auto& problem : shelf.Problems) std::fprintf(stderr, "tessivane-cli formats: %s\n", problem.c_str());
      for (const auto& stored : shelf.Presets) {
        const presets::TPreset& p = stored.Preset;
        // A preset without a video or audio part gets null there. Presets carry "preset" in place
        // of "output_type" and "offered", which is how a reader tells the two kinds of element
        // apart.
        list.push_back({{"name", p.Name},
                        {"preset", true},
                        {"file", stored.File},
                        {"container", p.Container},
                        {"video", p.Video ? Json(p.Video->Encoder) : Json()},
                        {"audio", p.Audio ? Json(p.Audio->Encoder) : Json()}});
      }
    }
    std::fputs((JsonText(list, 1, 1) + "\n").c_str(), stdout);
    return 0;
  }
  for (const auto* e : entries) {
    const std::string name(e->DisplayName), type(e->OutputType);
    if (all)
      std::printf("%-40s %-4s %s\n", name.c_str(), type.c_str(),
                  profiles::IsOfferedEntry(*e) ? "offered" : "not offered");
    else
      std::printf("%-40s %s\n", name.c_str(), type.c_str());
  }
  return 0;
}

}  // namespace tessivane::cli
