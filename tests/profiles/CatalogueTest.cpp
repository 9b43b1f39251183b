// The format catalogue, the edition's format list and the add-files filter text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "profiles/InputFiles.h"
#include "profiles/Profiles.h"

namespace tessivane::profiles {
namespace {

// A part is closed at each separator and once more at the end of the text, so "a|b" gives two
// parts, "a|b|" gives three with the last one empty, and empty text gives one empty part. The
// parts are copies and do not depend on the text staying alive.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The index runs one past the last character so that the final part is closed too; testing for
  // the end first keeps text[i] from being read there.
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == sep) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// Ties three things together: an entry's ProfileIndex is its position in the array, no display
// name occurs twice, and a lookup by name returns the address of the array's own element. Moving
// or inserting an entry therefore means renumbering those after it.
TEST(Catalogue, EntriesAreNumberedByPositionAndUnique) {
  std::set<std::string_view> names;
  for (int i = 0; i < kCatalogueSize; ++i) {
    EXPECT_EQ(FormatCatalogue[i].ProfileIndex, i);
    EXPECT_TRUE(names.insert(FormatCatalogue[i].DisplayName).second) << FormatCatalogue[i].DisplayName;
    EXPECT_EQ(FindCatalogueEntry(FormatCatalogue[i].DisplayName), &FormatCatalogue[i]);
  }
  EXPECT_EQ(FormatCatalogue[18].DisplayName, "iPhone (*.mp4)");
  EXPECT_EQ(FormatCatalogue[70].DisplayName, "BlackBerry AMR Audio");
}

// Checked in both directions: the listed slots are reserved and have no module name, and an entry
// outside the list must have one. A reserved slot still carries the output type MP4 but is never
// offered.
TEST(Catalogue, ReservedSlotsAndModules) {
  const std::set<int> reserved = {2, 16, 17, 21, 47, 48, 52, 57, 62};
  for (const auto& entry : FormatCatalogue) {
    const bool is_reserved = reserved.count(entry.ProfileIndex) > 0;
    EXPECT_EQ(IsReservedEntry(entry), is_reserved) << entry.DisplayName;
    EXPECT_EQ(ProfileModuleName(entry).empty(), is_reserved) << entry.DisplayName;
    if (is_reserved) {
      EXPECT_EQ(entry.OutputType, "MP4");
      EXPECT_FALSE(IsOfferedEntry(entry));
    }
  }
  // Several positions may share one module, as 0 and 1 or 44 and 45 do, so a module name does not
  // identify an entry.
  const std::pair<int, std::string_view> modules[] = {
      {0, "GP3"},     {1, "GP3"},  {5, "AppleiPod"},  {9, "AppleTVh264"}, {12, "AppleTV"}, {15, "AppleiPodTOUCH"},
      {20, "iPhone"}, {25, "AVI"}, {30, "ReaLMedia"}, {33, "SWF"},        {35, "VCD"},     {44, "WAVwma"},
      {45, "WAVwma"}, {46, "MP3"}, {51, "ZUNE"},      {65, "Zen"},        {66, "iRiver"},  {69, "BlackBerry"}};
  for (const auto& [index, module] : modules) EXPECT_EQ(ProfileModuleName(FormatCatalogue[index]), module) << index;
}

TEST(Catalogue, OutputTypeGivesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {{"Video CD (*.mpg)", "MPG"},
                                                       {"MPEG-1 Movie (*.mpg)", "MPG"},
                                                       {"Super Video CD (*.mpg)", "MPG"},
                                                       {"DVD - VOB (*.vob)", "VOB"},
                                                       {"BlackBerry AMR Audio", "AMR"},
                                                       {"3G2 - Mobile Video Format (*.3g2)", "3G2"},
                                                       {"Zune WMV Windows Media Video (*.wmv)", "WMV"}};
  for (const auto& [name, type] : cases) {
    const TheAVCodec* entry = FindCatalogueEntry(name);
    // The assertion ends the test on a failed lookup, before the pointer is read.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->OutputType, type) << name;
  }
}

// Letter case, a leading or trailing blank, a mere prefix and empty text each make the lookup
// return null.
TEST(Catalogue, LookupIsExact) {
  for (const char* text : {"iphone (*.mp4)", "iPhone (*.mp4) ", " iPhone (*.mp4)", "iPhone", ""})
    EXPECT_EQ(FindCatalogueEntry(text), nullptr) << '"' << text << '"';
}

TEST(FormatList, ThirtyTwoLinesWithSeparatorsAndTwentySevenFormats) {
  PickList combo;
  // The list starts with an entry of its own, so filling must replace the contents; appending
  // would give 33 lines.
  combo.Assign({"left over"});
  FillComboOutputFormat(combo);
  ASSERT_EQ(combo.Count(), 32);
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(combo.Text(), "iPhone (*.mp4)");
  // These lines count from 1 while Items() counts from 0, hence the line - 1 below. Five
  // separators and 27 formats make the 32 lines.
  const std::set<int> separator_lines = {4, 8, 12, 19, 28};
  const std::string separator = std::string(14, ' ') + std::string(41, '-');
  int formats = 0;
  for (int line = 1; line <= 32; ++line) {
    const std::string& text = combo.Items()[line - 1];
    if (separator_lines.count(line)) {
      EXPECT_EQ(text, separator) << line;
      EXPECT_EQ(text.size(), 55u);
      EXPECT_TRUE(IsSeparatorText(text));
      EXPECT_EQ(FindCatalogueEntry(text), nullptr);
    } else {
      const TheAVCodec* entry = FindCatalogueEntry(text);
      ASSERT_NE(entry, nullptr) << text;
      EXPECT_TRUE(IsOfferedEntry(*entry));
      EXPECT_FALSE(IsReservedEntry(*entry));
      EXPECT_FALSE(IsSeparatorText(text));
      ++formats;
    }
  }
  EXPECT_EQ(formats, 27);
  // The loop above shows that the listed formats are offered; counting over the whole catalogue
  // catches an offered entry that was left off the list.
  int offered = 0;
  for (const auto& entry : FormatCatalogue) offered += IsOfferedEntry(entry);
  EXPECT_EQ(offered, 27);
  EXPECT_EQ(combo.Items()[19], "3GP - Mobile Video Format (*.3gp)");
  EXPECT_EQ(combo.Items()[31], "WAV - Waveform Audio (*.wav)");
}

// The mark may stand anywhere within the text, but one blank or one hyphen too few is not enough.
TEST(FormatList, SeparatorMarkIsFourteenBlanksAndFourHyphens) {
  EXPECT_TRUE(IsSeparatorText("x              ----x"));
  EXPECT_FALSE(IsSeparatorText("             ----"));
  EXPECT_FALSE(IsSeparatorText("              ---"));
}

TEST(OpenFilter, ExactTextOfTwentyFourEntries) {
  const std::string_view filter = OpenDialogFilter();
  EXPECT_EQ(filter.size(), 1156u);
  ASSERT_EQ(filter.back(), '|');
  // The closing bar is dropped first, as it would otherwise yield a 49th, empty part. Labels then
  // stand at even positions and their patterns right after them: entry n, counted from 0, is at 2n
  // and 2n + 1, so Monkey Audio at 22 and 23 is entry 11.
  const auto parts = Split(filter.substr(0, filter.size() - 1), '|');
  ASSERT_EQ(parts.size(), 48u);
  EXPECT_EQ(parts[0], "All Supported Files");
  EXPECT_EQ(parts[1].substr(0, 16), "*.avi;*.mpeg;*.m");
  // The blank after some semicolons belongs to the exact text, so these searches include it.
  EXPECT_NE(parts[1].find("*.mov; *.qt"), std::string::npos);
  EXPECT_NE(parts[1].find("*.vob; *.dat"), std::string::npos);
  EXPECT_NE(parts[1].find("*.wav; *.au; *.aiff"), std::string::npos);
  EXPECT_EQ(parts[1].find("*.ape"), std::string::npos);
  EXPECT_EQ(parts[22], "Monkey Audio Files (*.ape, *.cue)");
  EXPECT_EQ(parts[23], "*.ape;*.cue");
  EXPECT_EQ(parts[44], "WAV Files (*.wav, *.au, *.aiff)");
  EXPECT_EQ(parts[45], "*.wav; *.au; *.aiff");
  EXPECT_EQ(parts[46], "Windows Media Files(*.wma, *.wmv, *.asf, *.asx)");
  EXPECT_EQ(parts[47], "*.wma;*.wmv;*.asf;*.asx");
}

}  // namespace
}  // namespace tessivane::profiles

