// The output format catalogue, the edition's format list and the open-dialog filter text.
// Everything here is constant data owned by this library; pointers and references it hands out
// stay valid for the life of the process.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "profiles/PickList.h"

namespace tessivane::profiles {

// One catalogue entry. DisplayName is the entry's only key; OutputType, lowercased and preceded by
// a dot, is the output file extension; ProfileIndex equals the entry's position in the catalogue.
struct TheAVCodec {
  std::string_view DisplayName;
  std::string_view OutputType;
  int ProfileIndex;
};

inline constexpr int kCatalogueSize = 71;
extern const std::array<TheAVCodec, kCatalogueSize> FormatCatalogue;

// A separator line of the format list: 14 blanks and 41 hyphens.
inline constexpr std::string_view kSeparatorLine = "              -----------------------------------------";
// Any list text containing this (14 blanks and 4 hyphens) counts as a separator.
inline constexpr std::string_view kSeparatorMark = "              ----";

inline constexpr int kFormatListLines = 32;
// The 32 lines of the edition's format list, separators included, in list order.
extern const std::array<std::string_view, kFormatListLines> FormatListLines;

// Clears `combo_output_format`, adds the 32 lines and selects item 0. (The window also sets the
// list's drop-down count; that is no part of the model.)
void FillComboOutputFormat(PickList& combo_output_format);

// The filter text of the add-files dialog (1156 characters, 24 description|pattern pairs, ending
// in "|"); the first entry, "All Supported Files", is the one to preselect.
std::string_view OpenDialogFilter();

// One more description|pattern pair (ending in "|"): the kinds the engine reads that those 24
// entries leave out (Matroska, WebM, M4V, MPEG transport streams, FLAC, Opus, Ogg audio).
std::string_view MoreInputFilter();
// The add-files dialog's whole filter: OpenDialogFilter() followed by MoreInputFilter().
std::string InputDialogFilter();

// True when `text` contains kSeparatorMark.
bool IsSeparatorText(std::string_view text);

// Exact lookup (case-sensitive, whole text, no trimming) in catalogue order; nullptr when no entry
// has this DisplayName.
const TheAVCodec* FindCatalogueEntry(std::string_view display_name);

// True for the nine placeholder slots (2, 16, 17, 21, 47, 48, 52, 57, 62): no filler, no builder.
bool IsReservedEntry(const TheAVCodec& entry);
// True when the entry is one of the lines of FormatListLines.
bool IsOfferedEntry(const TheAVCodec& entry);
// Name of the profile module holding the entry's filler and builder; "" for a reserved slot.
std::string_view ProfileModuleName(const TheAVCodec& entry);

}  // namespace tessivane::profiles
