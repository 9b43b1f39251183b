// tessivane-cli options: the settings a format puts into the settings combos, changed by --set
// choices, and the output options its job builder makes of them.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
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

// Returns the exit status so that a caller can report and leave in one statement. Message and
// usage go to stderr, which keeps stdout empty for a reader of --json.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessivane-cli options: %s\n%s", message.c_str(), kOptionsUsage);
  return 2;
}

// A number or truth value goes out as the JSON literal of the field's text, a text as a string.
Json JsonValue(const profiles::OutputField& field) {
  switch (field.kind) {
    case profiles::OutputField::Kind::Integer:
    case profiles::OutputField::Kind::Real:
    case profiles::OutputField::Kind::Boolean:
      // The text must itself be valid JSON, or parse throws: "1200000" becomes the number 1200000
      // and "true" a bare truth value, while a Text field holding "25" stays a quoted string.
      return Json::parse(field.value);
    case profiles::OutputField::Kind::Text:
      break;
  }
  return field.value;
}

// One combo and one output option a line.
std::string JsonDocument(const profiles::TheAVCodec& entry, const profiles::ProfileState& state,
                         const std::vector<profiles::OutputField>& fields) {
  Json combos = Json::object();
  for (const auto id : profiles::kAllCombos) {
    const auto& combo = state.Combos[id];
    // Started as an array because a default-made Json is null: a combo without items then shows []
    // here.
    Json items = Json::array();
    for (int i = 0; i < combo.Count(); ++i) items.push_back(combo.Items()[i]);
    combos[std::string(profiles::ComboCaption(id))] = {{"items", std::move(items)}, {"selected", combo.Text()}};
  }
  // An explicit object, so that settings with no changed fields give {} instead of null.
  Json options = Json::object();
  for (const auto& field : fields) options[std::string(field.name)] = JsonValue(field);
  const Json document = {{"format", std::string(entry.DisplayName)},
                         {"output_type", state.CurrentOutputType},
                         {"combos", std::move(combos)},
                         {"options", std::move(options)}};
  return JsonText(document, 2, 2) + "\n";
}

void PrintText(const profiles::TheAVCodec& entry, const profiles::ProfileState& state,
               const std::vector<profiles::OutputField>& fields) {
  std::printf("Format: %s\nOutput type: %s\n\nSettings:\n", std::string(entry.DisplayName).c_str(),
              state.CurrentOutputType.c_str());
  for (const auto id : profiles::kAllCombos) {
    const auto& combo = state.Combos[id];
    std::string items;
    // The separator goes before every item but the first. Items are written as JSON strings, so
    // blanks at their ends, which --set must match exactly, can be seen.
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
  bool json = false;
  std::vector<std::string> choices;
  CLI::App app;
  ConfigureCommandLine(app);
  // The option is kept for its count below, which tells a missing -f from one given with an empty
  // name; the string alone could not.
  CLI::Option* format_option = app.add_option("-f,--format", format);
  // TakeAll keeps every repeated --set, and with extra args off each takes a single word: --set
  // A=1 --set B=2 gives two choices, and a stray word after A=1 is not swallowed as another.
  app.add_option("--set", choices)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  app.add_flag("--json", json);
  if (const auto problem = ParseCommandLine(app, args)) {
    return UsageError(problem.kind == CommandLineProblem::Kind::kMissingValue ? problem.word + " needs a value"
                                                                              : problem.Message("argument"));
  }
  const bool have_format = format_option->count() > 0;
  if (!have_format) return UsageError("no output format given (-f FORMAT)");

  // The order matters: the format fills the combos, the choices change them in place, and only
  // then are the job's options built and compared with the defaults. Printing comes last, so a
  // throw from any of these steps leaves stdout empty.
  try {
    const profiles::TheAVCodec& entry = profiles::FindProfileFormat(format);
    profiles::ProfileState state = profiles::ProfileStateFor(entry);
    // Applied in command-line order, so a later choice works on the combos as the earlier ones
    // left them.
    for (const auto& choice : choices) profiles::ApplySettingChoice(state.Combos, choice);
    const TOutputOptions options = profiles::BuildOutputOptionsFor(entry, state);
    const auto fields = profiles::ChangedOutputFields(options);
    if (json)
      std::fputs(JsonDocument(entry, state, fields).c_str(), stdout);
    else
      PrintText(entry, state, fields);
    return 0;
  } catch (const profiles::SettingChoiceError& e) {
    // A rejected choice ends with 2 like a usage error, but without the usage text; settings that
    // give no valid job end with 1.
    std::fprintf(stderr, "tessivane-cli options: %s\n", e.what());
    return 2;
  } catch (const profiles::ConversionError& e) {
    std::fprintf(stderr, "tessivane-cli options: the settings give no valid job: %s\n", e.what());
    return 1;
  }
}

}  // namespace tessivane::cli
