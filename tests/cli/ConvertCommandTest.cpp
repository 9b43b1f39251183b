// tessivane-cli convert, run as a real process: usage errors, batches of real files read back,
// naming, volume, JSON events and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "probe/AVProbe.h"
#include "support/Fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessivane::testing::FixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;
using tessivane::testing::ReadTextFile;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// tessivane-cli convert ARGS with stdout and stderr going to files in `dir`.
class ConvertProcess : public tessivane::testing::CliProcess {
 public:
  ConvertProcess(const std::vector<std::string>& args, const std::string& dir)
      : CliProcess(WithCommand(args), dir + "/stdout", dir + "/stderr") {}

 private:
  static std::vector<std::string> WithCommand(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

// One flat JSON object as the command writes it: string, number and null values.
using JsonObject = std::map<std::string, std::string>;

bool ParseJsonString(const std::string& s, std::size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    if (s[i] == '\\') {
      if (++i >= s.size()) return false;
      const char c = s[i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      if (c == 'u') i += 4;
    } else {
      out += s[i];
    }
  }
  return false;
}

// Parses `line`; returns false when it is not one flat JSON object.
bool ParseJsonLine(const std::string& line, JsonObject& object) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
  };
  skip();
  if (i >= line.size() || line[i++] != '{') return false;
  for (;;) {
    skip();
    std::string key, value;
    if (!ParseJsonString(line, i, key)) return false;
    skip();
    if (i >= line.size() || line[i++] != ':') return false;
    skip();
    if (i < line.size() && line[i] == '"') {
      if (!ParseJsonString(line, i, value)) return false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ') value += line[i++];
      if (value.empty()) return false;
    }
    object[key] = value;
    skip();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') return line.find_first_not_of(' ', i + 1) == std::string::npos;
    return false;
  }
}

// Every stdout line must be one event; returns them in order.
std::vector<JsonObject> ParseEvents(const std::string& out) {
  std::vector<JsonObject> events;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    JsonObject object;
    EXPECT_TRUE(ParseJsonLine(line, object)) << "not a JSON event: " << line;
    EXPECT_TRUE(object.count("event")) << line;
    events.push_back(object);
  }
  return events;
}

// The outcome event of each file (exactly one per file is expected).
std::map<std::string, JsonObject> OutcomesByFile(const std::vector<JsonObject>& events) {
  std::map<std::string, JsonObject> outcomes;
  for (const auto& e : events) {
    const std::string& kind = e.at("event");
    if (kind != "done" && kind != "abort" && kind != "fail") continue;
    EXPECT_EQ(outcomes.count(e.at("file")), 0u) << "two outcomes for " << e.at("file");
    outcomes[e.at("file")] = e;
  }
  return outcomes;
}

class ConvertCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }

  void SetUp() override {
    dir_ = tessivane::testing::TempPath(std::string("convert-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/in");
    fs::create_directories(dir_ + "/out");
  }

  // Copies a standard fixture into the input folder under `name`.
  std::string Input(const std::string& fixture, const std::string& name) {
    const std::string path = dir_ + "/in/" + name;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(FixturePath(fixture), path, fs::copy_options::overwrite_existing);
    return path;
  }

  std::string Out(const std::string& name) const { return dir_ + "/out/" + name; }

  struct Result {
    int status;
    std::string out, err;
  };
  Result Run(const std::vector<std::string>& args) {
    ConvertProcess p(args, dir_);
    const int status = p.Wait();
    return {status, p.Out(), p.Err()};
  }

  std::string dir_;
};

