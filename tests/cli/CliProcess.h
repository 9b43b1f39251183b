// Runs the real tessivane-cli executable for the CLI tests: as a child process with its output in
// files (for signals and waiting), or through the shell with stdout captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessivane::testing {

// The whole content of a file ("" when it cannot be read).
std::string ReadTextFile(const std::string& path);

// A running `tessivane-cli ARGS...` (the subcommand is the first argument) with stdout and stderr
// going to the files given.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // The exit status (128 + signal for a killed process). A process that does not end within the
  // guard time is killed so a hang fails the test instead of stalling the suite.
  int Wait();
  void Signal(int sig) const;
  // True while the process has not ended (an ended one is reaped by the next Wait()).
  bool Running() const;
  // Waits until stderr holds `text`; false when the process ended first or after the guard time.
  bool WaitForStderr(const std::string& text) const;
  std::string Out() const { return ReadTextFile(out_); }
  std::string Err() const { return ReadTextFile(err_); }

 private:
  std::string command_;  // "tessivane-cli SUBCOMMAND", for the failure message
  std::string out_, err_;
  pid_t pid_ = -1;
};

// `tessivane-cli convert ARGS...` of one file, run to its end with its output in files in `dir`:
// the exit status, stdout, stderr and the output file its "Done" line names ("" when none).
struct ConvertRun {
  int status = -1;
  std::string out, err, output;
};
ConvertRun RunConvert(const std::vector<std::string>& args, const std::string& dir);

// Single-quoted for the shell.
std::string ShellQuote(const std::string& s);

struct ShellRun {
  int status = -1;  // exit status, -1 when the command did not exit normally
  std::string out;  // what it wrote to stdout
};

// Runs `command` through the shell and captures its stdout.
ShellRun RunShell(const std::string& command);

// Plays `path` to its end with a player of another stack (GStreamer's playbin, every sink a
// fakesink, as fast as it decodes) and returns "" when it played, else why not (what the player
// said, "gst-launch-1.0 is not installed", or that it did not end within a minute).
std::string OtherPlayerRefusal(const std::string& path);

}  // namespace tessivane::testing
