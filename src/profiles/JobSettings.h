// Settings for a job chosen by name rather than through the window: the format lookup, the
// "COMBO=ITEM" choices and the listing of an output record. tessivane-cli's "options" and
// "convert" commands both use these, so both refuse and report the same things.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "component/OptionRecords.h"
#include "profiles/Catalogue.h"
#include "profiles/Settings.h"

namespace tessivane::profiles {

// A format name or a settings choice the profiles cannot use; the message says why and, where
// there is a choice, lists what is valid.
class SettingChoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The catalogue entry named exactly `display_name`, which must have a profile. Throws
// SettingChoiceError for a separator line, a name outside the catalogue and a reserved slot.
const TheAVCodec& FindProfileFormat(std::string_view display_name);

// The combo whose caption (without colon, e.g. "Video Size") is `caption`, compared exactly.
std::optional<ComboId> FindComboByCaption(std::string_view caption);

// Selects `item` in the combo captioned `caption`. The item must be one of that combo's items,
// compared exactly (blanks included). Throws SettingChoiceError naming the valid captions or the
// valid items; nothing changes then.
void ApplySettingChoice(SettingsCombos& combos, std::string_view caption, std::string_view item);
// The same for "CAPTION=ITEM" (split at the first "=").
void ApplySettingChoice(SettingsCombos& combos, std::string_view assignment);

// The settings state of one format as a front end without a window sees it: InitialProfileState()
// with `entry`'s line chosen in the format list (appended to the list when the edition does not
// offer it) and the change handler run, so its filler has run, CurrentOutputType is set and
// BuildJobOutputOptions on the state builds this entry.
ProfileState ProfileStateFor(const TheAVCodec& entry);

// Runs `entry`'s job builder on a record fresh from InitOutputOptions and returns it. Throws the
// builder's ConversionError.
TOutputOptions BuildOutputOptionsFor(const TheAVCodec& entry, const ProfileState& state);

// One field of a TOutputOptions record, by its field name, with its value as text (integers in
// decimal, booleans "true"/"false", reals in the shortest form that reads back the same, fixed
// text arrays up to their first zero).
struct OutputField {
  enum class Kind { Text, Integer, Real, Boolean };
  std::string_view name;
  Kind kind;
  std::string value;
};

// Every field of `options`, in record order.
std::vector<OutputField> OutputFields(const TOutputOptions& options);
// The fields whose value differs from what InitOutputOptions gives, in record order.
std::vector<OutputField> ChangedOutputFields(const TOutputOptions& options);

}  // namespace tessivane::profiles
