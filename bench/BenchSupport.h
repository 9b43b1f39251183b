// What the job benchmarks share: running a program as a child process with its wall time, CPU time
// and peak memory, medians, and generated H.264 + AAC clips kept in the fixture cache of the build
// (made once per build and library version, never committed).
//
// The peak memory the kernel reports for a child includes what its parent held when it was
// started, so a benchmark's own process stays small: it never loads the media libraries (clips
// are made by a child of its own).
#pragma once

#include <string>
#include <vector>

namespace tessivane::bench {

struct RunResult {
  int status = -1;
  double wall_s = 0;
  double cpu_s = 0;  // user + system of the child and its threads
  double peak_mb = 0;
  std::string output;  // the child's stdout
};

// Runs `program` with `args` and the variables `env` ("NAME=VALUE") added to this process's
// environment; stderr is discarded, stdout kept in `output`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

double Median(std::vector<double> values);

// The text of a command line for the tables (arguments with blanks or brackets quoted).
std::string CommandText(const std::string& program, const std::vector<std::string>& args);

// Handles the child's side of MakeClip: true when argv asks for a clip (the process then exits
// with the returned status in `status`).
bool IsClipChild(int argc, char** argv, int& status);

// A generated 30 fps H.264 + AAC (44100 Hz stereo) clip of `width` x `height` and `seconds`,
// copied to `dir`/NAME from the cache (made there first when missing). Ends the process on failure.
std::string MakeClip(const std::string& dir, int width, int height, double seconds);

// How many cores the machine really gives right now: N threads each doing the same fixed work
// against one thread alone (N x t1 / tN).
double EffectiveCores(int n);

}  // namespace tessivane::bench
