// tessivane-cli formats: the output formats the program offers, or with --all every catalogue
// entry that has a profile.
#include <cstdio>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "profiles/Profiles.h"

namespace tessivane::cli {

namespace {

constexpr const char* kFormatsUsage =
    "Usage: tessivane-cli formats [--all] [--json]\n"
    "Lists the offered output formats in the order of the format list, with their output types.\n"
    "  --all   every catalogue entry that has settings, in catalogue order, marked offered or not\n"
    "  --json  an array of {\"name\", \"output_type\", \"offered\"}\n";

}  // namespace

int RunFormats(const Args& args) {
  if (HasHelp(args)) {
    std::fputs(kFormatsUsage, stdout);
    return 0;
  }
  bool all = false, json = false;
  for (const auto& a : args) {
    if (a == "--all") {
      all = true;
    } else if (a == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "tessivane-cli formats: unknown argument '%s'\n%s", a.c_str(), kFormatsUsage);
      return 2;
    }
  }

  std::vector<const profiles::TheAVCodec*> entries;
  if (all) {
    for (const auto& entry : profiles::FormatCatalogue)
      if (!profiles::IsReservedEntry(entry)) entries.push_back(&entry);
  } else {
    for (const auto line : profiles::FormatListLines)
      if (const auto* entry = profiles::FindCatalogueEntry(line)) entries.push_back(entry);
  }

  if (json) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = *entries[i];
      out += (i ? ",\n " : "\n ");
      out += "{\"name\": " + JsonString(std::string(e.DisplayName)) +
             ", \"output_type\": " + JsonString(std::string(e.OutputType)) +
             ", \"offered\": " + (profiles::IsOfferedEntry(e) ? "true" : "false") + "}";
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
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
