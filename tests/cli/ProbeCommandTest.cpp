// tessivane-cli probe, run as a real process on generated media.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

using tessivane::testing::FixturePath;

using ProbeRun = tessivane::testing::ShellRun;
using tessivane::testing::ShellQuote;

// `env` is prefixed to the command line (VAR=value ...); stderr goes to `err` when given.
ProbeRun Probe(const std::vector<std::string>& args, const std::string& env = "", std::string* err = nullptr) {
  // The shell truncates this one file on each run, so its text has to be read before the next
  // Probe call replaces it.
  const std::string err_file = tessivane::testing::TempPath("probe_stderr.txt");
  // `env` goes in unquoted so that the shell takes VAR=value as an assignment for this one
  // command; a caller must therefore quote the value itself. An empty `env` leaves just a leading
  // space.
  std::string command = env + " " + ShellQuote(TESSIVANE_CLI_PATH) + " probe";
  for (const auto& a : args) command += " " + ShellQuote(a);
  command += " 2>" + ShellQuote(err_file);
  const ProbeRun r = tessivane::testing::RunShell(command);
  if (err) *err = tessivane::testing::ReadTextFile(err_file);
  return r;
}

// The probe's JSON: an array of flat objects whose values are strings or booleans.
using Object = std::map<std::string, std::string>;  // booleans as "true" / "false"

// A small recursive-descent reader, strict on purpose: each method consumes its own piece from i_
// onwards and returns false at the first mismatch, with no way back. It keeps a reference to the
// text, so the string must outlive the Reader. On failure `out` may already hold the objects read
// so far.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool Array(std::vector<Object>& out) {
    if (!Eat('[')) return false;
    // An empty array is accepted only here. After a comma ObjectValue demands a '{', so "[{...},]"
    // is refused.
    if (Eat(']')) return End();
    do {
      Object o;
      if (!ObjectValue(o)) return false;
      out.push_back(o);
    } while (Eat(','));
    // End allows trailing white space, such as a final newline, but no second document or stray
    // output after the array.
    return Eat(']') && End();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool End() {
    Skip();
    return i_ == s_.size();
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      // Raw control characters and bytes above 0x7F pass through unchanged, so this reader does
      // not judge whether the text is valid UTF-8.
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        const char e = s_[i_++];
        if (e == 'n')
          c = '\n';
        else if (e == 'r')
          c = '\r';
        else if (e == 't')
          c = '\t';
        else if (e == 'u') {
          if (i_ + 4 > s_.size()) return false;
          c = static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
        } else
          c = e;
      }
      out += c;
    }
    // The loop stops at a closing quote or at the end of the text; in the second case Eat fails
    // and an unterminated string is refused.
    return Eat('"');
  }
  bool ObjectValue(Object& o) {
    if (!Eat('{')) return false;
    do {
      std::string key, value;
      if (!String(key) || !Eat(':')) return false;
      Skip();
      // i_ never exceeds the size, so compare does not throw; at the end of the text it compares
      // an empty piece and falls through to String, which fails. Eat skips white space by itself,
      // but compare does not, hence the Skip before it.
      if (s_.compare(i_, 4, "true") == 0) {
        value = "true", i_ += 4;
      } else if (s_.compare(i_, 5, "false") == 0) {
        value = "false", i_ += 5;
      } else if (!String(value)) {
        return false;
      }
      // A repeated key would silently overwrite the first value in the map, so it counts as
      // malformed output.
      if (o.count(key)) return false;
      o[key] = value;
    } while (Eat(','));
    return Eat('}');
  }
  const std::string& s_;
  size_t i_ = 0;
};

class ProbeCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

// Covers a video with sound, sound only, a fractional rate, a raw stream without a known duration,
// an unreadable file and a missing one. Cells that do not apply to a readable file hold one space,
// while those of a failed file are empty.
TEST_F(ProbeCommand, JsonHoldsTheRowCellsOfEveryFile) {
  // The quotes in the name must survive both the shell command line and the JSON escaping.
  const std::string missing = tessivane::testing::TempPath("missing \"file\".avi");
  const std::vector<std::string> files = {FixturePath("h264_aac.mp4"),   FixturePath("aac.m4a"),
                                          FixturePath("mpeg4_ntsc.mp4"), FixturePath("raw.h264"),
                                          FixturePath("text.avi"),       missing};
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), files.begin(), files.end());
  const ProbeRun r = Probe(args);
  // Two of the six files cannot be read; that makes the status 1 but must not drop the rows of the
  // others.
  EXPECT_EQ(r.status, 1);
  std::vector<Object> rows;
  ASSERT_TRUE(Reader(r.out).Array(rows)) << r.out;
  // This has to stop the test on a mismatch, since the loop below indexes `expected` and `files`
  // by row.
  ASSERT_EQ(rows.size(), files.size());
  const Object expected[] = {
      {{"file", files[0]},
       {"ok", "true"},
       {"video_size", "320x240"},
       {"frame_rate", "25"},
       {"duration", "00:00:02"},
       {"error", ""}},
      {{"file", files[1]},
       {"ok", "true"},
       {"video_size", " "},
       {"frame_rate", " "},
       {"duration", "00:00:02"},
       {"error", ""}},
      {{"file", files[2]},
       {"ok", "true"},
       {"video_size", "320x240"},
       {"frame_rate", "29.97"},
       {"duration", "00:00:02"},
       {"error", ""}},
      {{"file", files[3]},
       {"ok", "true"},
       {"video_size", "320x240"},
       {"frame_rate", "25"},
       {"duration", "Unknown"},
       {"error", ""}},
      {{"file", files[4]},
       {"ok", "false"},
       {"video_size", ""},
       {"frame_rate", ""},
       {"duration", ""},
       {"error", files[4] + ": Unknown format"}},
      {{"file", missing},
       {"ok", "false"},
       {"video_size", ""},
       {"frame_rate", ""},
       {"duration", ""},
       {"error", missing + ": no such file or directory"}},
  };
  // Whole maps are compared, so an extra or a missing key fails as well as a wrong value. Rows
  // must follow the order of the arguments.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << files[i];
}

