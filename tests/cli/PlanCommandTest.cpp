// tessivane-cli plan, run-plan, collect and submit, run as real processes: the plan's entries and
// names against convert's, one entry run by each scheduler's index variable, skips, a changed
// source, a missing result; then the same plans on a one-node Slurm started here (job array,
// --wait, a task cancelled mid-run and the plan submitted again), through GNU parallel on this
// machine, and over a loopback ssh with the files sent and returned; a plan with a file cut in
// chunks (its parts, its sound and its join) through both. The cluster tests skip only when the
// programs they need are not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessivane::testing::CliProcess;
using tessivane::testing::ReadTextFile;

// The catalogue's format the byte comparisons use: MPEG-4 Part 2 and AAC, deterministic at one
// thread per codec.
const char* const kFormat = "iPhone (*.mp4)";

struct CliRun {
  int status = -1;
  std::string out, err;
};

// `tessivane-cli ARGS...` to its end, its output in files in `dir`.
CliRun Cli(const std::vector<std::string>& args, const std::string& dir) {
  CliProcess p(args, dir + "/cli.out", dir + "/cli.err");
  CliRun r;
  r.status = p.Wait();
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

std::string Folder(const std::string& name) {
  const std::string dir = tessivane::testing::TempPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<json> PlanLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(ReadTextFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(json::parse(line));
  return lines;
}

json Result(const std::string& plan, int index) {
  const std::string text = ReadTextFile(plan + ".results/" + std::to_string(index) + ".json");
  return text.empty() ? json() : json::parse(text);
}

// Real-shaped sources copied into `dir`: phone, camera, film, surround and disc recordings.
std::vector<std::string> FieldSources(const std::string& dir, std::size_t count) {
  const std::vector<std::string> names = {"phone_h264_90k.mp4", "camera_mjpeg.avi", "film_23976.mkv",
                                          "surround_51.mp4",    "vcd.mpg",          "two_audio.mkv",
                                          "timecode.mov",       "odd_size.avi",     "phone_portrait.mp4"};
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count && i < names.size(); ++i) {
    const std::string path = dir + "/" + names[i];
    fs::copy_file(tessivane::testing::FieldFixturePath(names[i]), path, fs::copy_options::overwrite_existing);
    paths.push_back(path);
  }
  return paths;
}

// convert's outputs of `inputs` in a folder of their own: base name -> bytes.
std::map<std::string, std::string> ConvertOutputs(const std::vector<std::string>& inputs, const std::string& dir) {
  std::vector<std::string> args = {"convert", "-f", kFormat, "--threads", "1", "-o", dir};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CliRun r = Cli(args, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> outputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mp4") outputs[e.path().filename().string()] = ReadTextFile(e.path().string());
  return outputs;
}

// Every planned output holds the bytes convert wrote for its source.
void ExpectSameOutputs(const std::string& plan, const std::map<std::string, std::string>& convert_outputs) {
  const std::vector<json> lines = PlanLines(plan);
  ASSERT_EQ(lines.size(), convert_outputs.size());
  for (const json& line : lines) {
    const std::string output = line["job"]["output"];
    const auto it = convert_outputs.find(fs::path(output).filename().string());
    ASSERT_NE(it, convert_outputs.end()) << output << " is no name convert gave";
    EXPECT_TRUE(ReadTextFile(output) == it->second) << output << " differs from convert's output";
  }
}

CliRun MakePlan(const std::vector<std::string>& inputs, const std::string& out_dir, const std::string& plan,
             std::vector<std::string> options = {"-f", kFormat, "--threads", "1"}) {
  std::vector<std::string> args = {"plan"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", out_dir});
  args.insert(args.end(), inputs.begin(), inputs.end());
  const std::string dir = fs::path(plan).parent_path().string();
  CliRun r = Cli(args, dir);
  std::ofstream(plan, std::ios::binary) << r.out;
  return r;
}

// A variable of this process's environment for the processes it starts, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlanCommand, UsageErrors) {
  const std::string dir = Folder("plan-usage");
  const std::string src = FieldSources(dir, 1)[0];
  const std::string plan = dir + "/p.plan";
  ASSERT_EQ(MakePlan({src}, dir, plan).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"plan", "-f", kFormat, "-j", "2", "-o", dir, src}, "-j does not go with plan"},
      {{"plan", "-f", kFormat, "--json", "-o", dir, src}, "--json does not go with plan"},
      {{"plan", "--preset", "HEVC MKV", "--target-size", "1M", "-o", dir, src}, "--target-size does not go with plan"},
      {{"plan", "-o", dir, src}, "missing -f FORMAT or --preset"},
      {{"run-plan", plan}, "no --index, and none of SLURM_ARRAY_TASK_ID"},
      {{"run-plan", plan, "--index", "1"}, "the plan has 1 entries, no entry 1"},
      {{"run-plan", plan, "--index", "-1"}, "invalid --index '-1'"},
      {{"run-plan", plan, "--index", "0", "--cores", "0"}, "invalid --cores '0'"},
      {{"collect"}, "no plan given"},
      {{"submit", "--slurm", "--parallel", plan}, "give one of --slurm and --parallel"},
      {{"submit", "--parallel", plan}, "--parallel needs --hosts"},
      {{"submit", "--slurm", plan, "--partition", "a b"}, "invalid --partition 'a b'"},
      {{"submit", "--slurm", plan, "--transfer"}, "go with --parallel"},
  };
  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("JOB_COMPLETION_INDEX");
  unsetenv("PARALLEL_SEQ");
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // A plan line this version cannot read names its line and field.
  std::ofstream(dir + "/bad.plan") << ReadTextFile(plan) << "{\"plan\": 1, \"index\": 1, \"kind\": \"job\"}\n";
  const CliRun bad = Cli({"collect", dir + "/bad.plan"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("line 2: plan entry: missing field 'source_size'"), std::string::npos) << bad.err;
}

// The plan holds what convert would run: the same names (earlier jobs' names, the sources and
// the files on disk taken), absolute paths, the source's stamp, a preset embedded whole.
TEST(PlanCommand, EntriesNamedAsConvertNamesThem) {
  const std::string dir = Folder("plan-entries");
  fs::create_directories(dir + "/a");
  fs::create_directories(dir + "/b");
  fs::create_directories(dir + "/out");
  fs::create_directories(dir + "/convert");
  const std::string clip = tessivane::testing::FieldFixturePath("phone_h264_90k.mp4");
  fs::copy_file(clip, dir + "/a/clip.mp4");
  fs::copy_file(clip, dir + "/b/clip.mp4");
  fs::copy_file(tessivane::testing::FieldFixturePath("vcd.mpg"), dir + "/b/clip.mpg");
  // A file already under the first name in both output folders.
  std::ofstream(dir + "/out/clip.mp4") << "taken";
  std::ofstream(dir + "/convert/clip.mp4") << "taken";
  const std::vector<std::string> inputs = {dir + "/a/clip.mp4", dir + "/b"};

  const std::string cwd = fs::current_path().string();
  fs::current_path(dir);
  const CliRun planned = MakePlan({"a/clip.mp4", "b"}, "out", dir + "/p.plan");
  fs::current_path(cwd);
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.err.find("3 entries planned"), std::string::npos) << planned.err;

  std::vector<std::string> convert_names;
  std::vector<std::string> args = {"convert", "-f", kFormat, "--threads", "1", "-o", dir + "/convert"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CliRun converted = Cli(args, dir);
  ASSERT_EQ(converted.status, 0) << converted.err;

  const std::vector<json> lines = PlanLines(dir + "/p.plan");
  ASSERT_EQ(lines.size(), 3u);
  std::set<std::string> plan_names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& line = lines[i];
    EXPECT_EQ(line["plan"], 1);
    EXPECT_EQ(line["index"], i);
    EXPECT_EQ(line["kind"], "job");
    const std::string source = line["job"]["source"], output = line["job"]["output"];
    EXPECT_TRUE(fs::path(source).is_absolute()) << source;
    EXPECT_EQ(fs::path(output).parent_path(), fs::path(dir) / "out");
    struct stat st {};
    ASSERT_EQ(stat(source.c_str(), &st), 0);
    EXPECT_EQ(line["source_size"], st.st_size);
    EXPECT_EQ(line["source_mtime_ns"], int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(line["job"]["format"], kFormat);
    EXPECT_EQ(line["job"]["batch"]["threads"], 1);
    plan_names.insert(fs::path(output).filename().string());
    // convert's line for the same source names the same file in its own folder.
    const std::string done = "Done  " + source + " -> " + dir + "/convert/" + fs::path(output).filename().string();
    EXPECT_NE(converted.out.find(done), std::string::npos) << converted.out;
  }
  EXPECT_EQ(plan_names.size(), 3u);
  EXPECT_EQ(plan_names.count("clip.mp4"), 0u);

  // A preset goes into the record whole: the worker needs no preset files.
  const CliRun preset = MakePlan({dir + "/b/clip.mpg"}, dir + "/out", dir + "/preset.plan", {"--preset", "HEVC MKV"});
  ASSERT_EQ(preset.status, 0) << preset.err;
  const json job = PlanLines(dir + "/preset.plan").at(0)["job"];
  EXPECT_EQ(job["format"], "");
  ASSERT_TRUE(job["preset"].is_object());
  EXPECT_EQ(job["preset"]["video"]["encoder"], "libx265");
  EXPECT_EQ(fs::path(std::string(job["output"])).extension(), ".mkv");
}

// Entries run one by one by index from each scheduler's variable; again they are skipped; a
// changed source fails with its reason; collect prints convert's lines and names what is missing.
TEST(PlanCommand, RunPlanAndCollect) {
  const std::string dir = Folder("plan-run");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  fs::create_directories(dir + "/convert");
  const std::vector<std::string> sources = FieldSources(dir + "/in", 4);
  const std::map<std::string, std::string> convert_outputs = ConvertOutputs(sources, dir + "/convert");
  const std::string plan = dir + "/batch.plan";
  ASSERT_EQ(MakePlan(sources, dir + "/out", plan).status, 0);
  const std::vector<json> lines = PlanLines(plan);
  ASSERT_EQ(lines.size(), 4u);

  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("JOB_COMPLETION_INDEX");
  unsetenv("PARALLEL_SEQ");
  {
    ScopedEnv slurm("SLURM_ARRAY_TASK_ID", "0");
    EXPECT_EQ(Cli({"run-plan", plan}, dir).status, 0);
  }
  {
    ScopedEnv indexed("JOB_COMPLETION_INDEX", "1");
    EXPECT_EQ(Cli({"run-plan", plan}, dir).status, 0);
  }
  {
    ScopedEnv seq("PARALLEL_SEQ", "3");  // from 1: entry 2
    EXPECT_EQ(Cli({"run-plan", plan}, dir).status, 0);
  }
  for (int i = 0; i < 3; ++i) {
    const json result = Result(plan, i);
    ASSERT_TRUE(result.is_object()) << "no result of entry " << i;
    EXPECT_EQ(result["outcome"], "done");
    EXPECT_EQ(result["skipped"], false);
    const std::string output = lines[i]["job"]["output"];
    EXPECT_TRUE(ReadTextFile(output) == convert_outputs.at(fs::path(output).filename().string())) << output;
  }
  // Nothing but the results in the results folder: no temporary file is left.
  for (const auto& e : fs::directory_iterator(plan + ".results"))
    EXPECT_EQ(e.path().extension(), ".json") << e.path();

  // Entry 3 has no result yet: collect names it and fails.
  CliRun collected = Cli({"collect", plan}, dir);
  EXPECT_EQ(collected.status, 1);
  EXPECT_NE(collected.err.find("no result: entry 3, " + std::string(lines[3]["job"]["source"])), std::string::npos)
      << collected.err;
  EXPECT_NE(collected.err.find("3 done, 0 failed, 1 aborted of 4 files"), std::string::npos) << collected.err;

  // CliRun again: entry 0 is skipped, its output untouched.
  const auto before = fs::last_write_time(std::string(lines[0]["job"]["output"]));
  EXPECT_EQ(Cli({"run-plan", plan, "--index", "0"}, dir).status, 0);
  EXPECT_EQ(Result(plan, 0)["skipped"], true);
  EXPECT_EQ(fs::last_write_time(std::string(lines[0]["job"]["output"])), before);

  // An output cut short under its final name is no finished run: the entry runs again.
  const std::string cut = lines[1]["job"]["output"];
  fs::resize_file(cut, fs::file_size(cut) / 3);
  EXPECT_EQ(Cli({"run-plan", plan, "--index", "1"}, dir).status, 0);
  EXPECT_EQ(Result(plan, 1)["skipped"], false);
  EXPECT_TRUE(ReadTextFile(cut) == convert_outputs.at(fs::path(cut).filename().string()));

  // The source of entry 3 changed after the plan was made: it fails with the reason.
  const std::string changed = lines[3]["job"]["source"];
  std::ofstream(changed, std::ios::app | std::ios::binary) << std::string(100, '\0');
  const CliRun failed = Cli({"run-plan", plan, "--index", "3"}, dir);
  EXPECT_EQ(failed.status, 1);
  const json result = Result(plan, 3);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_NE(std::string(result["message"]).find("the source changed since the plan was made"), std::string::npos);
  EXPECT_FALSE(fs::exists(std::string(lines[3]["job"]["output"])));

  // collect: convert's lines, the failure with its reason, the totals, exit status 1.
  collected = Cli({"collect", plan}, dir);
  EXPECT_EQ(collected.status, 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(collected.out.find("Done  " + std::string(lines[i]["job"]["source"]) + " -> " +
                                 std::string(lines[i]["job"]["output"]) + "\n"),
              std::string::npos)
        << collected.out;
  EXPECT_NE(collected.out.find("Fail  " + changed), std::string::npos) << collected.out;
  EXPECT_NE(collected.err.find("3 done, 1 failed, 0 aborted of 4 files"), std::string::npos) << collected.err;
  const CliRun as_json = Cli({"collect", plan, "--json"}, dir);
  EXPECT_EQ(as_json.status, 1);
  EXPECT_NE(as_json.out.find("\"event\": \"fail\""), std::string::npos) << as_json.out;
}

// ---- the engines that run plans

const std::string kScripts = TESSIVANE_PLAN_SCRIPTS;

// A daemon set started by one of the scripts beside this test, stopped by its process ids.
class Daemons {
 public:
  Daemons(const std::string& script, const std::string& dir, const std::string& option = "")
      : script_(kScripts + "/" + script), dir_(dir) {
    const auto run = tessivane::testing::RunShell("OWNER_PID=" + std::to_string(getpid()) + " " +
                                                   tessivane::testing::ShellQuote(script_) + " start " +
                                                   tessivane::testing::ShellQuote(dir_) + " " + option + " 2>" +
                                                   tessivane::testing::ShellQuote(dir_ + ".start-err"));
    status_ = run.status;
    message_ = ReadTextFile(dir_ + ".start-err");
  }
  ~Daemons() {
    tessivane::testing::RunShell(tessivane::testing::ShellQuote(script_) + " stop " + tessivane::testing::ShellQuote(dir_));
  }
  bool Missing() const { return status_ == 77; }
  bool Up() const { return status_ == 0; }
  const std::string& Message() const { return message_; }

 private:
  std::string script_, dir_;
  int status_ = -1;
  std::string message_;
};

bool Installed(const char* program) {
  return tessivane::testing::RunShell(std::string("PATH=$PATH:/usr/sbin command -v ") + program + " >/dev/null").status == 0;
}

std::string ShellOut(const std::string& command) { return tessivane::testing::RunShell(command).out; }

TEST(PlanOnSlurm, ArrayRunsThePlanAgainAndAfterACancel) {
  for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch"})
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed (slurm-wlm, munge): scripts/install-deps.sh";
  const std::string dir = Folder("plan-slurm");
  // Arrays of at most 5 tasks: the plan of 6 goes as two arrays, the second from entry 5.
  Daemons slurm("slurm-node.sh", dir + "/node", "6");
  if (slurm.Missing()) GTEST_SKIP() << slurm.Message();
  ASSERT_TRUE(slurm.Up()) << slurm.Message();
  ScopedEnv conf("SLURM_CONF", dir + "/node/slurm.conf");

  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  fs::create_directories(dir + "/convert");
  const std::vector<std::string> sources = FieldSources(dir + "/in", 6);
  const auto convert_outputs = ConvertOutputs(sources, dir + "/convert");
  const std::string plan = dir + "/batch.plan";
  ASSERT_EQ(MakePlan(sources, dir + "/out", plan).status, 0);

  CliRun r = Cli({"submit", "--slurm", plan, "--cpus-per-task", "2", "--wait"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("6 done, 0 failed, 0 aborted of 6 files"), std::string::npos) << r.err;
  const std::string script = ReadTextFile(plan + ".sbatch");
  EXPECT_NE(script.find("#SBATCH --array=0-4\n"), std::string::npos) << script;
  // The job ids come first, one a line, then collect's lines.
  std::vector<std::string> ids;
  {
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && !line.empty() &&
                           line.find_first_not_of("0123456789") == std::string::npos;)
      ids.push_back(line);
  }
  ASSERT_EQ(ids.size(), 2u) << "not two job ids: " << r.out;
  EXPECT_NE(script.find("#SBATCH --requeue\n"), std::string::npos);
  EXPECT_NE(script.find("#SBATCH --cpus-per-task=2\n"), std::string::npos);
  EXPECT_EQ(script.find(dir), std::string::npos) << "a path inside the script's text";
  ExpectSameOutputs(plan, convert_outputs);
  // Each task's log is in the results folder, under the array's id and the task's.
  const std::string& first_id = ids[0];
  EXPECT_NE(ReadTextFile(plan + ".results/slurm-" + first_id + "_3.out").find("entry 3: Done"), std::string::npos)
      << "no log of task 3 in " << plan << ".results";
  const std::string& second_id = ids[1];
  EXPECT_NE(ReadTextFile(plan + ".results/slurm-" + second_id + "_0.out").find("entry 5: Done"), std::string::npos)
      << "task 0 of the second array did not run entry 5";

  // Again, at most 2 tasks at once (the second array then waits for the first): every entry is
  // skipped, no output is written anew.
  std::map<std::string, fs::file_time_type> times;
  for (const json& line : PlanLines(plan)) times[line["job"]["output"]] = fs::last_write_time(std::string(line["job"]["output"]));
  r = Cli({"submit", "--slurm", plan, "--max-running", "2", "--wait"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadTextFile(plan + ".sbatch").find("#SBATCH --array=0-4%2\n"), std::string::npos);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Result(plan, i)["skipped"], true) << i;
  for (const auto& [output, time] : times) EXPECT_EQ(fs::last_write_time(output), time) << output;

  // A long job cancelled while it writes, then the plan submitted again.
  tessivane::testing::MediaSpec spec;
  spec.path = dir + "/in/long.mkv";
  spec.video_codec = "mpeg4";
  spec.width = 320;
  spec.height = 180;
  spec.fps_num = 30000;
  spec.fps_den = 1001;
  spec.audio_codec = "aac";
  spec.sample_rate = 48000;
  spec.duration_s = 4;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  const std::string long_plan = dir + "/long.plan";
  ASSERT_EQ(MakePlan({spec.path}, dir + "/out", long_plan, {"--preset", "HEVC MKV", "--threads", "1"}).status, 0);
  const std::string output = PlanLines(long_plan).at(0)["job"]["output"];
  const std::string part = (fs::path(output).parent_path() / ("." + fs::path(output).filename().string() + ".part")).string();
  r = Cli({"submit", "--slurm", long_plan}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string job_id = r.out.substr(0, r.out.find('\n'));
  bool writing = false;
  for (int waited = 0; waited < 600 && !writing; ++waited) {
    writing = fs::exists(part);  // opened: the run is under way
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(writing) << "the task never started writing " << part;
  ASSERT_EQ(tessivane::testing::RunShell("scancel " + job_id).status, 0);
  for (int waited = 0; waited < 300; ++waited) {
    if (ShellOut("squeue --noheader --jobs=" + job_id + " --format=%i 2>/dev/null").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Nothing under the final name: a cancelled run leaves no file that looks finished.
  EXPECT_FALSE(fs::exists(output));
  // The stopped run said so, and its part is no longer under the final name.
  EXPECT_EQ(Result(long_plan, 0)["outcome"], "aborted");
  r = Cli({"collect", long_plan}, dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Abort " + spec.path + ": stopped"), std::string::npos) << r.out;

  r = Cli({"submit", "--slurm", long_plan, "--wait"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const tessivane::testing::MediaFacts facts = tessivane::testing::ReadBack(output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Video()->codec, "hevc");
  const tessivane::testing::MediaFacts source = tessivane::testing::ReadBack(spec.path);
  ASSERT_TRUE(source.ok && source.Video()) << source.error;
  EXPECT_EQ(facts.Video()->frames_or_samples, source.Video()->frames_or_samples);
  EXPECT_EQ(facts.Video()->decode_errors, 0);
  ASSERT_NE(facts.Audio(), nullptr);
  EXPECT_NEAR(facts.Audio()->duration_s, spec.duration_s, 0.05);
  EXPECT_FALSE(fs::exists(part));
}

TEST(PlanOnParallel, ThisMachineAndALoopbackWorker) {
  if (!Installed("parallel")) GTEST_SKIP() << "GNU parallel is not installed: scripts/install-deps.sh";
  const std::string dir = Folder("plan-parallel");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  fs::create_directories(dir + "/convert");
  const std::vector<std::string> sources = FieldSources(dir + "/in", 4);
  const auto convert_outputs = ConvertOutputs(sources, dir + "/convert");
  const std::string plan = dir + "/batch.plan";
  ASSERT_EQ(MakePlan(sources, dir + "/out", plan).status, 0);
  CliRun r = Cli({"submit", "--parallel", plan, "--hosts", ":", "--jobs", "3"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("4 done, 0 failed, 0 aborted of 4 files"), std::string::npos) << r.err;
  ExpectSameOutputs(plan, convert_outputs);

  // No shared storage: a worker over ssh gets each source and sends back the output and result.
  Daemons ssh("ssh-loopback.sh", dir + "/ssh");
  if (ssh.Missing()) GTEST_SKIP() << ssh.Message();
  ASSERT_TRUE(ssh.Up()) << ssh.Message();
  fs::create_directories(dir + "/sent");
  const std::string sent_plan = dir + "/sent.plan";
  // Sources whose names need quoting on the worker's shell.
  fs::create_directories(dir + "/in/it's here");
  const std::vector<std::string> odd = {dir + "/in/it's here/a $b.mp4", dir + "/in/it's here/c;d.avi"};
  fs::copy_file(sources[0], odd[0]);
  fs::copy_file(sources[1], odd[1]);
  ASSERT_EQ(MakePlan(odd, dir + "/sent", sent_plan).status, 0);
  r = Cli({"submit", "--parallel", sent_plan, "--hosts", dir + "/ssh/hosts", "--jobs", "2", "--transfer"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<json> lines = PlanLines(sent_plan);
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string output = lines[i]["job"]["output"];
    const std::string original = fs::path(sources[i]).stem().string() + ".mp4";
    EXPECT_TRUE(ReadTextFile(output) == convert_outputs.at(original)) << output;
    EXPECT_EQ(Result(sent_plan, static_cast<int>(i))["outcome"], "done");
  }
}

// ---- a plan with a file in chunks

// A phone recording long enough to cut in three (H.264 in a 90 kHz time base, a key picture every
// 12, AAC), and a camera clip whose only key picture is its first: it has nothing to cut at.
std::vector<std::string> ChunkSources(const std::string& dir) {
  fs::create_directories(dir);
  const std::string chunked = dir + "/long phone.mp4";
  EXPECT_EQ(tessivane::testing::MakePhoneClip(chunked, 90000, {}, 6.0), "");
  tessivane::testing::MediaSpec spec;
  spec.path = dir + "/camera.avi";
  spec.video_codec = "mpeg4";
  spec.fps_num = 30000;
  spec.fps_den = 1001;
  spec.audio_codec = "mp2";
  spec.sample_rate = 48000;
  spec.duration_s = 1.5;
  spec.video_options = {{"g", "1000"}};
  EXPECT_EQ(tessivane::testing::MakeMedia(spec), "");
  return {chunked, spec.path};
}

const std::vector<std::string> kChunkOptions = {"-f", kFormat, "--threads", "1", "--chunks", "3"};

// convert --chunks 3 of the same sources: base name -> bytes.
std::map<std::string, std::string> ChunkedConvertOutputs(const std::vector<std::string>& inputs, const std::string& dir) {
  fs::create_directories(dir);
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), kChunkOptions.begin(), kChunkOptions.end());
  args.insert(args.end(), {"-o", dir});
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CliRun r = Cli(args, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> outputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mp4") outputs[e.path().filename().string()] = ReadTextFile(e.path().string());
  return outputs;
}

// The joined file against convert's: decoded pictures and sound samples, durations and first
// timestamps equal; then the bytes.
void ExpectLikeChunkedConvert(const std::string& output, const std::string& reference) {
  const tessivane::testing::MediaFacts got = tessivane::testing::ReadBack(output);
  const tessivane::testing::MediaFacts want = tessivane::testing::ReadBack(reference);
  ASSERT_TRUE(got.ok) << output << ": " << got.error;
  ASSERT_TRUE(want.ok) << reference << ": " << want.error;
  ASSERT_TRUE(got.Video() && want.Video() && got.Audio() && want.Audio()) << output;
  EXPECT_EQ(got.Video()->frames_or_samples, want.Video()->frames_or_samples) << output;
  EXPECT_GT(got.Video()->frames_or_samples, 170);  // 6 s at 30 fps: every picture of the source
  EXPECT_EQ(got.Video()->decode_errors, 0);
  EXPECT_DOUBLE_EQ(got.Video()->duration_s, want.Video()->duration_s) << output;
  EXPECT_DOUBLE_EQ(got.Video()->start_s, want.Video()->start_s) << output;
  EXPECT_EQ(got.Audio()->frames_or_samples, want.Audio()->frames_or_samples) << output;
  EXPECT_DOUBLE_EQ(got.Audio()->start_s, want.Audio()->start_s) << output;
  EXPECT_DOUBLE_EQ(got.duration_s, want.duration_s) << output;
  EXPECT_TRUE(ReadTextFile(output) == ReadTextFile(reference)) << output << " differs from convert --chunks' output";
}

// The output folder holds the two files and nothing else: no part is left.
void ExpectOnlyOutputs(const std::string& folder, const std::vector<json>& lines) {
  std::set<std::string> want, got;
  for (const json& line : lines)
    if (line["kind"] == "job" || line["kind"] == "join") want.insert(std::string(line["job"]["output"]));
  for (const auto& e : fs::directory_iterator(folder)) got.insert(e.path().string());
  EXPECT_EQ(got, want);
}

struct ChunkPlan {
  std::string dir, plan;
  std::vector<std::string> sources;
  std::vector<json> lines;
  std::map<std::string, std::string> convert_outputs;
  std::string joined;  // the chunked file's output
};

// The sources, convert's outputs of them and their plan with --chunks 3, its entries checked:
// three chunks and the sound of the phone recording, the camera clip's job, the join last.
void MakeChunkPlan(const std::string& name, ChunkPlan& p) {
  p.dir = Folder(name);
  p.sources = ChunkSources(p.dir + "/in");
  p.convert_outputs = ChunkedConvertOutputs(p.sources, p.dir + "/convert");
  ASSERT_EQ(p.convert_outputs.size(), 2u);
  fs::create_directories(p.dir + "/out");
  p.plan = p.dir + "/batch.plan";
  const CliRun planned = MakePlan(p.sources, p.dir + "/out", p.plan, kChunkOptions);
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.err.find("6 entries planned (1 file in chunks)"), std::string::npos) << planned.err;
  EXPECT_NE(planned.err.find(p.sources[1] + ": not in chunks: the video has no key picture to cut at"), std::string::npos)
      << planned.err;
  p.lines = PlanLines(p.plan);
  ASSERT_EQ(p.lines.size(), 6u);
  const std::vector<std::string> kinds = {"chunk", "chunk", "chunk", "sound", "job", "join"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(p.lines[i]["index"], i);
    EXPECT_EQ(p.lines[i]["kind"], kinds[i]) << i;
    EXPECT_EQ(std::string(p.lines[i]["job"]["source"]), p.sources[i == 4 ? 1 : 0]) << i;
    if (i < 4) {
      EXPECT_EQ(p.lines[i]["part_of"], 5) << i;
    }
  }
  const json& join = p.lines[5];
  EXPECT_EQ(join["after"], json::array({0, 1, 2, 3}));
  p.joined = join["job"]["output"];
  EXPECT_EQ(join["join"]["output"], p.joined);
  EXPECT_EQ(fs::path(p.joined).filename(), "long phone.mp4");
  // Each part writes a hidden file of its own beside the output, the one the join reads.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(join["join"]["video_parts"][i], p.lines[i]["job"]["output"]);
  EXPECT_EQ(join["join"]["other_part"], p.lines[3]["job"]["output"]);
}

// A chunked plan's lines are read as strictly as the others: each fault named with its line.
TEST(PlanChunks, StrictReaderOfChunkEntries) {
  const std::string dir = Folder("plan-chunks-strict");
  const std::vector<std::string> sources = ChunkSources(dir + "/in");
  const std::string plan = dir + "/batch.plan";
  ASSERT_EQ(MakePlan(sources, dir, plan, kChunkOptions).status, 0);
  const std::vector<json> lines = PlanLines(plan);
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_EQ(lines[5]["kind"], "join");
  struct Case {
    const char* what;
    void (*spoil)(std::vector<json>&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown field of the step", [](std::vector<json>& l) { l[5]["join"]["frames"] = 1; },
       "line 6: join: unknown field 'frames'"},
      {"step field of a wrong type", [](std::vector<json>& l) { l[5]["join"]["video_parts"] = "x"; },
       "line 6: join: field 'video_parts' must be a list"},
      {"parts and starts differ", [](std::vector<json>& l) { l[5]["join"]["part_start_us"].erase(0); },
       "line 6: join: fields 'video_parts' and 'part_start_us' must list the same parts"},
      {"join without its parts", [](std::vector<json>& l) { l[5].erase("after"); },
       "line 6: plan entry: a join entry needs field 'after'"},
      {"join without its step", [](std::vector<json>& l) { l[5].erase("join"); },
       "line 6: plan entry: missing field 'join'"},
      {"step of another output", [](std::vector<json>& l) { l[5]["join"]["output"] = "/elsewhere.mp4"; },
       "line 6: plan entry: the join's output '/elsewhere.mp4' is not the job's"},
      {"a part without its join", [](std::vector<json>& l) { l[1].erase("part_of"); },
       "line 2: plan entry: field 'part_of' belongs to a chunk or sound entry"},
      {"a job with a step", [](std::vector<json>& l) { l[4]["join"] = l[5]["join"]; },
       "line 5: plan entry: field 'join' belongs to a join entry"},
      {"a join listing a job", [](std::vector<json>& l) { l[5]["after"] = json::array({0, 1, 2, 4}); },
       "line 6: join entry 5 lists entry 4, which is no part of it before it"},
      {"a part of a job", [](std::vector<json>& l) { l[4]["kind"] = "sound"; l[4]["part_of"] = 3; },
       "entry 4 is part of entry 3, which is no join entry"},
      {"unknown kind", [](std::vector<json>& l) { l[4]["kind"] = "split"; },
       "line 5: plan entry: unknown kind 'split' (job, chunk, sound or join)"},
  };
  for (const Case& c : cases) {
    std::vector<json> spoilt = lines;
    c.spoil(spoilt);
    std::string text;
    for (const json& line : spoilt) text += line.dump() + "\n";
    const std::string bad = dir + "/bad.plan";
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << text;
    const CliRun r = Cli({"collect", bad}, dir);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
  }
  // A join runs where its parts are, never on a worker's copy of its line.
  std::ofstream(dir + "/5.entry", std::ios::binary) << lines[5].dump() << "\n";
  const CliRun here = Cli({"run-plan", dir + "/5.entry", "--index", "5", "--here"}, dir);
  EXPECT_EQ(here.status, 2);
  EXPECT_NE(here.err.find("entry 5 is a join, which runs where its parts are (not with --here)"), std::string::npos)
      << here.err;
}

// The join run before its parts fails with its reason and collect names the parts without a
// result; the plan through GNU parallel on this machine then gives convert --chunks' files, with
// no part left; again, everything is skipped.
TEST(PlanChunks, JoinWaitsForItsPartsThenParallelRunsThePlan) {
  if (!Installed("parallel")) GTEST_SKIP() << "GNU parallel is not installed: scripts/install-deps.sh";
  ChunkPlan p;
  ASSERT_NO_FATAL_FAILURE(MakeChunkPlan("plan-chunks", p));

  CliRun r = Cli({"run-plan", p.plan, "--index", "5"}, p.dir);
  EXPECT_EQ(r.status, 1) << r.err;
  json result = Result(p.plan, 5);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["message"], "part entry 0 has no result: the join runs once its parts are done");
  EXPECT_FALSE(fs::exists(p.joined));
  // Two parts run, one of them again as a lone task would: the join still waits.
  EXPECT_EQ(Cli({"run-plan", p.plan, "--index", "0"}, p.dir).status, 0);
  EXPECT_EQ(Cli({"run-plan", p.plan, "--index", "3"}, p.dir).status, 0);
  EXPECT_EQ(Cli({"run-plan", p.plan, "--index", "5"}, p.dir).status, 1);
  EXPECT_EQ(Result(p.plan, 5)["message"], "part entry 1 has no result: the join runs once its parts are done");
  r = Cli({"collect", p.plan}, p.dir);
  EXPECT_EQ(r.status, 1);
  // Two files, not six entries; the chunked one failed with the join's reason, the missing parts
  // and the job without a result named.
  EXPECT_NE(r.err.find("0 done, 1 failed, 1 aborted of 2 files"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Fail  " + p.sources[0] + ": part entry 1 has no result"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("3 entries without a result: 1, 2, 4"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no result: entry 2, " + p.sources[0] + " (chunk 3 of 3)"), std::string::npos) << r.err;

  r = Cli({"submit", "--parallel", p.plan, "--hosts", ":", "--jobs", "3"}, p.dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("2 done, 0 failed, 0 aborted of 2 files"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Done  " + p.sources[0] + " -> " + p.joined + "\n"), std::string::npos) << r.out;
  ExpectLikeChunkedConvert(p.joined, p.dir + "/convert/long phone.mp4");
  const std::string plain = p.lines[4]["job"]["output"];
  EXPECT_TRUE(ReadTextFile(plain) == p.convert_outputs.at("camera.mp4")) << plain;
  ExpectOnlyOutputs(p.dir + "/out", p.lines);
  EXPECT_EQ(Result(p.plan, 0)["skipped"], true);  // its part was there and read back
  EXPECT_EQ(Result(p.plan, 1)["skipped"], false);

  // Again: the parts are skipped though their files are gone (the join is done), the join is
  // skipped, nothing is written anew.
  const auto joined_time = fs::last_write_time(p.joined);
  r = Cli({"submit", "--parallel", p.plan, "--hosts", ":"}, p.dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Result(p.plan, i)["skipped"], true) << i;
  EXPECT_EQ(fs::last_write_time(p.joined), joined_time);
  ExpectOnlyOutputs(p.dir + "/out", p.lines);
}

// The same plan on the one-node Slurm: the parts as an array, the join a job that waits for its
// parts' tasks; a part that fails leaves the join cancelled and collect says which part.
TEST(PlanChunksOnSlurm, JoinRunsAfterItsPartsTasks) {
  for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch"})
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed (slurm-wlm, munge): scripts/install-deps.sh";
  ChunkPlan p;
  ASSERT_NO_FATAL_FAILURE(MakeChunkPlan("plan-chunks-slurm", p));
  Daemons slurm("slurm-node.sh", p.dir + "/node");
  if (slurm.Missing()) GTEST_SKIP() << slurm.Message();
  ASSERT_TRUE(slurm.Up()) << slurm.Message();
  ScopedEnv conf("SLURM_CONF", p.dir + "/node/slurm.conf");

  CliRun r = Cli({"submit", "--slurm", p.plan, "--wait"}, p.dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("2 done, 0 failed, 0 aborted of 2 files"), std::string::npos) << r.err;
  // The array's id, then the join's.
  std::vector<std::string> ids;
  {
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && !line.empty() &&
                           line.find_first_not_of("0123456789") == std::string::npos;)
      ids.push_back(line);
  }
  ASSERT_EQ(ids.size(), 2u) << r.out;
  EXPECT_NE(ReadTextFile(p.plan + ".results/slurm-" + ids[1] + "_0.out").find("entry 5: Done"), std::string::npos);
  ExpectLikeChunkedConvert(p.joined, p.dir + "/convert/long phone.mp4");
  EXPECT_TRUE(ReadTextFile(std::string(p.lines[4]["job"]["output"])) == p.convert_outputs.at("camera.mp4"));
  ExpectOnlyOutputs(p.dir + "/out", p.lines);

  // Again with the joined file gone and a part's source changed: that part fails, its join is
  // never run, and collect names the part and why.
  fs::remove(p.joined);
  for (int i = 0; i < 6; ++i) fs::remove(p.plan + ".results/" + std::to_string(i) + ".json");
  std::ofstream(p.sources[0], std::ios::app | std::ios::binary) << std::string(100, '\0');
  r = Cli({"submit", "--slurm", p.plan, "--wait"}, p.dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(p.plan + ".results/5.json")) << "the join ran after its parts failed";
  EXPECT_NE(r.out.find("Fail  " + p.sources[0] + ": part entry 0 (chunk 1 of 3): '" + p.sources[0] +
                       "': the source changed since the plan was made"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("1 done, 1 failed, 0 aborted of 2 files"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(p.joined));
}

}  // namespace
