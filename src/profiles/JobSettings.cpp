/*
 * Turns a format name and "COMBO=ITEM" texts into a finished output record, and lists such a
 * record as name and value pairs. An entry from FindProfileFormat goes to ProfileStateFor, whose
 * state has its combos filled for that format; ApplySettingChoice then changes selections in them,
 * and BuildOutputOptionsFor runs the entry's builder on the result. Choices have to come after
 * ProfileStateFor because an item is looked up among those the combo holds at that moment. Names
 * and choices that cannot be used end in a SettingChoiceError.
 */
#include "profiles/JobSettings.h"

#include <charconv>
#include <cstring>

#include "profiles/JobBuilders.h"

namespace tessivane::profiles {

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An empty `out` marks the first item. That holds even when an item is the empty text, since
// Quoted still adds its two quote characters.
std::string QuotedList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + Quoted(item);
  return out;
}

}  // namespace

const TheAVCodec& FindProfileFormat(std::string_view display_name) {
  // Tested before the lookup so that a separator line gets its own message instead of being
  // reported as an unknown format.
  if (IsSeparatorText(display_name))
    throw SettingChoiceError("a separator line of the format list is not an output format");
  const TheAVCodec* entry = FindCatalogueEntry(display_name);
  if (!entry)
    throw SettingChoiceError("unknown output format " + Quoted(display_name) +
                             " (the names are listed by 'tessivane-cli formats --all')");
  // BuildOutputOptionsFor relies on this refusal: RunJobBuilder writes nothing for a reserved
  // slot, so the record would come back holding only its defaults.
  if (IsReservedEntry(*entry))
    throw SettingChoiceError(Quoted(display_name) + " is a reserved catalogue slot without settings");
  return *entry;
}

std::optional<ComboId> FindComboByCaption(std::string_view caption) {
  for (const ComboId id : kAllCombos)
    if (ComboCaption(id) == caption) return id;
  return std::nullopt;
}

void ApplySettingChoice(SettingsCombos& combos, std::string_view caption, std::string_view item) {
  const auto id = FindComboByCaption(caption);
  if (!id) {
    std::vector<std::string> captions;
    for (const ComboId each : kAllCombos) captions.emplace_back(ComboCaption(each));
    throw SettingChoiceError("unknown settings combo " + Quoted(caption) + "; valid combos: " + QuotedList(captions));
  }
  PickList& combo = combos[*id];
  const int index = combo.IndexOf(item);
  if (index < 0) {
    // With no items the list of valid ones below would be blank, so this case gets a message of
    // its own.
    if (combo.Count() == 0)
      throw SettingChoiceError(Quoted(caption) + " has no items for this format, so " + Quoted(item) +
                               " cannot be chosen");
    throw SettingChoiceError(Quoted(caption) + " has no item " + Quoted(item) +
                             "; valid items: " + QuotedList(combo.Items()));
  }
  // The only write to the combos, reached after both lookups have succeeded; this order keeps the
  // old selection in place when something is thrown.
  combo.SetItemIndex(index);
}

void ApplySettingChoice(SettingsCombos& combos, std::string_view assignment) {
  // Neither side is trimmed. "Video Size=720 x 480" gives "Video Size" and "720 x 480", while
  // "Video Size = 720 x 480" looks for a caption ending in a blank and fails. Further "=" signs
  // stay in the item.
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos)
    throw SettingChoiceError("a setting is written COMBO=ITEM, not " + Quoted(assignment));
  ApplySettingChoice(combos, assignment.substr(0, equals), assignment.substr(equals + 1));
}

ProfileState ProfileStateFor(const TheAVCodec& entry) {
  ProfileState state = InitialProfileState();
  // Choose the entry's line the way the window does. An entry this edition does not offer gets a
  // line of its own at the end of the list, so the state's format text always names the entry.
  int line = state.ComboOutputFormat.IndexOf(entry.DisplayName);
  if (line < 0) {
    state.ComboOutputFormat.Add(entry.DisplayName);
    line = state.ComboOutputFormat.Count() - 1;
  }
  state.ComboOutputFormat.SetItemIndex(line);
  // Must follow SetItemIndex, because the handler works from the chosen line. It runs the filler,
  // so selections made before it would not last.
  ComboOutputFormatChange(state);
  return state;
}

// `entry` picks the builder while `state` supplies the texts, so both must belong to the same
// format. When the builder throws, the partly written local record is dropped.
TOutputOptions BuildOutputOptionsFor(const TheAVCodec& entry, const ProfileState& state) {
  TOutputOptions options;
  InitOutputOptions(options);
  RunJobBuilder(entry, state.Combos, state.CurrentOutputType, options);
  return options;
}

