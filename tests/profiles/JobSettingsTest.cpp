// Choosing a format and settings by name, and listing an output record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "profiles/Profiles.h"

namespace tessivane::profiles {
namespace {

// Runs the action and returns the text of the SettingChoiceError it throws. Other exceptions pass
// through and fail the test. A run without an error gives a text that contains none of the
// expected parts, so an absent refusal shows up in the failure message.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const SettingChoiceError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JobSettings, FormatNamesThatHaveNoProfileAreRefused) {
  EXPECT_EQ(FindProfileFormat("Zune Mpeg4 Video (*.mp4)").ProfileIndex, 49);
  EXPECT_EQ(FindProfileFormat("iPhone (*.mp4)").ProfileIndex, 18);
  // One case for each kind of refusal: a line that is no format, a name without its file pattern,
  // and a catalogue entry that has no profile.
  const std::pair<std::string, std::string> refused[] = {
      {std::string(kSeparatorLine), "separator"},
      {"iPhone", "unknown output format \"iPhone\""},
      {"iPod Touchx", "reserved"},
  };
  for (const auto& [name, part] : refused) {
    const std::string message = MessageOf([&] { FindProfileFormat(name); });
    EXPECT_NE(message.find(part), std::string::npos) << name << ": " << message;
  }
}

TEST(JobSettings, ChoiceMustBeAnItemOfTheNamedCombo) {
  ProfileState state = ProfileStateFor(FindProfileFormat("3GP - Mobile Video Format (*.3gp)"));
  // The choice comes either as one COMBO=ITEM string or, as below, in two arguments.
  ApplySettingChoice(state.Combos, "Audio Bitrate=12200 bps");
  EXPECT_EQ(state.Combos.ComboAudioBitrate.Text(), "12200 bps");
  // Both blanks belong to the item; the same rate with one blank is refused further down.
  ApplySettingChoice(state.Combos, "Sampling Rate", "8000  bps");
  EXPECT_EQ(state.Combos.ComboSamplingRate.Text(), "8000  bps");
  // Video Zoom is the caption that addresses ComboLetterBox.
  ApplySettingChoice(state.Combos, "Video Zoom=LetterBox");
  EXPECT_EQ(state.Combos.ComboLetterBox.Text(), "LetterBox");

  // Taken after the accepted choices, so the comparison further down shows that no refused choice
  // changed a combo.
  const SettingsCombos before = state.Combos;
  std::string message = MessageOf([&] { ApplySettingChoice(state.Combos, "Sampling Rate=8000 bps"); });
  EXPECT_EQ(message, "\"Sampling Rate\" has no item \"8000 bps\"; valid items: \"8000  bps\", \"16000 bps\"");
  message = MessageOf([&] { ApplySettingChoice(state.Combos, "Audio Bitrates=7400 bps"); });
  EXPECT_NE(message.find("unknown settings combo \"Audio Bitrates\""), std::string::npos) << message;
  EXPECT_NE(message.find("\"Video Framerate\""), std::string::npos) << message;
  message = MessageOf([&] { ApplySettingChoice(state.Combos, "Audio Bitrate"); });
  EXPECT_NE(message.find("COMBO=ITEM"), std::string::npos) << message;
  // The blank before the equals sign isn't trimmed, so the name looked up here ends in a blank and
  // is unknown.
  message = MessageOf([&] { ApplySettingChoice(state.Combos, "Audio Bitrate =7400 bps"); });
  EXPECT_NE(message.find("unknown settings combo"), std::string::npos) << message;
  EXPECT_EQ(state.Combos, before);

  // An audio format leaves the video combos empty, so Video Codec is a known name that has nothing
  // to choose from.
  ProfileState audio = ProfileStateFor(FindProfileFormat("MP3 - Mpeg Layer3 Audio (*.mp3)"));
  message = MessageOf([&] { ApplySettingChoice(audio.Combos, "Video Codec=MPEG4"); });
  EXPECT_NE(message.find("no items"), std::string::npos) << message;
}

TEST(JobSettings, StateOfANamedFormatNamesItInTheFormatList) {
  for (const char* name : {"Zune Mpeg4 Video (*.mp4)", "WMV - Windows Media Video (*.wmv)"}) {
    const TheAVCodec& entry = FindProfileFormat(name);
    const ProfileState state = ProfileStateFor(entry);
    EXPECT_EQ(state.ComboOutputFormat.Text(), name);
    EXPECT_EQ(state.LastFormatIndex, state.ComboOutputFormat.ItemIndex());
    EXPECT_EQ(state.CurrentOutputType, std::string(entry.OutputType));
    // The record is built once through the selected list line and once straight from the catalogue
    // entry; both ways must agree field by field.
    TOutputOptions via_list;
    InitOutputOptions(via_list);
    BuildJobOutputOptions(state, via_list);
    const auto a = OutputFields(via_list);
    const auto b = OutputFields(BuildOutputOptionsFor(entry, state));
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, b[i].value) << name << " " << a[i].name;
    // Two untouched default records would also agree, so the builder must have changed something.
    EXPECT_FALSE(ChangedOutputFields(via_list).empty());
  }
  EXPECT_EQ(ProfileStateFor(FindProfileFormat("Zune Mpeg4 Video (*.mp4)")).ComboOutputFormat.Count(), 33);
}

