// tessivane-cli submit: a plan handed to an engine that runs its entries elsewhere. --slurm writes
// an sbatch script beside the plan (a job array over the plan, each task one run-plan with the
// cores Slurm gave it) and submits it, the joins of files in chunks as jobs that wait for their
// parts; --parallel runs the entries with GNU parallel over ssh, the joins in a second pass.
// Neither goes through a shell on this side: the programs get their arguments as they are, and
// the paths reach the script as its arguments, never inside its text.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/PlanFile.h"
#include "component/OutputCommit.h"

extern char** environ;

namespace tessivane::cli {
namespace {

namespace fs = std::filesystem;

const char* SubmitUsage() {
  return "Usage: tessivane-cli submit --slurm PLAN [--max-running M] [--cpus-per-task C]\n"
         "                            [--partition P] [--time T] [--wait]\n"
         "       tessivane-cli submit --parallel PLAN --hosts FILE|: [--jobs N] [--transfer] [--wait]\n"
         "--slurm writes PLAN.sbatch beside the plan, a job array 0..N-1 over its N entries (each\n"
         "task runs 'tessivane-cli run-plan PLAN' with the thread policy fitted to its C cores, a\n"
         "task lost with its node is requeued), submits it with sbatch and prints the job id. The\n"
         "plan, its sources, its output folder and this program must be on storage every node sees\n"
         "under the same paths. --wait waits for the array's end and then prints what collect prints.\n"
         "  --max-running M    at most M tasks at once (the array's %M)\n"
         "  --cpus-per-task C  cores per task (default 1)\n"
         "  --partition P, --time T   passed to sbatch\n"
         "--parallel runs the entries with GNU parallel on the ssh logins of FILE (one a line, as\n"
         "parallel's --sshloginfile), or ':' for this machine alone, and prints what collect prints.\n"
         "  --jobs N           entries at once on each host (default 1), sharing its cores\n"
         "  --transfer         no shared storage: each source is sent to its worker, the output and\n"
         "                     the result come back, the worker's copies are removed\n"
         "A plan with files in chunks (plan --chunks): --slurm submits each join as a job of its own\n"
         "that waits for its parts' tasks to end well (afterok; cancelled when one failed), --parallel\n"
         "runs the joins once the other entries have ended (with --transfer, on this machine).\n"
         "Exit status (--wait, --parallel): collect's; 2 bad usage or a program that did not start.\n";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessivane-cli submit: %s\nRun 'tessivane-cli submit --help' for the options.\n",
               message.c_str());
  return 2;
}

// The running program's own file, for the workers to run (the same path on every node).
std::string SelfPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tessivane-cli") : self.string();
}

// Runs `argv` (looked up in PATH) with this process's environment; its stdout goes to `out_fd`
// when >= 0. Returns the child's pid, or -1 with `error` set.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, std::string& error) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Words that go into the script's #SBATCH lines: nothing a line or sbatch's own parsing could
// take apart.
bool PlainWord(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_.,:-+", c)) return false;
  return true;
}

bool ParseCount(const std::string& text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || n < 1 || n > 1000000) return false;
  value = static_cast<int>(n);
  return true;
}

// A file name pattern of sbatch's --output: its replacement symbols start with '%'.
std::string SlurmPattern(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Runs `argv` to its end with its stdout and stderr in `out`; the exit status (-1: did not start).
int RunCaptured(const std::vector<std::string>& argv, std::string& out) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  return WaitStatus(pid);
}

// Waits until no task of job `id` is pending or running. squeue is asked at growing intervals
// (a quarter of a second at first, at most every five seconds: a short batch ends soon after its
// last task, a long one does not load the controller); sbatch's own --wait looks far less often.
// "" or why the wait gave up.
std::string WaitForSlurmJob(const std::string& id) {
  int interval_ms = 250;
  int failures = 0;
  for (;;) {
    std::string out;
    const int status = RunCaptured({"squeue", "--noheader", "--jobs=" + id, "--format=%i"}, out);
    if (status == 0 && out.find_first_not_of(" \n") == std::string::npos) return {};
    // A job the controller has forgotten (MinJobAge passed) has ended too.
    if (status != 0 && out.find("Invalid job id") != std::string::npos) return {};
    if (status != 0 && ++failures >= 60) return "squeue keeps failing (" + out + "); stopped waiting";
    if (status == 0) failures = 0;
    usleep(static_cast<useconds_t>(interval_ms) * 1000);
    interval_ms = std::min(5000, interval_ms * 3 / 2);
  }
}