namespace tessivane::profiles {
namespace {

TEST(OpenFilter, TheOtherMediaKindsFollowTheTwentyFourEntries) {
  const std::string filter = InputDialogFilter();
  ASSERT_EQ(filter.substr(0, OpenDialogFilter().size()), OpenDialogFilter()) << "the 24 entries come first, unchanged";
  const auto parts = Split(std::string_view(filter).substr(0, filter.size() - 1), '|');
  ASSERT_EQ(parts.size(), 50u);
  EXPECT_EQ(parts[48], "Other Media Files (*.mkv, *.mka, *.webm, *.m4v, *.ts, *.m2ts, *.flac, *.opus, *.oga)");
  EXPECT_EQ(parts[49], "*.mkv;*.mka;*.webm;*.m4v;*.ts;*.m2ts;*.flac;*.opus;*.oga");
  // The folder scan takes "All Supported Files" and these; Monkey Audio stays its own entry only.
  const std::vector<std::string> extensions = SupportedInputExtensions();
  const std::set<std::string> kinds(extensions.begin(), extensions.end());
  // In the filter, .qt, .dat and .aiff follow a semicolon and a blank, so finding them here shows
  // that the blank is not kept in the extension.
  for (const char* kind : {".avi", ".mov", ".qt", ".dat", ".aiff", ".flv", ".ogg", ".mkv", ".mka", ".webm", ".m4v",
                           ".ts", ".m2ts", ".flac", ".opus", ".oga"})
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  EXPECT_EQ(kinds.count(".ape"), 0u);
  EXPECT_EQ(kinds.count(".cue"), 0u);
  // The set drops repeats, so equal sizes mean the list had none.
  EXPECT_EQ(extensions.size(), kinds.size()) << "no kind twice";
}

TEST(InputFolders, AFolderGivesItsFilesOfEveryKindTheEngineReads) {
  namespace fs = std::filesystem;
  // The process number keeps test runs going on at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("tessivane-kinds-" + std::to_string(::getpid()));
  // Files left by an earlier run under the same number would spoil the exact comparison below.
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  // The order matters, since the result is compared as a sequence: the folder's own files by name,
  // then those in "sub". The mixed-case names show that the kind is matched without regard to case
  // while the path keeps its spelling.
  const std::vector<std::string> wanted = {"a.mkv", "b.WEBM", "c.m4v", "d.ts", "e.m2ts", "f.flac", "g.opus",
                                           "h.oga", "i.mka", "j.avi", "sub/k.Ogg", "sub/l.mp4"};
  for (const std::string& name : wanted) std::ofstream(root / name) << "x";
  // None of these may be taken: "o.mkv.part" counts by its last extension only, and .ape and .cue
  // are left out although the dialog filter has an entry for them. They are skipped without a
  // warning.
  for (const char* name : {"notes.txt", "cover.jpg", "m.ape", "sub/n.cue", "o.mkv.part"}) std::ofstream(root / name) << "x";
  std::vector<std::string> warnings;
  const std::vector<std::string> files = CollectInputFiles({root.string()}, warnings);
  std::vector<std::string> expected;
  for (const std::string& name : wanted) expected.push_back((root / name).string());
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(warnings.empty());
  // The checks above are all EXPECT, which lets the test run on after a failure, so the folder is
  // removed in that case too.
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessivane::profiles