TEST_F(ConvertCommandTest, UsageErrorsExitTwoWithAMessage) {
  const std::string clip = Input("mpeg4_mp3.avi", "clip.avi");
  const std::string out = dir_ + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of what stderr must say
  };
  const std::vector<Case> cases = {
      {{"-f", "Nope (*.xyz)", "-o", out, clip}, "unknown output format"},
      {{"-f", "              -----------------------------------------", "-o", out, clip}, "separator"},
      {{"-f", "iphonexxxx", "-o", out, clip}, "reserved"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--set", "Video Size=999 x 999", clip}, "480 x 320"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--set", "Colour=Red", clip}, "Video Size"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--set", "Video Size", clip}, "COMBO=ITEM"},
      {{"-f", "MP3 - Mpeg Layer3 Audio (*.mp3)", "-o", out, "--set", "Video Size=320 x 240", clip}, "no items"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--volume", "30", clip}, "--volume"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--volume", "220", clip}, "--volume"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--volume", "loud", clip}, "--volume"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--volume=-20", clip}, "--volume"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--aspect", "5:4", clip}, "--aspect"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "-j", "0", clip}, "-j"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--threads", "none", clip}, "--threads"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--pipeline", "yes", clip}, "--pipeline"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--frobnicate", clip}, "unknown option"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--strip-metadata", "--date-from-file", clip}, "contradict"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "--overwrite=yes", clip}, "option --overwrite takes no value"},
      {{"-o", out, clip}, "-f FORMAT"},
      {{"-f", "iPhone (*.mp4)", clip}, "-o DIR"},
      {{"-f", "iPhone (*.mp4)", "-o", out}, "no input files"},
      {{"-f", "iPhone (*.mp4)", "-o", dir_ + "/missing", clip}, "does not exist"},
      {{"-f", "iPhone (*.mp4)", "-o", out, "-j"}, "needs a value"},
      {{"-f", "iPhone (*.mp4)", "-o", out, dir_ + "/out"}, "no input files found"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "] ";
    EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\nstderr: " << r.err;
    EXPECT_EQ(r.out, "") << joined;
  }
  EXPECT_TRUE(fs::is_empty(out)) << "a refused command wrote files";
}

// Files of several containers through one preset at four jobs at once, a folder walked for
// them, names made unique, and files that are no media failing on their own.
TEST_F(ConvertCommandTest, ContainersToIphoneWithFourJobs) {
  const std::string mp4 = Input("h264_aac.mp4", "h264_aac.mp4");
  const std::string avi = Input("mpeg4_mp3.avi", "mpeg4_mp3.avi");
  const std::string wmv = Input("wmv2_wmav2.wmv", "wmv2_wmav2.wmv");
  const std::string mpg = Input("mpeg2_mp2.mpg", "a/clip.mpg");
  const std::string mov = Input("mpeg4_aac.mov", "b/clip.mov");
  // No media: it fails before its task runs, so the name it would have had stays free for the
  // next clip (a/clip.mpg is still clip.mp4, not clip-1.mp4).
  const std::string text = Input("text.avi", "a/clip.avi");
  const std::string truncated = Input("truncated.mp4", "truncated.mp4");
  // Matroska is one of the add-files dialog's other media kinds: a folder walk takes it, as a
  // named file is taken. Monkey Audio is no kind of "All Supported Files": the walk passes over it.
  const std::string folder_mkv = Input("h264_ac3.mkv", "c/film.mkv");
  WriteFile(dir_ + "/in/c/skipped.ape", "not a kind of a folder walk");
  const std::string mkv = dir_ + "/h264_ac3.mkv";
  fs::copy_file(FixturePath("h264_ac3.mkv"), mkv);
  WriteFile(dir_ + "/in/notes.txt", "not an input kind");
  WriteFile(Out("mpeg4_mp3.mp4"), "an older file");

  const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "-j", "4", "--json", dir_ + "/in", mkv});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto events = ParseEvents(r.out);
  ASSERT_FALSE(events.empty());
  const auto outcomes = OutcomesByFile(events);
  EXPECT_EQ(outcomes.size(), 9u) << r.out;

  const std::map<std::string, std::string> expected_done = {{mp4, Out("h264_aac.mp4")},   {avi, Out("mpeg4_mp3-1.mp4")},
                                                            {wmv, Out("wmv2_wmav2.mp4")}, {mpg, Out("clip.mp4")},
                                                            {mkv, Out("h264_ac3.mp4")},   {mov, Out("clip-1.mp4")},
                                                            {folder_mkv, Out("film.mp4")}};
  for (const auto& [source, output] : expected_done) {
    SCOPED_TRACE(source);
    ASSERT_TRUE(outcomes.count(source));
    const JsonObject& e = outcomes.at(source);
    EXPECT_EQ(e.at("event"), "done") << e.at("message");
    EXPECT_EQ(e.at("output"), output);
    const MediaFacts facts = ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_TRUE(facts.Video());
    ASSERT_TRUE(facts.Audio());
    EXPECT_EQ(facts.Video()->codec, "mpeg4");
    EXPECT_EQ(facts.Video()->width, 480);
    EXPECT_EQ(facts.Video()->height, 320);
    EXPECT_NEAR(facts.Video()->fps, 25.0, 0.01);
    EXPECT_NEAR(facts.Video()->duration_s, 2.0, 0.15);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
    EXPECT_EQ(facts.Audio()->codec, "aac");
    EXPECT_EQ(facts.Audio()->sample_rate, 44100);
    EXPECT_EQ(facts.Audio()->channels, 2);
    EXPECT_NEAR(facts.Audio()->duration_s, 2.0, 0.15);
  }
  for (const std::string& bad : {text, truncated}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(outcomes.count(bad));
    EXPECT_EQ(outcomes.at(bad).at("event"), "fail");
    EXPECT_NE(outcomes.at(bad).at("message"), "");
    EXPECT_EQ(outcomes.at(bad).at("output"), "");
  }
  EXPECT_FALSE(fs::exists(Out("truncated.mp4")));
  EXPECT_EQ(ReadTextFile(Out("mpeg4_mp3.mp4")), "an older file");

  // Progress events name known files with sane values; the summary comes last.
  for (const auto& e : events) {
    if (e.at("event") != "progress") continue;
    EXPECT_TRUE(expected_done.count(e.at("file"))) << e.at("file");
    if (e.at("percent") != "null") {
      EXPECT_GE(std::stoi(e.at("percent")), 0);
      EXPECT_LE(std::stoi(e.at("percent")), 100);
    }
  }
  const JsonObject& summary = events.back();
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("files"), "9");
  EXPECT_EQ(summary.at("done"), "7");
  EXPECT_EQ(summary.at("fail"), "2");
  EXPECT_EQ(summary.at("exit"), "1");
}