TEST(JobSettings, ChoicesFeedTheBuilder) {
  const TheAVCodec& entry = FindProfileFormat("AVI - Audio Video Interleave (*.avi)");
  ProfileState state = ProfileStateFor(entry);
  EXPECT_EQ(state.CurrentOutputType, "AVI");
  ApplySettingChoice(state.Combos, "Audio Codec=mp3");
  ApplySettingChoice(state.Combos, "Video Size=640 x 480");
  // The builder turns item texts into option values: mp3 becomes libmp3lame, and 640 x 480 loses
  // its blanks.
  const TOutputOptions o = BuildOutputOptionsFor(entry, state);
  EXPECT_EQ(o.AudioCodec, "libmp3lame");
  EXPECT_EQ(o.FrameSize, "640x480");
}

TEST(OutputFieldListing, OnlyFieldsThatDifferFromTheDefaultsInRecordOrder) {
  TOutputOptions o;
  InitOutputOptions(o);
  EXPECT_TRUE(ChangedOutputFields(o).empty());
  EXPECT_EQ(OutputFields(o).size(), 58u);

  o.FileName = "out.mp4";
  o.MuxDelay = 0.5f;
  o.AudioSyncMethod = 1;
  o.DisableVideo = true;
  std::strcpy(o.Title, "A title");
  // The rest of the array is zero after InitOutputOptions, so one character makes a complete text.
  o.Genre[0] = 'x';
  o.TargetDefaultNorm = 2;
  const auto changed = ChangedOutputFields(o);
  // The loop below indexes expected by this count, so a wrong count has to stop the test.
  ASSERT_EQ(changed.size(), 7u);
  const std::pair<const char*, const char*> expected[] = {
      {"FileName", "out.mp4"}, {"MuxDelay", "0.5"}, {"AudioSyncMethod", "1"},  {"DisableVideo", "true"},
      {"Title", "A title"},    {"Genre", "x"},      {"TargetDefaultNorm", "2"}};
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_EQ(changed[i].name, expected[i].first);
    EXPECT_EQ(changed[i].value, expected[i].second);
  }
  EXPECT_EQ(changed[1].kind, OutputField::Kind::Real);
  EXPECT_EQ(changed[3].kind, OutputField::Kind::Boolean);
  EXPECT_EQ(changed[4].kind, OutputField::Kind::Text);
}

TEST(OutputFieldListing, FixedTextStopsAtItsEnd) {
  TOutputOptions o;
  InitOutputOptions(o);
  std::memset(o.Genre, 'g', sizeof o.Genre);  // no terminating zero inside the array
  const auto changed = ChangedOutputFields(o);
  ASSERT_EQ(changed.size(), 1u);
  // The length comes from the array size, 32 characters; looking on for a zero would read past the
  // array.
  EXPECT_EQ(changed[0].value, std::string(32, 'g'));
}

}  // namespace
}  // namespace tessivane::profiles