namespace {

using Kind = OutputField::Kind;

OutputField Text(std::string_view name, const std::string& value) { return {name, Kind::Text, value}; }
// Binds the record's fixed arrays by reference so that N is known. strnlen stops at the first zero
// or after N bytes, so an array filled to its last byte is still read within its bounds;
// converting it to std::string directly would read on until a zero turned up.
template <std::size_t N>
OutputField Text(std::string_view name, const char (&value)[N]) {
  return {name, Kind::Text, std::string(value, strnlen(value, N))};
}
OutputField Integer(std::string_view name, int value) { return {name, Kind::Integer, std::to_string(value)}; }
OutputField Boolean(std::string_view name, bool value) { return {name, Kind::Boolean, value ? "true" : "false"}; }
// A template so that the value keeps its own type: a float 0.7 prints as "0.7", but widened to
// double it would print as "0.699999988079071". to_chars writes no closing zero, hence the string
// built from the two pointers; 64 bytes are ample for the shortest form of a double.
template <typename Real>
OutputField RealNumber(std::string_view name, Real value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return {name, Kind::Real, std::string(buf, result.ptr)};
}

}  // namespace

// The entries and their order are the same for every record, and ChangedOutputFields depends on
// that when it pairs two lists by index. The names are literals and the values copies, so the list
// may outlive `o`.
std::vector<OutputField> OutputFields(const TOutputOptions& o) {
  return {
      Text("FileName", o.FileName),
      Text("FileFormat", o.FileFormat),
      Integer("PacketSize", o.PacketSize),
      Integer("MuxRate", o.MuxRate),
      RealNumber("MuxDelay", o.MuxDelay),
      RealNumber("MuxPreload", o.MuxPreload),
      Text("AudioCodec", o.AudioCodec),
      Boolean("DisableAudio", o.DisableAudio),
      Integer("AudioVolume", o.AudioVolume),
      Integer("AudioChannels", o.AudioChannels),
      Integer("AudioSampleRate", o.AudioSampleRate),
      Integer("AudioBitrate", o.AudioBitrate),
      Integer("AudioBitrateTolerance", o.AudioBitrateTolerance),
      Text("AudioLanguage", o.AudioLanguage),
      Integer("AudioSyncMethod", o.AudioSyncMethod),
      Text("AudioTag", o.AudioTag),
      Text("VideoCodec", o.VideoCodec),
      Boolean("DisableVideo", o.DisableVideo),
      Text("FrameRate", o.FrameRate),
      Text("FrameSize", o.FrameSize),
      Text("AspectRatio", o.AspectRatio),
      Integer("CropTop", o.CropTop),
      Integer("CropBottom", o.CropBottom),
      Integer("CropLeft", o.CropLeft),
      Integer("CropRight", o.CropRight),
      Integer("PadTop", o.PadTop),
      Integer("PadBottom", o.PadBottom),
      Integer("PadLeft", o.PadLeft),
      Integer("PadRight", o.PadRight),
      Integer("PadColor", o.PadColor),
      Integer("GopSize", o.GopSize),
      Integer("VideoBitrate", o.VideoBitrate),
      Integer("VideoMaxRate", o.VideoMaxRate),
      Integer("VideoMinRate", o.VideoMinRate),
      Integer("VideoBitrateTolerance", o.VideoBitrateTolerance),
      Integer("VideoBufferSize", o.VideoBufferSize),
      Integer("VideoSyncMethod", o.VideoSyncMethod),
      Text("VideoTag", o.VideoTag),
      Boolean("DisableSubtitle", o.DisableSubtitle),
      Text("SubtitleLanguage", o.SubtitleLanguage),
      Boolean("CopyTimestamp", o.CopyTimestamp),
      Integer("Duration", o.Duration),
      RealNumber("Timestamp", o.Timestamp),
      Integer("Year", o.Year),
      Integer("Track", o.Track),
      Text("Title", o.Title),
      Text("Author", o.Author),
      Text("Copyright", o.Copyright),
      Text("Comment", o.Comment),
      Text("Album", o.Album),
      Text("Genre", o.Genre),
      Integer("Target", o.Target),
      Integer("TargetNorm", o.TargetNorm),
      Integer("TargetDefaultNorm", o.TargetDefaultNorm),
      Boolean("CustomHook", o.CustomHook),
      Boolean("BeforeHook", o.BeforeHook),
      Text("HookRanges", o.HookRanges),
      Text("ExtraOptions", o.ExtraOptions),
  };
}

// Compares the value texts, so a field explicitly set to its default cannot be told from one never
// written and is left out.
std::vector<OutputField> ChangedOutputFields(const TOutputOptions& options) {
  TOutputOptions defaults;
  InitOutputOptions(defaults);
  const auto base = OutputFields(defaults);
  auto fields = OutputFields(options);
  std::vector<OutputField> changed;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].value != base[i].value) changed.push_back(std::move(fields[i]));
  return changed;
}

}  // namespace tessivane::profiles
