// tessivane-cli formats and options, run as real processes; their JSON is parsed and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"

namespace {

using CliResult = tessivane::testing::ShellRun;
using tessivane::testing::ShellQuote;

// Runs tessivane-cli with `args`; stdout is captured, stderr too when `with_stderr`.
CliResult RunCli(const std::vector<std::string>& args, bool with_stderr = false) {
  // Format names such as "iPhone (*.mp4)" hold spaces, parentheses and an asterisk, so every
  // argument is quoted to reach the program as one word, unexpanded by the shell.
  std::string command = ShellQuote(TESSIVANE_CLI_PATH);
  for (const auto& a : args) command += " " + ShellQuote(a);
  // With stderr dropped, a stray diagnostic can't get mixed into the JSON; tests that look for
  // error messages ask for the merged stream instead.
  command += with_stderr ? " 2>&1" : " 2>/dev/null";
  return tessivane::testing::RunShell(command);
}

// A small JSON reader, enough for the commands' output.
struct Json {
  // Only the fields that belong to `kind` are filled and the rest keep their defaults, so `text`
  // of an array or a bool is empty.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  std::string text;  // string value, or the number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // A missing key records a non-fatal failure and yields a shared null value, so chained lookups
  // carry on without a crash. Each further lookup on that null adds its own failure. If a key
  // occurs twice, the first one wins.
  const Json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return v;
    static const Json missing;
    ADD_FAILURE() << "no member " << key;
    return missing;
  }
  // Unlike operator[], this records no failure, so it suits keys that may rightly be absent.
  bool Has(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }
};

