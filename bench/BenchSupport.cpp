/*
 * Runs child programs through posix_spawn and turns the kernel's accounting into a RunResult; clip
 * making uses the same route. MakeClip starts the running binary again with --make-clip, and that
 * copy has to reach IsClipChild, which generates the clip or takes it from the fixture cache. A
 * benchmark's main therefore calls IsClipChild ahead of its own argument parsing and returns the
 * status it fills in. The median, quoting and core-count helpers share no state with this.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

extern char** environ;

namespace tessivane::bench {

namespace fs = std::filesystem;

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argv_text is complete, because a later insertion could move the
  // strings and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so LANG=C in env replaces an inherited LANG=... but leaves
    // LANGUAGE=... alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }))
      env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Stdout goes to a file instead of a pipe, so a child with much output cannot block while this
  // process sits in wait4.
  char out_name[] = "/tmp/tessivane-bench-XXXXXX";
  const int out_fd = mkstemp(out_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  RunResult result;
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  // posix_spawn does not search PATH, so program must be a path. On failure the result keeps
  // status -1 and zero figures.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
    // Linux gives ru_maxrss in kilobytes.
    result.peak_mb = usage.ru_maxrss / 1024.0;
  }
  if (out_fd >= 0) {
    close(out_fd);
    std::ifstream in(out_name);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    unlink(out_name);
  }
  return result;
}

// Sorts its own copy, so the caller's order stays. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string CommandText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) {
    if (a.find_first_of(" ()*'\"") == std::string::npos) {
      text += " " + a;
      continue;
    }
    std::string q = "'";
    // A single quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += " " + q + "'";
  }
  return text;
}

namespace {

std::string ClipName(int width, int height, double seconds) {
  // This name is also the cache key, so it must tell apart whatever changes the clip. 1280, 720
  // and 2.5 give h264_aac_1280x720_2500ms_30fps.mp4; the bitrate follows from the width.
  return "h264_aac_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
         std::to_string(static_cast<int>(seconds * 1000)) + "ms_30fps.mp4";
}

int MakeClipHere(const std::string& path, int width, int height, double seconds) {
  if (!medialib::LoadMediaLibraries("", true)) {
    std::fprintf(stderr, "%s\n", medialib::LibraryLoadError().c_str());
    return 1;
  }
  const std::string cache = testing::FixtureCacheFolder("bench-clips", testing::GeneratorBuildStamp());
  const std::string name = ClipName(width, height, seconds);
  // An empty cache folder name turns caching off, and the clip is then generated.
  if (!cache.empty() && testing::CopyFromCache(cache, name, path)) return 0;
  testing::MediaSpec spec;
  spec.path = path;
  spec.video_codec = "libx264";
  spec.audio_codec = "aac";
  spec.width = width;
  spec.height = height;
  spec.fps_num = 30;
  spec.duration_s = seconds;
  spec.video_bitrate = width >= 1920 ? 8000000 : width >= 1280 ? 4000000 : 2000000;
  const std::string error = testing::MakeMedia(spec);
  if (!error.empty()) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!cache.empty()) testing::CopyToCache(cache, name, path);
  return 0;
}

}  // namespace

bool IsClipChild(int argc, char** argv, int& status) {
  // Six arguments are the program, the flag, path, width, height and seconds. Otherwise status is
  // left untouched.
  if (argc != 6 || std::string(argv[1]) != "--make-clip") return false;
  status = MakeClipHere(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  return true;
}

std::string MakeClip(const std::string& dir, int width, int height, double seconds) {
  const std::string path = dir + "/" + ClipName(width, height, seconds);
  if (fs::exists(path)) return path;
  // /proc/self/exe finds this binary whatever the working directory or argv[0].
  const RunResult r = RunProgram(
      "/proc/self/exe", {"--make-clip", path, std::to_string(width), std::to_string(height), std::to_string(seconds)});
  if (r.status != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

double EffectiveCores(int n) {
  auto work = [] {
    // volatile keeps the optimizer from removing the loop.
    volatile double x = 0;
    for (int i = 0; i < 200000000; ++i) x = x + 1e-9 * i;
  };
  auto timed = [&](int threads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double one = timed(1);
  // Each thread does the full work, so with n = 8, 1 s alone and 2 s together give 8 x 1 / 2 = 4
  // cores.
  return n * one / timed(n);
}

}  // namespace tessivane::bench
