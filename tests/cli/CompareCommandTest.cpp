// tessivane-cli compare, run as a real process: outputs made by `tessivane-cli engine` from a
// phone-shaped source, scored against it, and the command's errors.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace {

using tessivane::testing::ShellQuote;
using tessivane::testing::ShellRun;

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the program through the shell. `env` goes in front unquoted so that the shell takes it as
// an assignment for this one command, which means the caller must quote its value; `command` is
// unquoted too, while each argument is quoted. RunShell captures only stdout, so stderr goes to a
// file, which every call overwrites and reads back before returning.
CliRun Cli(const std::string& command, const std::vector<std::string>& args, const std::string& env = "") {
  const std::string err_file = tessivane::testing::TempPath("compare_stderr.txt");
  std::string line = env + " " + ShellQuote(TESSIVANE_CLI_PATH) + " " + command;
  for (const auto& a : args) line += " " + ShellQuote(a);
  line += " 2>" + ShellQuote(err_file);
  const ShellRun r = tessivane::testing::RunShell(line);
  return {r.status, r.out, tessivane::testing::ReadTextFile(err_file)};
}

// The three figures of one measure; -1 marks a figure that was not read.
struct Figures {
  double mean = -1, min = -1, worst = -1;
};
struct Scores {
  bool ok = false;
  Figures ssim, psnr;
  long frames = -1;
};

// The command's JSON object, read by its fixed shape.
Scores ParseScores(const std::string& json) {
  // Anything that departs from the expected keys, their order or their spacing leaves ok false, so
  // the callers assert ok before they look at a figure.
  Scores s;
  const std::string number = "(-?[0-9][0-9.eE+-]*)";
  const auto figures = [&](const char* name, Figures& f) {
    const std::regex re(std::string("\"") + name + "\": \\{\"mean\": " + number + ", \"min\": " + number +
                        ", \"worst_1pct\": " + number + "\\}");
    std::smatch m;
    if (!std::regex_search(json, m, re)) return false;
    f = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
    return true;
  };
  std::smatch m;
  // The pattern is anchored to the end of the text: the frame count has to be the last member,
  // with nothing but the closing brace and white space after it.
  const bool frames = std::regex_search(json, m, std::regex("\"frames\": ([0-9]+)\\s*\\}\\s*$"));
  if (frames) s.frames = std::stol(m[1]);
  // The && stops at the first measure that is not found, so psnr keeps its -1 values when ssim
  // does not match.
  s.ok = figures("ssim", s.ssim) && figures("psnr", s.psnr) && frames;
  return s;
}

// Counts the frames by reading the file back, independently of the compare command. The -1 for an
// unreadable file or one without video can't equal a parsed count, since ParseScores accepts
// digits only, so the comparison fails.
long DecodedVideoFrames(const std::string& path) {
  const auto facts = tessivane::testing::ReadBack(path);
  return facts.ok && facts.Video() ? static_cast<long>(facts.Video()->frames_or_samples) : -1;
}