// Each preset's own codecs, sizes, rates and channels reach the file, --set choices included.
TEST_F(ConvertCommandTest, PresetsAndChoicesReachTheFile) {
  struct Case {
    std::string format;
    std::vector<std::string> sets;
    std::string fixture;
    std::string output;  // file name in the output folder
    std::string video_codec;
    int width, height;
    std::string audio_codec;
    int sample_rate, channels;
  };
  const std::vector<Case> cases = {
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {}, "pcm_s16le.wav", "pcm_s16le.mp3", "", 0, 0, "mp3", 48000, 2},
      {"WAV - Waveform Audio (*.wav)", {"Audio Channels=Mono"}, "aac.m4a", "aac.wav", "", 0, 0, "pcm_s16le", 44100, 1},
      {"3GP - Mobile Video Format (*.3gp)", {}, "mpeg4_mp3.avi", "mpeg4_mp3.3gp", "mpeg4", 176, 144, "amr_nb", 8000, 1},
      {"AVI - XviD Video (*.avi)",
       {"Video Size=320 x 240 (VGA)", "Sampling Rate=44100 Hz"},
       "h264_aac.mp4",
       "h264_aac.avi",
       "mpeg4",
       320,
       240,
       "mp3",
       44100,
       2},
      {"WMV - Windows Media Video (*.wmv)", {}, "mpeg4_aac.mov", "mpeg4_aac.wmv", "wmv2", 320, 240, "wmav2", 48000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string source = Input(c.fixture, c.fixture);
    std::vector<std::string> args = {"-f", c.format, "-o", dir_ + "/out"};
    for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
    args.push_back(source);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out, "Done  " + source + " -> " + Out(c.output) + "\n");
    const MediaFacts facts = ReadBack(Out(c.output));
    ASSERT_TRUE(facts.ok) << facts.error;
    if (c.video_codec.empty()) {
      EXPECT_EQ(facts.Video(), nullptr);
    } else {
      ASSERT_TRUE(facts.Video());
      EXPECT_EQ(facts.Video()->codec, c.video_codec);
      EXPECT_EQ(facts.Video()->width, c.width);
      EXPECT_EQ(facts.Video()->height, c.height);
      EXPECT_NEAR(facts.Video()->duration_s, 2.0, 0.2);
      EXPECT_EQ(facts.Video()->decode_errors, 0);
    }
    ASSERT_TRUE(facts.Audio());
    EXPECT_EQ(facts.Audio()->codec, c.audio_codec);
    EXPECT_EQ(facts.Audio()->sample_rate, c.sample_rate);
    EXPECT_EQ(facts.Audio()->channels, c.channels);
    EXPECT_NEAR(facts.Audio()->duration_s, 2.0, 0.2);
  }
}