// `s` in single quotes for a POSIX shell.
std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (const char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The largest array this cluster takes: indices run below MaxArraySize (1001 unless the
// cluster's configuration raises it).
std::size_t MaxArraySize() {
  std::string out;
  if (RunCaptured({"scontrol", "show", "config"}, out) == 0) {
    const auto at = out.find("MaxArraySize");
    if (at != std::string::npos) {
      const auto digits = out.find_first_of("0123456789", at);
      if (digits != std::string::npos && digits < out.find('\n', at)) {
        const long n = std::strtol(out.c_str() + digits, nullptr, 10);
        if (n > 1) return static_cast<std::size_t>(n);
      }
    }
  }
  return 1001;
}

// sbatch's --parsable answer: "ID" or "ID;CLUSTER" once the job is queued.
std::optional<std::string> SubmitBatch(const std::vector<std::string>& argv, std::string& error) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t pid = Spawn(argv, pipe_fds[1], error);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string printed;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  const int status = WaitStatus(pid);
  const std::string id = printed.substr(0, printed.find_first_of(";\n"));
  if (status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    error = "exit status " + std::to_string(status);
    return std::nullopt;
  }
  return id;
}

// The entries that are not joins come first in a plan, the joins (if any) after them all: the
// number of the former, or none when a join stands among them.
std::optional<std::size_t> FirstJoin(const std::vector<PlanEntry>& entries) {
  std::size_t first = entries.size();
  for (const PlanEntry& e : entries) {
    if (e.kind == "join" && first == entries.size()) first = e.index;
    if (e.kind != "join" && e.index > first) return std::nullopt;
  }
  return first;
}

int SubmitSlurm(const std::string& plan, const std::vector<PlanEntry>& entries, int max_running, int cpus,
                const std::string& partition, const std::string& time, bool wait) {
  const std::optional<std::size_t> first_join = FirstJoin(entries);
  if (!first_join) return UsageError("the plan's join entries must come after all its other entries");
  const std::size_t count = *first_join;  // the first pass: every entry but the joins
  const std::string script_path = plan + ".sbatch";
  // A plan longer than the largest array goes as several arrays, each task's index its array
  // index plus the part's first entry (the script's third argument).
  const std::size_t part_size = std::min(count, MaxArraySize() - 1);
  std::string script =
      "#!/bin/sh\n"
      "# The tasks of a tessivane plan, written by 'tessivane-cli submit --slurm': array task I runs\n"
      "# entry OFFSET + I of the plan. Arguments: the tessivane-cli program, the plan, OFFSET (the\n"
      "# first entry of this array; 0 when the plan fits one array). Submit again (the same command)\n"
      "# after a failure: done entries are skipped.\n"
      "#SBATCH --job-name=tessivane-plan\n"
      "#SBATCH --array=0-" + std::to_string(part_size - 1) + (max_running > 0 ? "%" + std::to_string(max_running) : "") + "\n"
      "#SBATCH --requeue\n"
      "#SBATCH --cpus-per-task=" + std::to_string(cpus) + "\n";
  if (!partition.empty()) script += "#SBATCH --partition=" + partition + "\n";
  if (!time.empty()) script += "#SBATCH --time=" + time + "\n";
  script +=
      "# The job's share of the node is what Slurm allocated, whether or not an affinity mask shows it.\n"
      "exec \"$1\" run-plan \"$2\" --offset \"${3:-0}\" --cores \"${SLURM_CPUS_PER_TASK:-" + std::to_string(cpus) + "}\"\n";
  if (const std::string error = WriteFileAtomically(script_path, script); !error.empty()) {
    std::fprintf(stderr, "tessivane-cli submit: %s\n", error.c_str());
    return 2;
  }
  std::error_code ec;
  fs::create_directories(ResultsFolder(plan), ec);
  const std::string log = "--output=" + SlurmPattern(ResultsFolder(plan)) + "/slurm-%A_%a.out";

  std::vector<std::string> ids;
  // The array task that runs each entry of the first pass: "ID_TASK", for the joins' dependencies.
  std::vector<std::string> task_of(count);
  for (std::size_t first = 0; first < count; first += part_size) {
    const std::size_t size = std::min(part_size, count - first);
    std::vector<std::string> argv = {"sbatch", "--parsable", log,
                                     "--array=0-" + std::to_string(size - 1) +
                                         (max_running > 0 ? "%" + std::to_string(max_running) : "")};
    // With a limit, each part waits for the one before: never more than M tasks at once.
    if (max_running > 0 && !ids.empty()) argv.push_back("--dependency=afterany:" + ids.back());
    argv.insert(argv.end(), {script_path, SelfPath(), plan, std::to_string(first)});
    std::string error;
    const std::optional<std::string> id = SubmitBatch(argv, error);
    if (!id) {
      std::fprintf(stderr, "tessivane-cli submit: sbatch did not submit entries %zu to %zu (%s)\n", first,
                   first + size - 1, error.c_str());
      return 2;
    }
    std::printf("%s\n", id->c_str());
    std::fflush(stdout);
    ids.push_back(*id);
    for (std::size_t i = 0; i < size; ++i) task_of[first + i] = *id + "_" + std::to_string(i);
  }
  // Each join a job of its own once its parts' tasks ended well (a task requeued after a node
  // failure is waited for). A join whose part failed can never run: Slurm cancels it, and the
  // part's result says why; the other files' joins do not wait for it.
  for (std::size_t j = count; j < entries.size(); ++j) {
    std::string dependency = "--dependency=afterok";
    for (const std::size_t part : entries[j].after) dependency += ":" + task_of[part];
    std::vector<std::string> argv = {"sbatch", "--parsable", log, "--array=0", "--cpus-per-task=1", dependency,
                                     "--kill-on-invalid-dep=yes",
                                     script_path, SelfPath(), plan, std::to_string(j)};
    std::string error;
    const std::optional<std::string> id = SubmitBatch(argv, error);
    if (!id) {
      std::fprintf(stderr, "tessivane-cli submit: sbatch did not submit the join, entry %zu (%s)\n", j, error.c_str());
      return 2;
    }
    std::printf("%s\n", id->c_str());
    std::fflush(stdout);
    ids.push_back(*id);
  }
  if (!wait) return 0;
  for (const std::string& id : ids)
    if (const std::string error = WaitForSlurmJob(id); !error.empty())
      std::fprintf(stderr, "tessivane-cli submit: %s\n", error.c_str());
  return CollectPlan(plan, false);
}

// Moves each output a worker sent back (RESULTS/I.EXT) to its own name, when its result says it is
// done: renamed within one file system, else copied beside its final name under the engine's
// temporary name and renamed, so the final name never holds part of a file.
void PlaceReturnedOutputs(const std::string& plan, const std::vector<PlanEntry>& entries) {
  for (const PlanEntry& e : entries) {
    const std::string staged =
        ResultsFolder(plan) + "/" + std::to_string(e.index) + fs::path(e.job.Output).extension().string();
    std::error_code ec;
    if (!fs::exists(staged, ec)) continue;
    std::optional<PlanResult> result;
    try {
      result = ReadPlanResult(ResultPath(plan, e.index));
    } catch (const PlanError&) {
    }
    if (result && result->outcome == JobOutcome::kDone && !result->skipped) {
      if (std::rename(staged.c_str(), e.job.Output.c_str()) == 0) continue;
      const std::string part = PartialOutputPath(e.job.Output);
      fs::copy_file(staged, part, fs::copy_options::overwrite_existing, ec);
      if (!ec && std::rename(part.c_str(), e.job.Output.c_str()) == 0) {
        fs::remove(staged, ec);
        continue;
      }
      std::fprintf(stderr, "tessivane-cli submit: cannot move '%s' to '%s'\n", staged.c_str(), e.job.Output.c_str());
      fs::remove(part, ec);
      continue;
    }
    fs::remove(staged, ec);
  }
}

// The arguments of the entries for GNU parallel, one line of tab-separated columns each: the
// index; with --transfer also the source, the entry's own one-line plan, the output and the
// result, each as "FOLDER/./NAME" (parallel sends and returns the part after "/./" relative to
// the worker's folder).
// `pass` names the arguments' file of this pass. The exit status: 0, or 2 for a parallel that did
// not start.
bool DoneHere(const std::string& plan, const PlanEntry& e) {
  std::error_code ec;
  std::optional<PlanResult> done;
  try {
    done = ReadPlanResult(ResultPath(plan, e.index));
  } catch (const PlanError&) {
  }
  return done && done->outcome == JobOutcome::kDone && done->source == e.job.Source && fs::exists(e.job.Output, ec);
}

int RunParallelPass(const std::string& plan, const std::vector<PlanEntry>& entries,
                    const std::vector<PlanEntry>& all, const std::string& hosts, int jobs, bool transfer,
                    const std::string& pass) {
  std::error_code ec;
  const std::string results = ResultsFolder(plan);
  fs::create_directories(results, ec);
  const std::string arguments_path = results + "/" + pass;
  std::string arguments;
  std::size_t listed = 0;
  for (const PlanEntry& e : entries) {
    if (!transfer) {
      arguments += std::to_string(e.index) + "\n";
      ++listed;
      continue;
    }
    for (const std::string* p : {&e.job.Source, &e.job.Output})
      if (p->find_first_of("\t\n") != std::string::npos)
        return UsageError("--transfer takes no paths with tabs or line breaks: '" + *p + "'");
    // A done entry whose output is here stays here: nothing is sent for it, nor for a part of a
    // file whose join is done (its part was removed after the join).
    if (DoneHere(plan, e) || (e.part_of && *e.part_of < all.size() && DoneHere(plan, all[*e.part_of]))) continue;
    const std::string entry_file = results + "/" + std::to_string(e.index) + ".entry";
    PlanEntry own = e;
    if (const std::string error = WriteFileAtomically(entry_file, PlanEntryText(own) + "\n"); !error.empty()) {
      std::fprintf(stderr, "tessivane-cli submit: %s\n", error.c_str());
      return 2;
    }
    const auto split = [](const std::string& path) {
      const fs::path p(path);
      return p.parent_path().string() + "/./" + p.filename().string();
    };
    // The source lands in a folder named as its own (FOLDER/NAME), so that it never meets the
    // output, which lands as NAME (run-plan --here looks in the same places).
    const fs::path source(e.job.Source);
    const std::string source_split =
        source.parent_path().parent_path().string() + "/./" + source.parent_path().filename().string() + "/" +
        source.filename().string();
    // The output comes back as I.EXT into the results folder (a name no transfer has to quote)
    // and is moved to its own name once it is here.
    arguments += std::to_string(e.index) + "\t" + source_split + "\t" + split(entry_file) + "\t" + results +
                 "/./" + std::to_string(e.index) + fs::path(e.job.Output).extension().string() + "\t" + results +
                 "/./" + std::to_string(e.index) + ".json\t" + std::to_string(e.index) + ".entry\n";
    ++listed;
  }
  if (const std::string error = WriteFileAtomically(arguments_path, arguments); !error.empty()) {
    std::fprintf(stderr, "tessivane-cli submit: %s\n", error.c_str());
    return 2;
  }
  if (listed > 0) {
    // parallel hands the command to a shell (the worker's, over ssh): its fixed words are quoted
    // here, and it quotes the replacement strings ({1} ...) itself.
    std::vector<std::string> argv = {"parallel", "--will-cite", "--jobs", std::to_string(jobs),
                                     "--arg-file", arguments_path, "--colsep", "\t"};
    if (hosts == ":") {
      argv.insert(argv.end(), {"-S", ":"});
    } else {
      argv.insert(argv.end(), {"--sshloginfile", hosts});
    }
    const std::string together = std::to_string(jobs);
    if (transfer) {
      // Each entry in a folder of its own on the worker, removed with what was sent and returned.
      argv.insert(argv.end(), {"--workdir", "...", "--transferfile", "{2}", "--transferfile", "{3}", "--return", "{4}",
                               "--return", "{5}", "--cleanup", ShellQuote(SelfPath()), "run-plan", "{6}", "--index", "{1}",
                               "--here", "--together", together});
    } else {
      argv.insert(argv.end(), {ShellQuote(SelfPath()), "run-plan", ShellQuote(plan), "--index", "{1}", "--together", together});
    }
    std::string error;
    const pid_t pid = Spawn(argv, -1, error);
    if (pid < 0) {
      std::fprintf(stderr, "tessivane-cli submit: %s\n", error.c_str());
      return 2;
    }
    WaitStatus(pid);  // each entry's outcome is in its result
    if (transfer) PlaceReturnedOutputs(plan, entries);
  }
  return 0;
}

// The entries but the joins, then the joins once those have ended (each join fails with its
// reason when a part of it did not end well). Without shared storage the parts have come back to
// their places beside the outputs by then, and the joins run on this machine.
int SubmitParallel(const std::string& plan, const std::vector<PlanEntry>& entries, const std::string& hosts, int jobs,
                   bool transfer) {
  std::vector<PlanEntry> first, joins;
  for (const PlanEntry& e : entries) (RunsJob(e) ? first : joins).push_back(e);
  if (const int status = RunParallelPass(plan, first, entries, hosts, jobs, transfer, "parallel-arguments"); status != 0)
    return status;
  if (!joins.empty()) {
    if (const int status = RunParallelPass(plan, joins, entries, transfer ? ":" : hosts, jobs, false,
                                           "parallel-arguments-joins");
        status != 0)
      return status;
  }
  return CollectPlan(plan, false);
}

}  // namespace

