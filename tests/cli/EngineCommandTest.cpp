// tessivane-cli engine, run as a real process: a conversion read back, input and output options,
// refused options, usage errors and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;
using tessivane::testing::TempPath;

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

// tessivane-cli engine ARGS with stdout and stderr in files.
class EngineProcess : public tessivane::testing::CliProcess {
 public:
  explicit EngineProcess(const std::vector<std::string>& args) : EngineProcess(args, NextBase()) {}
  void Interrupt() { Signal(SIGINT); }
  std::string Stdout() const { return Out(); }
  std::string Stderr() const { return Err(); }

 private:
  EngineProcess(const std::vector<std::string>& args, const std::string& base)
      : CliProcess(WithCommand(args), base + ".out", base + ".err") {}
  static std::string NextBase() {
    static int counter = 0;
    return TempPath("engine_cli_" + std::to_string(++counter));
  }
  static std::vector<std::string> WithCommand(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"engine"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

// MPEG-4 160x120 at 25 fps plus MP2 audio, `seconds` long.
std::string Clip(int seconds) {
  tessivane::testing::RequireLibraries();
  tessivane::testing::MediaSpec spec;
  spec.path = TempPath("engine_cli_clip_" + std::to_string(seconds) + ".avi");
  if (std::filesystem::exists(spec.path)) return spec.path;
  spec.video_codec = "mpeg4";
  spec.width = 160;
  spec.height = 120;
  spec.audio_codec = "mp2";
  spec.sample_rate = 22050;
  spec.channels = 1;
  spec.duration_s = seconds;
  const std::string error = tessivane::testing::MakeMedia(spec);
  EXPECT_EQ(error, "");
  return spec.path;
}

TEST(EngineCommandTest, ConvertsWithOutputOptionsAndTheResultReadsBack) {
  const std::string out = TempPath("engine_cli_out.avi");
  EngineProcess p({"-i", Clip(1), "-vcodec", "mpeg4", "-s", "128x96", "-acodec", "mp2", "-ar", "44100", out});
  ASSERT_EQ(p.Wait(), 0) << p.Stderr();
  const MediaFacts facts = ReadBack(out);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Video()->codec, "mpeg4");
  EXPECT_EQ(facts.Video()->width, 128);
  EXPECT_EQ(facts.Video()->height, 96);
  EXPECT_EQ(facts.Video()->frames_or_samples, 25);
  EXPECT_EQ(facts.Video()->decode_errors, 0);
  ASSERT_NE(facts.Audio(), nullptr);
  EXPECT_EQ(facts.Audio()->codec, "mp2");
  EXPECT_EQ(facts.Audio()->sample_rate, 44100);
  EXPECT_NE(p.Stderr().find("frame="), std::string::npos);  // the progress reports
}

TEST(EngineCommandTest, ValuelessOptionsTakeNoValue) {
  const std::string out = TempPath("engine_cli_video_only.avi");
  EngineProcess p({"-i", Clip(1), "-an", "-vcodec", "mpeg4", out});
  ASSERT_EQ(p.Wait(), 0) << p.Stderr();
  const MediaFacts facts = ReadBack(out);
  ASSERT_TRUE(facts.ok) << facts.error;
  EXPECT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Audio(), nullptr);
}

// "-v" holds for the whole run, not only while the files are opened: the summary line that a run
// logs at its end appears only with a verbosity of 0 or more.
TEST(EngineCommandTest, VerbosityHoldsForTheRun) {
  const std::string clip = Clip(1);
  const struct {
    std::vector<std::string> verbosity;
    bool summary;
  } cases[] = {{{}, true}, {{"-v", "-1"}, false}, {{"-v", "0"}, true}};
  for (const auto& k : cases) {
    std::vector<std::string> args = k.verbosity;
    for (const std::string& a : {std::string("-i"), clip, std::string("-an"), TempPath("engine_cli_verbosity.avi")})
      args.push_back(a);
    EngineProcess p(args);
    ASSERT_EQ(p.Wait(), 0) << p.Stderr();
    bool summary = false;
    std::istringstream lines(p.Stderr());
    for (std::string l; std::getline(lines, l);) summary = summary || l.rfind("video:", 0) == 0;
    EXPECT_EQ(summary, k.summary) << (k.verbosity.empty() ? "default" : k.verbosity[1]) << "\n" << p.Stderr();
  }
}

TEST(EngineCommandTest, FailuresExitOneWithTheirExactMessage) {
  const std::string clip = Clip(1);
  const std::string out = TempPath("engine_cli_refused.avi");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-i", clip, "-threads", "2", out}, "TODO: option - threads"},
      {{"-i", clip, "-vtag", "XVIDX", out}, "video tag parameter must be 4 chars"},
      // Options before -i act on the input.
      {{"-f", "nonesuch", "-i", clip, out}, "Unknown input or output format: nonesuch"},
      {{"-i", TempPath("engine_cli_missing.avi"), out},
       TempPath("engine_cli_missing.avi") + ": no such file or directory"},
  };
  for (const auto& k : cases) {
    EngineProcess p(k.args);
    EXPECT_EQ(p.Wait(), 1) << k.line;
    EXPECT_TRUE(HasLine(p.Stderr(), k.line)) << p.Stderr();
  }
}

TEST(EngineCommandTest, UsageErrorsAndHelp) {
  EngineProcess help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Stdout().find("Usage: tessivane-cli engine"), std::string::npos);
  const std::string out = TempPath("engine_cli_usage.avi");
  // A line break inside a value or an "=" inside a name would smuggle in a further option.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"-i", Clip(1)},
                                               {"out.avi"},
                                               {"-i", Clip(1), "-title", "a\nvn", out},
                                               {"-i", Clip(1), "-vn=1", "x", out}}) {
    EngineProcess p(args);
    EXPECT_EQ(p.Wait(), 2);
    EXPECT_NE(p.Stderr().find("Usage: tessivane-cli engine"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Ctrl-C stops the run the normal way: the trailer is written and the file is valid.
TEST(EngineCommandTest, InterruptStopsWithStatus130AndAValidFile) {
  const std::string out = TempPath("engine_cli_interrupted.avi");
  // Rate emulation reads the 10 s input in real time, so the run is still going when the first
  // progress report arrives.
  EngineProcess p({"-re", "-i", Clip(10), "-vcodec", "mpeg4", "-acodec", "mp2", out});
  ASSERT_TRUE(p.WaitForStderr("frame=")) << p.Stderr();
  p.Interrupt();
  EXPECT_EQ(p.Wait(), 130) << p.Stderr();
  const MediaFacts facts = ReadBack(out);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_GT(facts.Video()->frames_or_samples, 0);
  EXPECT_LT(facts.Video()->frames_or_samples, 250);
  EXPECT_EQ(facts.Video()->decode_errors, 0);
}

}  // namespace
