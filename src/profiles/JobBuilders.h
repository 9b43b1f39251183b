// The job builders: they turn the texts selected in the settings combos into a task's output
// options. The caller owns the TOutputOptions record and resets it with InitOutputOptions before
// each build; the builders only write the fields they are responsible for.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "component/OptionRecords.h"
#include "profiles/Catalogue.h"
#include "profiles/Settings.h"

namespace tessivane::profiles {

// The standard conversion error of a text that is no integer, e.g. an empty number part.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The characters before the first blank; "" for a text without a blank (the empty text included).
std::string NumberPart(std::string_view text);
// Plain decimal conversion of the whole text (optional sign, digits, within int's range). Throws
// ConversionError with the message "'TEXT' is not a valid integer value" otherwise.
int TextToInteger(std::string_view text);

// "320 x 240 (VGA)" -> "320x240": cut before the first "(", then drop every blank.
std::string GetFrameSizeOOP(std::string_view size_text);

// Engine codec names of the display names. `shared_builder` adds the two entries only the shared
// builder knows ("wmv2x" -> "wmv2", "mpeg4_qt" -> "mpeg4").
std::string VideoCodecEngineName(std::string_view display_name, bool shared_builder);
std::string AudioCodecEngineName(std::string_view display_name);

// The shared builder: codecs from both codec combos, frame size unless "Original Video Size",
// aspect unless "Original", channels (mono for 3GP/3G2), DisableVideo for audio-only output types,
// then video bit rate, audio bit rate and sample rate. Throws ConversionError for an empty number
// part of the audio bit rate or the sample rate; fields written before that stay written.
void SetCodecOOP(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
// iPod, iPod Touch, Apple TV, Apple TV H264: always "libfaac", bit rates in Kbps, channels,
// aspect and DisableVideo left alone. (The three builders take the same arguments so that a
// profile module's builder is one pointer; the output type matters to the shared one only.)
void FillAppleOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
// 3GP, 3G2: always "libamr_nb" and mono, audio bit rate in bits per second.
void FillMobileOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);

// Runs the entry's job builder. Returns false (and writes nothing) for a reserved slot.
bool RunJobBuilder(const TheAVCodec& entry, const SettingsCombos& combos, std::string_view current_output_type,
                   TOutputOptions& options);

// Looks up the text of state.ComboOutputFormat and runs the entry's builder with the state's
// combos and CurrentOutputType. A text that matches no entry, or a reserved entry, writes nothing.
// (The job's row index that the window has at hand is not needed by any builder.)
void BuildJobOutputOptions(const ProfileState& state, TOutputOptions& options);

}  // namespace tessivane::profiles
