/*
 * Starts the command-line program with stdout and stderr redirected to files, polls until it ends,
 * and reads those files back as text; a second route goes through popen and captures stdout alone.
 * A pid above 0 means a child that has not been reaped yet, and waiting, signalling and
 * destruction all test it first. RunConvert builds on the child process, OtherPlayerRefusal on the
 * shell route.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tessivane::testing {

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path)
    : command_(std::string("tessivane-cli") + (args.empty() ? "" : " " + args.front())),
      out_(out_path),
      err_(err_path) {
  std::vector<std::string> argv_text = {TESSIVANE_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_text, which must stay unchanged until posix_spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties files left at the same paths by an earlier run, so old text is not read as
  // this run's output.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn returns an error number instead of setting errno; with pid_ at -1, Wait() then
  // returns -1 and Running() false.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int CliProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child runs. Only the sleeps are counted, so the
  // real limit is at least 300 s.
  for (int waited_ms = 0; waitpid(pid_, &status, WNOHANG) == 0; waited_ms += 20) {
    if (waited_ms > 300000) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      ADD_FAILURE() << command_ << " did not end";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The system may reuse a reaped pid, so forgetting it keeps Signal() and the destructor from
  // reaching another process.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CliProcess::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

bool CliProcess::Running() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so Wait() can still collect its status. si_pid stays 0
  // while the child has not ended.
  return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool CliProcess::WaitForStderr(const std::string& text) const {
  for (int waited_ms = 0; waited_ms < 120000; waited_ms += 20) {
    if (Err().find(text) != std::string::npos) return true;
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ConvertRun RunConvert(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> all = {"convert"};
  all.insert(all.end(), args.begin(), args.end());
  CliProcess p(all, dir + "/stdout", dir + "/stderr");
  ConvertRun r;
  r.status = p.Wait();
  r.out = p.Out();
  r.err = p.Err();
  // "Done  SOURCE -> OUTPUT", possibly followed by " (what was done)".
  const auto arrow = r.out.find(" -> ");
  if (arrow != std::string::npos) {
    // A missing " (" gives npos, the largest value, so min falls back to the end of the line:
    // "Done  a.mp4 -> b.mp4" yields "b.mp4".
    const auto end = std::min(r.out.find(" (", arrow), r.out.find('\n', arrow));
    r.output = r.out.substr(arrow + 4, end - arrow - 4);
  }
  return r;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ShellRun RunShell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

std::string OtherPlayerRefusal(const std::string& path) {
  if (RunShell("command -v gst-launch-1.0 >/dev/null 2>&1").status != 0) return "gst-launch-1.0 is not installed";
  const std::string absolute = std::filesystem::absolute(path).string();
  const ShellRun run = RunShell("timeout 60 gst-launch-1.0 -q playbin " + ShellQuote("uri=file://" + absolute) +
                                " video-sink='fakesink sync=false' audio-sink='fakesink sync=false' 2>&1");
  if (run.status == 0) return {};
  // 124 is the status timeout(1) gives when it had to stop the command.
  if (run.status == 124) return "the player did not end within a minute";
  return run.out.empty() ? "the player ended with status " + std::to_string(run.status) : run.out;
}

}  // namespace tessivane::testing