// Recursive descent over one shared index: Value picks a branch from the first character and calls
// itself for nested items. A false return passes straight up, and the output may then be partly
// filled.
class JsonParser {
 public:
  // The text is held by reference and must outlive the parser; ParseJson keeps to this by parsing
  // within a single expression.
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool Parse(Json& out) {
    if (!Value(out)) return false;
    Skip();
    // Anything but whitespace after the top-level value is an error, so "[] x" fails.
    return i_ == s_.size();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Leading whitespace is consumed even when `c` does not follow; `c` itself is consumed only on a
  // match.
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  // A mismatch leaves the index where it was, so Value can try one word after another.
  bool Literal(const char* word) {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  // Appends to `out`, so callers pass an empty string. The loop stops at the closing quote or at
  // the end of the text, and in the second case the last Eat returns false.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        const char e = s_[i_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          case 'u':
            if (i_ + 4 > s_.size()) return false;
            c = static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16));
            i_ += 4;
            break;
          // An escaped quote, backslash or slash stands for itself.
          default:
            c = e;
        }
      }
      out += c;
    }
    return Eat('"');
  }
  bool Value(Json& v) {
    Skip();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v.kind = Json::kObject;
      ++i_;
      // The empty object is settled before the loop, because the loop demands a key after the
      // brace and after each comma; a trailing comma therefore fails.
      if (Eat('}')) return true;
      do {
        std::string key;
        Json member;
        if (!String(key) || !Eat(':') || !Value(member)) return false;
        v.members.emplace_back(std::move(key), std::move(member));
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      v.kind = Json::kArray;
      ++i_;
      if (Eat(']')) return true;
      do {
        Json item;
        if (!Value(item)) return false;
        v.items.push_back(std::move(item));
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') return v.kind = Json::kString, String(v.text);
    if (Literal("true")) return v.kind = Json::kBool, v.boolean = true, true;
    if (Literal("false")) return v.kind = Json::kBool, v.boolean = false, true;
    if (Literal("null")) return v.kind = Json::kNull, true;
    // Numbers are kept as written, not converted, so tests compare exact text such as "1200000".
    // The characters are collected without checking their order.
    const std::size_t start = i_;
    while (i_ < s_.size() &&
           (std::isdigit(static_cast<unsigned char>(s_[i_])) || std::string("+-.eE").find(s_[i_]) != std::string::npos))
      ++i_;
    // Nothing was collected, so the character starts no known value.
    if (i_ == start) return false;
    v.kind = Json::kNumber;
    v.text = s_.substr(start, i_ - start);
    return true;
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

// A parse error fails the test but does not stop it; the caller gets whatever was read up to that
// point.
Json ParseJson(const std::string& text) {
  Json v;
  EXPECT_TRUE(JsonParser(text).Parse(v)) << text;
  return v;
}

TEST(FormatsCommand, ListsTheOfferedFormatsInListOrder) {
  const CliResult r = RunCli({"formats", "--json"});
  ASSERT_EQ(r.status, 0);
  Json list = ParseJson(r.out);
  ASSERT_EQ(list.kind, Json::kArray);
  // The presets follow the catalogue's formats (PresetsCommandTest reads them); the formats are
  // the leading items, and nothing after the first preset is a format.
  const auto first_preset = std::find_if(list.items.begin(), list.items.end(), [](const Json& item) { return item.Has("preset"); });
  for (auto it = first_preset; it != list.items.end(); ++it) EXPECT_TRUE(it->Has("preset")) << (*it)["name"].text;
  list.items.erase(first_preset, list.items.end());
  // Fatal, because the checks below index up to item 26.
  ASSERT_EQ(list.items.size(), 27u);
  EXPECT_EQ(list.items[0]["name"].text, "iPhone (*.mp4)");
  EXPECT_EQ(list.items[0]["output_type"].text, "MP4");
  EXPECT_EQ(list.items[15]["name"].text, "3GP - Mobile Video Format (*.3gp)");
  EXPECT_EQ(list.items[15]["output_type"].text, "3GP");
  EXPECT_EQ(list.items[26]["name"].text, "WAV - Waveform Audio (*.wav)");
  EXPECT_EQ(list.items[26]["output_type"].text, "WAV");
  for (const auto& item : list.items) {
    EXPECT_TRUE(item["offered"].boolean) << item["name"].text;
    EXPECT_EQ(item["name"].text.find("----"), std::string::npos);
  }

  const CliResult text = RunCli({"formats"});
  ASSERT_EQ(text.status, 0);
  // The plain listing prints one line per format and, unlike the JSON, no presets, hence 27 again.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 27);
}

TEST(FormatsCommand, AllListsEveryEntryWithAProfile) {
  const CliResult r = RunCli({"formats", "--all", "--json"});
  ASSERT_EQ(r.status, 0);
  const Json list = ParseJson(r.out);
  ASSERT_EQ(list.items.size(), 62u);
  // The pointers refer into `list.items`, which stays valid because `list` is const and outlives
  // the map.
  std::map<std::string, const Json*> by_name;
  int offered = 0;
  for (const auto& item : list.items) {
    by_name[item["name"].text] = &item;
    offered += item["offered"].boolean;
  }
  EXPECT_EQ(offered, 27);
  // Fatal, because operator[] on the map would insert a null pointer for an absent name, and the
  // next line dereferences it.
  ASSERT_TRUE(by_name.count("BlackBerry AMR Audio"));
  EXPECT_EQ((*by_name["BlackBerry AMR Audio"])["output_type"].text, "AMR");
  EXPECT_FALSE((*by_name["BlackBerry AMR Audio"])["offered"].boolean);
  EXPECT_EQ((*by_name["Video CD (*.mpg)"])["output_type"].text, "MPG");
  EXPECT_FALSE(by_name.count("iPod Touchx"));
  EXPECT_EQ(RunCli({"formats", "--bogus"}).status, 2);
}

TEST(OptionsCommand, IPhoneDefaultsAndTheirOptions) {
  const CliResult r = RunCli({"options", "-f", "iPhone (*.mp4)", "--json"});
  ASSERT_EQ(r.status, 0);
  const Json doc = ParseJson(r.out);
  EXPECT_EQ(doc["format"].text, "iPhone (*.mp4)");
  EXPECT_EQ(doc["output_type"].text, "MP4");
  const Json& combos = doc["combos"];
  EXPECT_EQ(combos.members.size(), 10u);
  const std::pair<const char*, const char*> selected[] = {{"Video Codec", "MPEG4"},       {"Video Size", "480 x 320"},
                                                          {"Video Bitrate", "1200 Kbps"}, {"Video Framerate", "Auto"},
                                                          {"Audio Codec", "mpeg4aac"},    {"Audio Bitrate", "80 Kbps"},
                                                          {"Sampling Rate", "44100 Hz"},  {"Audio Channels", "Stereo"},
                                                          {"Aspect Ratio", "Original"},   {"Video Zoom", "None"}};
  for (const auto& [caption, item] : selected) EXPECT_EQ(combos[caption]["selected"].text, item) << caption;
  EXPECT_EQ(combos["Video Bitrate"]["items"].items.size(), 5u);
  EXPECT_EQ(combos["Audio Bitrate"]["items"].items.size(), 13u);

  const Json& options = doc["options"];
  const std::pair<const char*, const char*> fields[] = {
      {"VideoCodec", "mpeg4"},   {"AudioCodec", "libfaac"},    {"FrameSize", "480x320"}, {"VideoBitrate", "1200000"},
      {"AudioBitrate", "80000"}, {"AudioSampleRate", "44100"}, {"AudioChannels", "2"}};
  // Ten combos give seven fields: "Auto", "Original" and "None" for frame rate, aspect ratio and
  // zoom add none. The others are translated, for example "1200 Kbps" to 1200000 and "Stereo" to
  // 2.
  EXPECT_EQ(options.members.size(), 7u);
  for (const auto& [field, value] : fields) EXPECT_EQ(options[field].text, value) << field;
  // `text` drops the quotes, so only `kind` tells the number 1200000 from the string "1200000".
  EXPECT_EQ(options["VideoBitrate"].kind, Json::kNumber);
  EXPECT_EQ(options["VideoCodec"].kind, Json::kString);
}

TEST(OptionsCommand, SetChoicesReachTheOptions) {
  const CliResult r = RunCli({"options", "-f", "3GP - Mobile Video Format (*.3gp)", "--set", "Audio Bitrate=12200 bps",
                              "--set", "Audio Codec=mpeg4aac", "--set", "Audio Channels=Stereo", "--json"});
  ASSERT_EQ(r.status, 0);
  const Json doc = ParseJson(r.out);
  EXPECT_EQ(doc["combos"]["Audio Bitrate"]["selected"].text, "12200 bps");
  // The double space is part of the item's text and must match exactly.
  EXPECT_EQ(doc["combos"]["Sampling Rate"]["selected"].text, "8000  bps");
  EXPECT_EQ(doc["options"]["AudioBitrate"].text, "12200");
  // The bitrate choice reaches the job as 12200, yet the job reports libamr_nb with one channel
  // although mpeg4aac and Stereo were set.
  EXPECT_EQ(doc["options"]["AudioCodec"].text, "libamr_nb");
  EXPECT_EQ(doc["options"]["AudioChannels"].text, "1");

  const Json audio = ParseJson(RunCli({"options", "-f", "MP3 - Mpeg Layer3 Audio (*.mp3)", "--json"}).out);
  // An audio format still reports the video combo, but with no items and an empty selection; in
  // the options the codec field is absent, while the video bitrate is present as 0.
  EXPECT_TRUE(audio["combos"]["Video Codec"]["items"].items.empty());
  EXPECT_EQ(audio["combos"]["Video Codec"]["selected"].text, "");
  EXPECT_TRUE(audio["options"]["DisableVideo"].boolean);
  EXPECT_EQ(audio["options"]["VideoBitrate"].text, "0");
  EXPECT_FALSE(audio["options"].Has("VideoCodec"));
}

TEST(OptionsCommand, RefusesWhatHasNoSettings) {
  struct Case {
    std::vector<std::string> args;
    const char* message_part;
  } cases[] = {
      {{"options", "-f", "No Such Format"}, "unknown output format"},
      {{"options", "-f", "              -----------------------------------------"}, "separator"},
      {{"options", "-f", "iphonexxxx"}, "reserved"},
      {{"options", "-f", "iPhone (*.mp4)", "--set", "Video Size=320 x 240"}, "valid items: \"480 x 320\""},
      {{"options", "-f", "iPhone (*.mp4)", "--set", "Frame Size=480 x 320"}, "unknown settings combo"},
      {{"options", "-f", "iPhone (*.mp4)", "--set"}, "needs a value"},
      {{"options"}, "no output format"},
  };
  for (const auto& c : cases) {
    // stderr is merged in, so the message is found whichever stream carries it.
    const CliResult r = RunCli(c.args, true);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_NE(r.out.find(c.message_part), std::string::npos) << r.out;
  }
}

}  // namespace