int RunSubmit(const Args& args) {
  std::string plan, hosts, max_running_text, cpus_text, partition, time, jobs_text;
  bool slurm = false, parallel = false, wait = false, transfer = false, help = false;
  CLI::App app;
  ConfigureCommandLine(app);
  app.add_flag("-h,--help", help);
  app.add_flag("--slurm", slurm);
  app.add_flag("--parallel", parallel);
  app.add_flag("--wait", wait);
  app.add_flag("--transfer", transfer);
  CLI::Option* max_option = app.add_option("--max-running", max_running_text);
  CLI::Option* cpus_option = app.add_option("--cpus-per-task", cpus_text);
  CLI::Option* jobs_option = app.add_option("--jobs", jobs_text);
  app.add_option("--partition", partition);
  app.add_option("--time", time);
  app.add_option("--hosts", hosts);
  app.add_option("plan", plan);
  if (const auto problem = ParseCommandLine(app, args)) return UsageError(problem.Message());
  if (help) {
    std::fputs(SubmitUsage(), stdout);
    return 0;
  }
  if (slurm == parallel) return UsageError("give one of --slurm and --parallel");
  if (plan.empty()) return UsageError("no plan given");
  int max_running = 0, cpus = 1, jobs = 1;
  if (max_option->count() && !ParseCount(max_running_text, max_running))
    return UsageError("invalid --max-running '" + max_running_text + "': use a whole number of at least 1");
  if (cpus_option->count() && !ParseCount(cpus_text, cpus))
    return UsageError("invalid --cpus-per-task '" + cpus_text + "': use a whole number of at least 1");
  if (jobs_option->count() && !ParseCount(jobs_text, jobs))
    return UsageError("invalid --jobs '" + jobs_text + "': use a whole number of at least 1");
  if (!partition.empty() && !PlainWord(partition)) return UsageError("invalid --partition '" + partition + "'");
  if (!time.empty() && !PlainWord(time)) return UsageError("invalid --time '" + time + "'");
  if (slurm && (!hosts.empty() || transfer || jobs_option->count()))
    return UsageError("--hosts, --jobs and --transfer go with --parallel");
  if (parallel && (max_option->count() || cpus_option->count() || !partition.empty() || !time.empty()))
    return UsageError("--max-running, --cpus-per-task, --partition and --time go with --slurm");
  if (parallel && hosts.empty()) return UsageError("--parallel needs --hosts FILE or --hosts :");

  std::error_code ec;
  plan = fs::absolute(plan, ec).lexically_normal().string();
  std::vector<PlanEntry> entries;
  try {
    entries = ReadPlan(plan);
  } catch (const PlanError& e) {
    std::fprintf(stderr, "tessivane-cli submit: %s\n", e.what());
    return 2;
  }
  if (entries.empty()) return UsageError("the plan '" + plan + "' has no entries");
  if (slurm) return SubmitSlurm(plan, entries, max_running, cpus, partition, time, wait);
  if (hosts != ":") hosts = fs::absolute(hosts, ec).string();
  return SubmitParallel(plan, entries, hosts, jobs, transfer);
}

}  // namespace tessivane::cli