// Each test starts with the same phone clip in source_, and Output() encodes whatever source_
// names at that moment.
class CompareCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
  void SetUp() override { source_ = tessivane::testing::FieldFixturePath("phone_h264_90k.mp4"); }
  // Encodes source_ as MPEG-4 video without sound, with the extra options placed before the output
  // path. A failed run is recorded as a test failure, but the path is still returned, so the test
  // goes on to its own checks.
  std::string Output(const std::string& name, const std::vector<std::string>& options) {
    const std::string path = tessivane::testing::TempPath(name);
    std::vector<std::string> args = {"-i", source_, "-vcodec", "mpeg4", "-an"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    const CliRun r = Cli("engine", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }
  std::string source_;
};

// Fixes the top of the scale by comparing a file with itself (SSIM 1, PSNR 100), then checks that
// 3,000,000 and 20,000 bits per second land below it in the right order and clearly apart.
TEST_F(CompareCommand, JsonScoresTheSourceItselfAsIdenticalAndALowBitRateBelowAHighOne) {
  const CliRun same = Cli("compare", {"--json", source_, source_});
  ASSERT_EQ(same.status, 0) << same.err;
  // Nothing but the document on stdout; no progress lines when stderr is no terminal.
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(same.out.front(), '{') << same.out;
  const Scores s = ParseScores(same.out);
  ASSERT_TRUE(s.ok) << same.out;
  EXPECT_EQ(s.frames, DecodedVideoFrames(source_));
  EXPECT_EQ(s.ssim.mean, 1.0);
  EXPECT_EQ(s.ssim.min, 1.0);
  EXPECT_EQ(s.ssim.worst, 1.0);
  // Infinite PSNR is written as 100 dB.
  EXPECT_EQ(s.psnr.mean, 100.0);
  EXPECT_EQ(s.psnr.min, 100.0);

  const std::string high = Output("cli_high.mp4", {"-b", "3000000"});
  const std::string low = Output("cli_low.mp4", {"-b", "20000"});
  // The option comes last here and first in the next call, so both positions are covered.
  const CliRun h = Cli("compare", {high, source_, "--json"});
  const CliRun l = Cli("compare", {"--json", low, source_});
  ASSERT_EQ(h.status, 0) << h.err;
  ASSERT_EQ(l.status, 0) << l.err;
  const Scores hs = ParseScores(h.out), ls = ParseScores(l.out);
  ASSERT_TRUE(hs.ok && ls.ok) << h.out << l.out;
  EXPECT_EQ(hs.frames, DecodedVideoFrames(high));
  EXPECT_EQ(ls.frames, DecodedVideoFrames(low));
  EXPECT_GT(hs.ssim.mean, 0.97);
  EXPECT_LT(hs.ssim.mean, 1.0);
  EXPECT_GT(hs.ssim.mean, ls.ssim.mean + 0.02);
  EXPECT_GT(hs.psnr.mean, ls.psnr.mean + 3);
  EXPECT_LT(hs.psnr.mean, 100.0);
  // For both outputs and both measures, the worst 1 % figure must lie between the minimum and the
  // mean.
  for (const Scores* x : {&hs, &ls})
    for (const Figures* f : {&x->ssim, &x->psnr}) {
      EXPECT_LE(f->min, f->worst);
      EXPECT_LE(f->worst, f->mean);
    }
}

TEST_F(CompareCommand, TextNamesTheFiguresAndTheFit) {
  // A picture of 180 rows with bands of 30 above and below makes an output of 240 rows. The fit
  // must therefore name the area 320x180+0+30, not the whole 320x240 frame.
  const std::string padded =
      Output("cli_letterbox.mp4", {"-r", "15", "-s", "320x180", "-padtop", "30", "-padbottom", "30", "-b", "3000000"});
  const CliRun r = Cli("compare", {padded, source_});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count is that of the output, which -r 15 gives its own frame rate.
  EXPECT_NE(r.out.find("Frames: " + std::to_string(DecodedVideoFrames(padded)) + "\n"), std::string::npos) << r.out;
  std::smatch m;
  // The leading "0" in the pattern means that a rounded 1.000000 would not match: this lossy,
  // scaled output has to score below identity.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("SSIM:   mean (0\\.[0-9]{6})  min (0\\.[0-9]{6})"))) << r.out;
  EXPECT_GT(std::stod(m[1]), 0.95) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("PSNR:   mean [0-9]+\\.[0-9]{3} dB  min"))) << r.out;
  EXPECT_NE(r.out.find("Fit:    source 320x240+0+0 onto the output's area 320x180+0+30\n"), std::string::npos) << r.out;
}