// --pipeline on and off: the job's stages on threads of their own or in turn on one, the same
// file either way (one codec thread, so the encoders are deterministic).
TEST_F(ConvertCommandTest, PipelineOnAndOffWriteTheSameFile) {
  const std::string source = Input("h264_aac.mp4", "clip.mp4");
  std::string bytes[2];
  for (int on = 0; on < 2; ++on) {
    const std::string folder = dir_ + "/out/" + (on ? "on" : "off");
    fs::create_directories(folder);
    const Result r =
        Run({"-f", "iPhone (*.mp4)", "-o", folder, "--threads", "1", "--pipeline", on ? "on" : "off", source});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out, "Done  " + source + " -> " + folder + "/clip.mp4\n");
    const MediaFacts facts = ReadBack(folder + "/clip.mp4");
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_TRUE(facts.Video());
    EXPECT_EQ(facts.Video()->decode_errors, 0);
    bytes[on] = ReadTextFile(folder + "/clip.mp4");
  }
  EXPECT_GT(bytes[0].size(), 10000u);
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the pipelined job wrote another file";
}

// The display aspect of the output: the source's own ratio for "Original" (so a wide source
// stays wide in the 480 x 320 iPhone picture), the chosen one otherwise.
TEST_F(ConvertCommandTest, AspectRuleReachesTheFile) {
  tessivane::testing::MediaSpec wide;
  wide.path = dir_ + "/in/wide.avi";
  wide.video_codec = "mpeg4";
  wide.width = 256;
  wide.height = 144;
  wide.duration_s = 0.5;
  ASSERT_EQ(tessivane::testing::MakeMedia(wide), "");
  struct Case {
    std::string source;
    std::string aspect;  // "" = the profile's own choice ("Original")
    double expected;
  };
  const std::vector<Case> cases = {{wide.path, "", 16.0 / 9},
                                   {wide.path, "4:3", 4.0 / 3},
                                   {Input("mpeg4_mp3.avi", "vga.avi"), "", 4.0 / 3},
                                   {dir_ + "/in/vga.avi", "16:9", 16.0 / 9}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + c.aspect);
    const std::string folder = dir_ + "/out/" + std::to_string(n++);
    fs::create_directories(folder);
    std::vector<std::string> args = {"-f", "iPhone (*.mp4)", "-o", folder, c.source};
    if (!c.aspect.empty()) args.insert(args.begin(), {"--aspect", c.aspect});
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    tessivane::TAVProbe probe;
    ASSERT_TRUE(probe.Open(folder + "/" + fs::path(c.source).stem().string() + ".mp4")) << probe.ErrorText();
    tessivane::TAVVideoInfo video = tessivane::DefaultVideoInfo();
    probe.GetVideoInfo(-1, video);
    EXPECT_EQ(video.Width, 480);
    EXPECT_NEAR(video.DisplayAspect, c.expected, 0.01);
  }
}

// --volume goes through the window's table: 0% is 1/256 of the level, 100% about the level.
TEST_F(ConvertCommandTest, VolumeFollowsTheTable) {
  const std::string source = Input("pcm_s16le.wav", "tone.wav");
  int rate = 0, channels = 0;
  const double source_rms = tessivane::testing::Rms(tessivane::testing::DecodeAudioS16(source, &rate, &channels));
  ASSERT_GT(source_rms, 1000.0);
  std::map<std::string, double> rms;
  for (const std::string percent : {"0", "100", "200"}) {
    fs::create_directories(dir_ + "/out/" + percent);
    const Result r =
        Run({"-f", "WAV - Waveform Audio (*.wav)", "-o", dir_ + "/out/" + percent, "--volume", percent, source});
    ASSERT_EQ(r.status, 0) << r.err;
    rms[percent] =
        tessivane::testing::Rms(tessivane::testing::DecodeAudioS16(Out(percent + "/tone.wav"), &rate, &channels));
  }
  EXPECT_LT(rms["0"], source_rms / 100);
  EXPECT_NEAR(rms["100"], source_rms * 255 / 256, source_rms * 0.02);
  // 600/256 of a tone at -6 dBFS clips; it must still be clearly louder than the source.
  EXPECT_GT(rms["200"], source_rms * 1.5);
}

