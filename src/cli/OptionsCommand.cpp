// tessivane-cli options: the settings a format puts into the settings combos, changed by --set
// choices, and the output options its job builder makes of them.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "profiles/Profiles.h"

namespace tessivane::cli {

namespace {

constexpr const char* kOptionsUsage =
    "Usage: tessivane-cli options -f FORMAT [--set COMBO=ITEM]... [--json]\n"
    "Applies the settings of output format FORMAT (its name as 'tessivane-cli formats --all' lists it),\n"
    "then each --set choice, and prints every settings combo with its items and selection and the\n"
    "output options that differ from their defaults.\n"
    "  -f, --format FORMAT  the output format\n"
    "  --set COMBO=ITEM     COMBO is a combo's caption (\"Video Size\", \"Audio Bitrate\" ...); ITEM must\n"
    "                       be one of its items exactly, blanks included\n"
    "  --json               {\"format\", \"output_type\", \"combos\": {caption: {\"items\", \"selected\"}},\n"
    "                       \"options\": {field: value}}\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessivane-cli options: %s\n%s", message.c_str(), kOptionsUsage);
  return 2;
}

std::string JsonValue(const profiles::OutputField& field) {
  switch (field.kind) {
    case profiles::OutputField::Kind::Integer:
    case profiles::OutputField::Kind::Real:
    case profiles::OutputField::Kind::Boolean:
      return field.value;
    case profiles::OutputField::Kind::Text:
      break;
  }
  return JsonString(field.value);
}

std::string Json(const profiles::TheAVCodec& entry, const profiles::ProfileState& state,
                 const std::vector<profiles::OutputField>& fields) {
  std::string out = "{\n  \"format\": " + JsonString(std::string(entry.DisplayName)) +
                    ",\n  \"output_type\": " + JsonString(state.CurrentOutputType) + ",\n  \"combos\": {";
  bool first = true;
  for (const auto id : profiles::kAllCombos) {
    const auto& combo = state.Combos[id];
    out += first ? "\n" : ",\n";
    first = false;
    out += "    " + JsonString(std::string(profiles::ComboCaption(id))) + ": {\"items\": [";
    for (int i = 0; i < combo.Count(); ++i) out += (i ? ", " : "") + JsonString(combo.Items()[i]);
    out += "], \"selected\": " + JsonString(combo.Text()) + "}";
  }
  out += "\n  },\n  \"options\": {";
  first = true;
  for (const auto& field : fields) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    " + JsonString(std::string(field.name)) + ": " + JsonValue(field);
  }
  out += fields.empty() ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

void PrintText(const profiles::TheAVCodec& entry, const profiles::ProfileState& state,
               const std::vector<profiles::OutputField>& fields) {
  std::printf("Format: %s\nOutput type: %s\n\nSettings:\n", std::string(entry.DisplayName).c_str(),
              state.CurrentOutputType.c_str());
  for (const auto id : profiles::kAllCombos) {
    const auto& combo = state.Combos[id];
    std::string items;
    for (int i = 0; i < combo.Count(); ++i) items += (i ? ", " : "") + JsonString(combo.Items()[i]);
    std::printf("  %-16s %-22s items: %s\n", std::string(profiles::ComboCaption(id)).c_str(),
                JsonString(combo.Text()).c_str(), items.empty() ? "(none)" : items.c_str());
  }
  std::printf("\nOutput options:\n");
  if (fields.empty()) std::printf("  (all defaults)\n");
  for (const auto& field : fields) std::printf("  %-16s %s\n", std::string(field.name).c_str(), field.value.c_str());
}

}  // namespace

int RunOptions(const Args& args) {
  if (HasHelp(args)) {
    std::fputs(kOptionsUsage, stdout);
    return 0;
  }
  std::string format;
  bool have_format = false, json = false;
  std::vector<std::string> choices;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f" || a == "--format" || a == "--set") {
      if (i + 1 >= args.size()) return UsageError(a + " needs a value");
      if (a == "--set") {
        choices.push_back(args[++i]);
      } else {
        format = args[++i];
        have_format = true;
      }
    } else if (a == "--json") {
      json = true;
    } else {
      return UsageError("unknown argument '" + a + "'");
    }
  }
  if (!have_format) return UsageError("no output format given (-f FORMAT)");

  try {
    const profiles::TheAVCodec& entry = profiles::FindProfileFormat(format);
    profiles::ProfileState state = profiles::ProfileStateFor(entry);
    for (const auto& choice : choices) profiles::ApplySettingChoice(state.Combos, choice);
    const TOutputOptions options = profiles::BuildOutputOptionsFor(entry, state);
    const auto fields = profiles::ChangedOutputFields(options);
    if (json)
      std::fputs(Json(entry, state, fields).c_str(), stdout);
    else
      PrintText(entry, state, fields);
    return 0;
  } catch (const profiles::SettingChoiceError& e) {
    std::fprintf(stderr, "tessivane-cli options: %s\n", e.what());
    return 2;
  } catch (const profiles::ConversionError& e) {
    std::fprintf(stderr, "tessivane-cli options: the settings give no valid job: %s\n", e.what());
    return 1;
  }
}

}  // namespace tessivane::cli
