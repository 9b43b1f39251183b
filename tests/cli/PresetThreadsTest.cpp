// The newer video encoders held to the job's thread count: libx265 and libsvtav1 take no thread
// setting from libavcodec 5.1's wrappers (x265's pool and SVT-AV1's logical processors default to
// every core), so the engine passes them in their params; libvpx-vp9 and libaom-av1 take the
// context's count. Each conversion runs as a child process of its own and is measured by its
// rusage: the CPU time against the wall time of the child. A loaded machine only lowers that
// ratio (the wall grows, the CPU does not), so a bound on it holds on a busy 2-core machine too.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

struct TimedRun {
  int status = -1;
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child and what it waited for
};

// `tessivane-cli ARGS...` with its output in files in `dir`, timed by wait4's rusage.
TimedRun RunTimed(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> text = {TESSIVANE_CLI_PATH};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : text) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TimedRun run;
  if (pid < 0) return run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string WritePreset(const std::string& dir, const std::string& name, const std::string& video) {
  const std::string path = dir + "/" + name + ".json";
  std::ofstream(path) << R"({"version": 1, "name": ")" << name
                      << R"(", "container": "matroska", "extension": "mkv", "video": )" << video << "}";
  return path;
}

std::string Fresh(const std::string& name) {
  const std::string dir = TempPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The options text x265 writes into its info SEI ("... options: cpuid=... frame-threads=1 ..."),
// read from the output file's bytes; "" when there is none.
std::string X265Options(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("x265 (build");
  if (at == std::string::npos) return "";
  const size_t options = bytes.find("options: ", at);
  if (options == std::string::npos) return "";
  size_t end = options + 9;
  while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7f) ++end;
  return " " + bytes.substr(options + 9, end - options - 9) + " ";
}

}  // namespace

TEST(PresetThreads, EachNewerEncoderUsesAboutOneCoreAtThreadsOne) {
  setenv("XDG_CONFIG_HOME", TempPath("preset_threads_config").c_str(), 1);  // no user presets
  const std::string source = FieldFixturePath("camera_720p.mov");
  const std::string dir = Fresh("preset_threads_one");
  struct Case {
    const char* name;
    const char* video;
  };
  // Speeds that keep each run short while the encoder still has rows and frames to spread over
  // threads. On 2 cores, with their limits lifted through their own params (x265 pools=*,
  // SVT-AV1 lp=0), x265 at "faster" used 2.2 times its wall in CPU and SVT-AV1 at 8 1.4 times;
  // held to one thread, 1.0 and 1.1.
  const std::vector<Case> cases = {
      {"x265", R"({"encoder": "libx265", "quality": 28, "speed": "faster"})"},
      {"svtav1", R"({"encoder": "libsvtav1", "quality": 40, "speed": "8"})"},
      {"vp9", R"({"encoder": "libvpx-vp9", "quality": 40, "speed": "8", "options": {"row-mt": "1"}})"},
      {"aom", R"({"encoder": "libaom-av1", "quality": 45, "speed": "8"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string preset = WritePreset(dir, c.name, c.video);
    const std::string out = Fresh(std::string("preset_threads_out_") + c.name);
    // The serial run: one thread of its own, so the codecs' threads are all that can add CPU.
    const TimedRun run =
        RunTimed({"convert", "--preset", preset, "--threads", "1", "--pipeline", "off", "-o", out, source}, out);
    ASSERT_EQ(run.status, 0) << ReadTextFile(out + "/stderr");
    ASSERT_GT(run.wall, 0.0);
    EXPECT_LT(run.cpu / run.wall, 1.3) << "CPU " << run.cpu << " s in " << run.wall << " s";
    EXPECT_TRUE(fs::exists(out + "/camera_720p.mkv"));
  }
}

TEST(PresetThreads, APresetsOwnX265ParamsSurviveTheThreadSettings) {
  setenv("XDG_CONFIG_HOME", TempPath("preset_threads_config").c_str(), 1);
  const std::string source = FieldFixturePath("camera_720p.mov");
  const std::string dir = Fresh("preset_threads_merge");
  struct Case {
    const char* threads;
    const char* params;
    std::vector<std::string> expected;  // in x265's own options text
  };
  const std::vector<Case> cases = {
      // Keys of its own beside the thread settings: both kept.
      {"1", "keyint=17:open-gop=0", {" keyint=17 ", " no-open-gop ", " frame-threads=1 ", " numa-pools=none "}},
      // A thread key of the preset's own wins over the job's count; the others still come.
      {"1", "frame-threads=2:keyint=17", {" frame-threads=2 ", " keyint=17 ", " numa-pools=none "}},
      {"4", "pools=3:keyint=17", {" numa-pools=3 ", " keyint=17 ", " frame-threads=2 "}},
      {"4", "", {" numa-pools=4 ", " frame-threads=2 "}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " threads, x265-params '" + c.params + "'");
    const std::string name = "merge" + std::to_string(index++);
    const std::string preset = WritePreset(
        dir, name,
        std::string(R"({"encoder": "libx265", "quality": 30, "speed": "ultrafast", "options": {"x265-params": ")") +
            c.params + "\"}}");
    const std::string out = Fresh("preset_threads_" + name);
    const ConvertRun run = RunConvert({"--preset", preset, "--threads", c.threads, "-o", out, source}, out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string options = X265Options(run.output);
    ASSERT_FALSE(options.empty()) << "no x265 options in " << run.output;
    for (const std::string& e : c.expected) EXPECT_NE(options.find(e), std::string::npos) << e << " not in" << options;
  }
}