// An output name equal to its own source is never used, with or without --overwrite; with
// --overwrite an older output is replaced.
TEST_F(ConvertCommandTest, OverwriteReplacesOutputsButNeverTheSource) {
  // clip.avi comes first and would be written as clip.mp4, the other job's source.
  const std::string source = Input("h264_aac.mp4", "clip.mp4");
  const std::string original = ReadTextFile(source);
  const std::string avi = Input("mpeg4_mp3.avi", "clip.avi");
  fs::copy_file(FixturePath("mpeg4_mp3.avi"), dir_ + "/in/other.avi");
  WriteFile(Out("other.mp4"), "an older file");
  const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/in", "--overwrite", avi, source});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadTextFile(source) == original) << "the source file was changed";
  EXPECT_EQ(r.out,
            "Done  " + avi + " -> " + dir_ + "/in/clip-1.mp4\nDone  " + source + " -> " + dir_ + "/in/clip-2.mp4\n");
  EXPECT_TRUE(ReadBack(dir_ + "/in/clip-1.mp4").ok);
  EXPECT_TRUE(ReadBack(dir_ + "/in/clip-2.mp4").ok);

  const Result r2 = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "--overwrite", dir_ + "/in/other.avi"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  const MediaFacts replaced = ReadBack(Out("other.mp4"));
  ASSERT_TRUE(replaced.ok) << replaced.error;
  EXPECT_TRUE(replaced.Video());
  EXPECT_FALSE(fs::exists(Out("other-1.mp4")));
}

// With stderr on a terminal the progress is a block redrawn in place there; stdout keeps only the
// summary lines.
TEST_F(ConvertCommandTest, TerminalGetsARedrawnBlock) {
  tessivane::testing::MediaSpec spec;
  spec.path = dir_ + "/in/clip.avi";  // 30 s: long enough for several redraws
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 30;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 100;
  ioctl(master, TIOCSWINSZ, &ws);

  std::vector<std::string> argv_text = {TESSIVANE_CLI_PATH, "convert", "-f", "iPhone (*.mp4)", "-o",
                                        dir_ + "/out",      spec.path};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = dir_ + "/stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, slave_name.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Read the terminal until the child has ended and nothing more comes.
  std::string terminal;
  int status = 0;
  bool ended = false;
  for (int idle_reads = 0; idle_reads < 10 && terminal.size() < (1u << 22);) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        terminal.append(buf, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended) ++idle_reads;
  }
  close(master);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "tessivane-cli convert did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal;
  EXPECT_NE(terminal.find("Files: 0 of 1 done, 0 failed"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("%  "), std::string::npos) << "no line for the running job";
  EXPECT_NE(terminal.find("  clip.avi"), std::string::npos);
  EXPECT_TRUE(std::regex_search(terminal, std::regex("\x1b\\[[0-9]+F\x1b\\[2K")))
      << "the block is not redrawn in place";
  EXPECT_NE(terminal.find("1 done, 0 failed, 0 aborted of 1 files"), std::string::npos);
  EXPECT_EQ(ReadTextFile(out_path), "Done  " + spec.path + " -> " + Out("clip.mp4") + "\n");
  EXPECT_TRUE(ReadBack(Out("clip.mp4")).ok);
}