// Files that can't be read or have no video give status 1, a wrong command line status 2. The
// words are searched for anywhere in stderr, so a case may hold just part of the message. In every
// case stdout must stay empty.
TEST_F(CompareCommand, WrongArgumentsAndFilesFailWithAReason) {
  const std::string missing = tessivane::testing::TempPath("missing.mp4");
  const std::string audio = tessivane::testing::FixturePath("aac.m4a");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string words;
  } cases[] = {
      {{missing, source_}, 1, "tessivane-cli compare: the output cannot be read: " + missing + ": no such file or directory\n"},
      {{source_, missing}, 1, "tessivane-cli compare: the source cannot be read: " + missing},
      {{source_, audio}, 1, "tessivane-cli compare: the source has no video stream: " + audio + "\n"},
      {{audio, source_}, 1, "tessivane-cli compare: the output has no video stream"},
      {{source_}, 2, "tessivane-cli compare: an output and its source are needed\n\nUsage: tessivane-cli compare"},
      {{source_, source_, source_}, 2, "only an output and its source are taken"},
      {{"--frames", source_, source_}, 2, "tessivane-cli compare: unknown option '--frames'"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli("compare", c.args);
    EXPECT_EQ(r.status, c.status) << c.words;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.words;
  }
  // Help that was asked for is a success and goes to stdout, unlike the usage text after a wrong
  // command line, which goes to stderr.
  const CliRun help = Cli("compare", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tessivane-cli compare [--json] OUTPUT SOURCE"), std::string::npos) << help.out;
  const CliRun commands = Cli("--help", {});
  EXPECT_TRUE(std::regex_search(commands.out, std::regex("\n  compare +SSIM and PSNR"))) << commands.out;
}

// Phones and cameras store a turned picture with a display matrix; the engine turns it upright,
// so the output is compared with the source as the source is shown (a quarter turn swaps the
// sides), not with its stored picture.
TEST_F(CompareCommand, ATurnedSourceIsComparedAsItIsShown) {
  struct Case {
    const char* source;
    const char* fit;  // the text's fit line
  };
  for (const Case& c : {Case{"phone_portrait.mp4", "source 180x320+0+0 onto the output's area 180x320+0+0"},
                        Case{"camera_720p.mov", "source 1280x720+0+0 onto the output's area 1280x720+0+0"}}) {
    SCOPED_TRACE(c.source);
    // Replaces the clip from SetUp() before Output() is called, so the encode and the comparison
    // both use this case's source.
    source_ = tessivane::testing::FieldFixturePath(c.source);
    const std::string upright = Output(std::string("cli_upright_") + c.source + ".mp4", {"-b", "4000000"});
    const CliRun r = Cli("compare", {upright, source_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("SSIM:   mean (0\\.[0-9]{6})"))) << r.out;
    // A high score needs both pictures the same way up; equal sizes in the fit line alone would
    // not show a half turn.
    EXPECT_GT(std::stod(m[1]), 0.95) << r.out;
    EXPECT_NE(r.out.find(std::string("Fit:    ") + c.fit + "\n"), std::string::npos) << r.out;
  }
}

// On a terminal (script(1) gives the command one) a bar is drawn on stderr and cleared before
// the figures are printed.
TEST_F(CompareCommand, ATerminalShowsAProgressBar) {
  if (tessivane::testing::RunShell("command -v script >/dev/null").status != 0) GTEST_SKIP() << "no script(1)";
  // This is a complete shell line with its own quoting. It is quoted once more below, because
  // script takes it as a single argument and hands it to a shell.
  const std::string command = ShellQuote(TESSIVANE_CLI_PATH) + " compare " + ShellQuote(source_) + " " + ShellQuote(source_);
  // -e passes on the command's exit status and -q drops script's own messages. The terminal joins
  // stderr and stdout into one stream, so the bar and the figures can be compared by position.
  const ShellRun r = tessivane::testing::RunShell("script -qec " + ShellQuote(command) + " /dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto bar = r.out.find("comparing [");
  // The clearing sequence is five characters long (carriage return, escape, "[2K"), so the last
  // one must start exactly five before this position, with nothing in between.
  const auto figures = r.out.find("Frames: ");
  ASSERT_NE(bar, std::string::npos) << r.out;
  ASSERT_NE(figures, std::string::npos) << r.out;
  EXPECT_LT(bar, figures);
  // The line is cleared before the figures.
  EXPECT_EQ(r.out.rfind("\r\x1b[2K", figures), figures - 5) << r.out;
}

// libavfilter is optional: a folder whose filter library lacks an entry point leaves the program
// working, and only compare refuses, naming the library.
TEST_F(CompareCommand, WithoutAUsableFilterLibraryOnlyCompareRefuses) {
  // The value is quoted here because Cli() puts the assignment into the shell line as it stands.
  const std::string env = "TESSIVANE_LIBRARY_DIR=" + ShellQuote(TESSIVANE_FAKE_FILTER_DIR);
  // Probing reads the source with the same folder set, which shows that the other libraries still
  // load and work.
  const CliRun probe = Cli("probe", {source_}, env);
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("320x240"), std::string::npos) << probe.out;
  const CliRun version = Cli("version", {}, env);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("\nlibavfilter not loaded (compare is unavailable)\n"), std::string::npos) << version.out;
  // Without the variable the filter library loads, so the "not loaded" line above comes from the
  // folder and not from the machine.
  EXPECT_NE(Cli("version", {}).out.find("\nlibavfilter 8."), std::string::npos);
  const CliRun r = Cli("compare", {source_, source_}, env);
  // Status 2, as for a wrong command line, keeps this apart from the status 1 of files that can't
  // be compared.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("tessivane-cli compare: comparing needs libavfilter (libavfilter.so.8), which could not be "
                       "loaded: Load function "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