TEST_F(ProbeCommand, TextListsTheCellsOrTheError) {
  const std::string good = FixturePath("mpeg4_mp3.avi"), bad = FixturePath("garbage.bin");
  ProbeRun r = Probe({good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, good + "\n  Video Size: 320x240\n  FrameRate:  25\n  Duration:   00:00:02\n");
  r = Probe({good, bad});
  EXPECT_EQ(r.status, 1);
  // Only the layout and the repeated path are pinned; the reason after them is left open.
  EXPECT_NE(r.out.find(bad + "\n  Error: " + bad + ": "), std::string::npos) << r.out;
}

TEST_F(ProbeCommand, EveryFileReadGivesZero) {
  const ProbeRun r = Probe({"--json", FixturePath("pcm_s16le.wav"), FixturePath("h263_amrnb.3gp")});
  EXPECT_EQ(r.status, 0);
  std::vector<Object> rows;
  ASSERT_TRUE(Reader(r.out).Array(rows)) << r.out;
  ASSERT_EQ(rows.size(), 2u);
  // operator[] yields an empty string for a missing key, so an absent cell shows up as a mismatch.
  EXPECT_EQ(rows[1]["video_size"], "176x144");
  EXPECT_EQ(rows[1]["frame_rate"], "15");
}

TEST_F(ProbeCommand, UsageAndHelp) {
  std::string err;
  ProbeRun r = Probe({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: tessivane-cli probe [--json] FILE..."), std::string::npos);
  r = Probe({}, "", &err);
  // Status 2 marks a command that could not be carried out at all, as opposed to 1 for a file that
  // failed.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(err.find("no file given"), std::string::npos) << err;
  r = Probe({"--bogus", FixturePath("aac.m4a")}, "", &err);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos) << err;
  // After "--" a name that looks like an option is a file.
  r = Probe({"--json", "--", "-not-an-option.avi"});
  // Status 1 with a file error, not 2, shows that the name was taken as a file.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("-not-an-option.avi: no such file or directory"), std::string::npos) << r.out;
}

// A Linux file name is any bytes: ones that are no UTF-8 become U+FFFD, so the document stays
// valid JSON, while quotes, tabs and valid UTF-8 come back as they are.
TEST_F(ProbeCommand, JsonStaysValidUtf8ForAnyFileName) {
  const std::string folder = tessivane::testing::TempPath("names");
  // After the valid pair C3 A9 come two bad bytes: E9 opens a longer sequence that FF does not
  // continue, and FF never occurs in UTF-8.
  const std::string name = folder + "/\"q\"\t\xC3\xA9t\xE9\xFF.avi";
  const ProbeRun r = Probe({"--json", name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find('\xFF'), std::string::npos) << "raw bytes that are no UTF-8 in the JSON";
  std::vector<Object> rows;
  ASSERT_TRUE(Reader(r.out).Array(rows)) << r.out;
  ASSERT_EQ(rows.size(), 1u);
  // Each bad byte gets its own U+FFFD (EF BF BD), so two of them stand before ".avi".
  EXPECT_EQ(rows[0]["file"], folder + "/\"q\"\t\xC3\xA9t\xEF\xBF\xBD\xEF\xBF\xBD.avi");
  EXPECT_EQ(rows[0]["ok"], "false");
}

TEST_F(ProbeCommand, LibrariesThatCannotBeBoundGiveTwoAndTheLoaderText) {
  // A library folder whose "libavcodec" is some other library: it loads by full path, and its
  // first entry point is missing.
  std::string other;
  for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
    if (std::filesystem::exists(p)) other = p;
  // Without a substitute library the case cannot be set up, so it is skipped rather than failed.
  if (other.empty()) GTEST_SKIP() << "no libz to stand in for a broken library";
  const std::string folder = tessivane::testing::TempPath("broken-libs");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(other, folder + "/libavcodec.so.59", std::filesystem::copy_options::overwrite_existing);
  std::string err;
  // The folder is quoted here because Probe leaves `env` as it is.
  const ProbeRun r = Probe({FixturePath("aac.m4a")}, "TESSIVANE_LIBRARY_DIR=" + ShellQuote(folder), &err);
  EXPECT_EQ(r.status, 2);
  // The named file is a good one, so the failure comes from binding alone, and standard output
  // must stay empty.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(err.find("Load function avcodec_version@libavcodec.so.59 error: "), std::string::npos) << err;
}

}  // namespace