// With stderr not a terminal (a file here) the progress is plain lines: one per running job and a
// total line, written every few seconds, without any terminal control codes.
TEST_F(ConvertCommandTest, PlainLinesWhenStderrIsNoTerminal) {
  tessivane::testing::MediaSpec spec;
  spec.path = dir_ + "/long.avi";  // 60 s: the jobs are still running when the lines are due
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 60;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  const std::vector<std::string> names = {"a.avi", "b.avi"};
  std::vector<std::string> args = {"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "-j", "2"};
  for (const auto& name : names) {
    fs::copy_file(spec.path, dir_ + "/in/" + name);
    args.push_back(dir_ + "/in/" + name);
  }
  ConvertProcess p(args, dir_);
  auto written = [&](const std::string& output) {
    std::error_code ec;
    return fs::file_size(output, ec) > 0 && !ec;
  };
  // A running job writes under its temporary name.
  for (int i = 0; i < 6000 && p.Running() && !(written(Out(".a.mp4.part")) && written(Out(".b.mp4.part"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(p.Running()) << p.Err();
  // Let both jobs report, then hold the process still for longer than the line interval, so the
  // lines are due as soon as it goes on, however fast this machine converts.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  p.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  p.Signal(SIGCONT);
  for (int i = 0; i < 6000 && p.Running() && p.Err().find("Files: ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 130);

  const std::string err = p.Err();
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << "terminal control codes in plain output:\n" << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  // The first group of lines: one per running job, then the total line.
  std::istringstream lines(err);
  std::vector<std::string> group;
  for (std::string line; std::getline(lines, line);) {
    group.push_back(line);
    if (line.rfind("Files: ", 0) == 0) break;
  }
  ASSERT_EQ(group.size(), 3u) << err;
  const std::regex job_line(" *[0-9]+%  frame +[0-9]+ +[0-9]+ fps +ETA +[-0-9:]+  ([a-z]+\\.avi)");
  std::set<std::string> shown;
  for (std::size_t i = 0; i < 2; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(group[i], m, job_line)) << group[i];
    shown.insert(m[1]);
  }
  EXPECT_EQ(shown, std::set<std::string>(names.begin(), names.end()));
  EXPECT_TRUE(std::regex_match(group[2], std::regex("Files: 0 of 2 done, 0 failed, 2 running  ETA [-0-9:]+")))
      << group[2];
  // The summary comes after the progress lines: stdout holds only it.
  EXPECT_EQ(p.Out().find('%'), std::string::npos) << p.Out();
}

// Ctrl-C stops the running jobs the normal way (their files stay valid) and starts no more.
TEST_F(ConvertCommandTest, CtrlCAbortsRunningJobsAndStartsNoMore) {
  // Long enough (60 s) that the first jobs are still running when the signal comes.
  tessivane::testing::MediaSpec spec;
  spec.path = dir_ + "/long.avi";
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 60;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  std::vector<std::string> sources;
  for (const std::string name : {"a", "b", "c"}) {
    sources.push_back(dir_ + "/in/" + name + ".avi");
    fs::copy_file(spec.path, sources.back());
  }
  std::vector<std::string> args = {"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "-j", "2", "--json"};
  args.insert(args.end(), sources.begin(), sources.end());
  ConvertProcess p(args, dir_);
  // Wait for the first progress report, then interrupt.
  for (int i = 0; i < 6000 && p.Running() && p.Out().find("\"progress\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(p.Out().find("\"progress\""), std::string::npos) << p.Err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 130) << p.Err();

  const auto events = ParseEvents(p.Out());
  const auto outcomes = OutcomesByFile(events);
  ASSERT_EQ(outcomes.size(), 3u) << p.Out();
  int stopped = 0;
  for (const std::string& running : {sources[0], sources[1]}) {
    SCOPED_TRACE(running);
    const JsonObject& e = outcomes.at(running);
    EXPECT_EQ(e.at("event"), "abort");
    if (e.at("output").empty()) continue;  // stopped before it wrote anything
    ++stopped;
    const MediaFacts facts = ReadBack(e.at("output"));
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_TRUE(facts.Video());
    EXPECT_GT(facts.Video()->frames_or_samples, 0);
    EXPECT_LT(facts.Video()->frames_or_samples, 1500);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
  }
  EXPECT_GE(stopped, 1);
  const JsonObject& pending = outcomes.at(sources[2]);
  EXPECT_EQ(pending.at("event"), "abort");
  EXPECT_EQ(pending.at("message"), "not started");
  EXPECT_EQ(pending.at("output"), "");
  EXPECT_FALSE(fs::exists(Out("c.mp4")));
  EXPECT_EQ(events.back().at("event"), "summary");
  EXPECT_EQ(events.back().at("abort"), "3");
  EXPECT_EQ(events.back().at("exit"), "130");
}

}  // namespace

namespace {

// The text summary names each failed file once, and a file that is no media says so in plain
// words after the engine's own reason; the JSON event keeps the engine's text.
TEST_F(ConvertCommandTest, FailLinesNameTheFileOnceAndSayWhatIsNoMedia) {
  const std::string text = Input("text.avi", "notes.avi");
  const std::string empty = dir_ + "/in/empty.mp3";
  WriteFile(empty, "");
  const std::string missing = dir_ + "/in/missing.avi";
  const std::string good = Input("h264_aac.mp4", "good.mp4");
  const Result r = Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", text, empty, missing, good});
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  const std::vector<std::string> expected = {"Fail  " + text + ": Unknown format (not a video or audio file)",
                                             "Fail  " + empty + ": Error while parsing header (the file is empty)",
                                             "Fail  " + missing + ": no such file or directory",
                                             "Done  " + good + " -> " + Out("good.mp4")};
  EXPECT_EQ(got, expected) << r.out;
  const MediaFacts facts = ReadBack(Out("good.mp4"));
  ASSERT_TRUE(facts.ok) << facts.error;
  EXPECT_TRUE(facts.Video());

  const auto outcomes = OutcomesByFile(ParseEvents(Run({"-f", "iPhone (*.mp4)", "-o", dir_ + "/out", "--json", text}).out));
  ASSERT_TRUE(outcomes.count(text));
  EXPECT_EQ(outcomes.at(text).at("message"), text + ": Unknown format");
}

}  // namespace
