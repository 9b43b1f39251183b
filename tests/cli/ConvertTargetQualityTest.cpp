// convert --target-quality on a phone-shaped 720p recording (90 kHz, jittered, dropped pictures,
// scenes of different motion) with the H.264 preset: the value the sample encodes found, checked
// against the whole output read back (compare --json and the tests' own libavfilter ssim graph),
// against an encode one step better; a target out of reach, said, and failed with --strict by a
// second run on the first one's cached trials.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "SsimGraph.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;
using Json = nlohmann::json;

namespace {

class ConvertTargetQuality : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RequireLibraries();
    setenv("XDG_CONFIG_HOME", TempPath("target_config").c_str(), 1);  // the shipped presets only
  }
  void SetUp() override {
    source_ = FieldFixturePath("textured_720p_phone.mp4");
    cache_ = TempPath("target_cache_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(cache_);
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  std::string Folder(const std::string& name) {
    const std::string dir = TempPath("target_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  // The JSON events of a --json run, and its status.
  struct JsonRun {
    int status = -1;
    std::vector<Json> events;
    std::string err;
    const Json* Ended() const {
      for (const Json& e : events)
        if (e.value("event", "") == "done" || e.value("event", "") == "fail") return &e;
      return nullptr;
    }
  };
  JsonRun RunJson(std::vector<std::string> args, const std::string& dir) {
    args.insert(args.begin(), "--json");
    const ConvertRun run = RunConvert(args, dir);
    JsonRun r;
    r.status = run.status;
    r.err = run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) r.events.push_back(Json::parse(line));
    return r;
  }
  double CompareMean(const std::string& output) {
    const ShellRun compare =
        RunShell(ShellQuote(TESSIVANE_CLI_PATH) + " compare --json " + ShellQuote(output) + " " + ShellQuote(source_));
    EXPECT_EQ(compare.status, 0) << compare.out;
    return Json::parse(compare.out)["ssim"]["mean"].get<double>();
  }
  std::string source_, cache_;
};

TEST_F(ConvertTargetQuality, TheWholeOutputMeetsTheTargetAndIsSmallerThanOneStepBetter) {
  const double wanted = 0.97;
  const std::vector<std::string> args = {"--preset", "H.264 MP4 1080p", "--speed", "veryfast", "--target-quality",
                                         "ssim:0.97", "--verify"};
  const std::string dir = Folder("first");
  std::vector<std::string> first_args = args;
  first_args.insert(first_args.end(), {"-o", dir, source_});
  const JsonRun first = RunJson(first_args, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  const Json* done = first.Ended();
  ASSERT_TRUE(done && (*done)["event"] == "done") << first.err;
  const Json& t = (*done)["target"];
  ASSERT_TRUE(t.is_object()) << done->dump();
  EXPECT_EQ(t["metric"], "ssim");
  EXPECT_DOUBLE_EQ(t["wanted"].get<double>(), wanted);
  EXPECT_TRUE(t["reached"].get<bool>());
  const int value = t["value"].get<int>();
  EXPECT_GT(value, 0);
  EXPECT_LT(value, 51);
  EXPECT_GE(t["predicted"].get<double>(), wanted);
  EXPECT_GE(t["trials"].get<int>(), 2);  // the value and the next one, at least
  EXPECT_GT(t["search_s"].get<double>(), 0);
  const std::string output = (*done)["output"];
  ASSERT_TRUE(fs::exists(output));
  // Each round of the search was shown as it began, before the job's own events: rounds from 1,
  // one or two values each, the trials before it counted, every value tried once, the chosen
  // value and the next one among them.
  std::vector<int> tried;
  int rounds = 0;
  bool job_events = false;
  for (const Json& e : first.events) {
    if (e["event"] != "search") {
      job_events = job_events || e["event"] == "progress" || e["event"] == "start";
      continue;
    }
    SCOPED_TRACE(e.dump());
    EXPECT_FALSE(job_events);
    EXPECT_EQ(e["file"], source_);
    EXPECT_EQ(e["round"].get<int>(), ++rounds);
    EXPECT_EQ(e["trials"].get<int>(), static_cast<int>(tried.size()));
    ASSERT_TRUE(e["values"].is_array());
    EXPECT_GE(e["values"].size(), 1u);
    EXPECT_LE(e["values"].size(), 2u);
    for (const Json& v : e["values"]) {
      EXPECT_EQ(std::count(tried.begin(), tried.end(), v.get<int>()), 0);
      tried.push_back(v.get<int>());
    }
  }
  EXPECT_GE(rounds, 1);
  EXPECT_EQ(static_cast<int>(tried.size()), t["trials"].get<int>());
  EXPECT_EQ(std::count(tried.begin(), tried.end(), value), 1);
  EXPECT_EQ(std::count(tried.begin(), tried.end(), value + 1), 1);

  // The whole output, read back three ways: --verify, compare, and the tests' own graph.
  const double measured = t["measured"].get<double>();
  EXPECT_GE(measured, wanted - 0.003);
  const double compared = CompareMean(output);
  EXPECT_NEAR(compared, measured, 1e-6);
  std::vector<tessivane::FramePtr> out, src;
  ASSERT_EQ(DecodeAll(output, out), "");
  ASSERT_EQ(DecodeAll(source_, src), "");
  const double own = MeanSsim(out, src);
  EXPECT_GE(own, wanted - 0.003);
  // compare and libavfilter's own ssim filter on the same pairs.
  EXPECT_NEAR(own, compared, 0.001);
  EXPECT_LT(own, 0.9999);  // no copy of the source
  // The size predicted from the samples, and no larger than one step better would give.
  const int64_t bytes = static_cast<int64_t>(fs::file_size(output));
  EXPECT_NEAR(static_cast<double>(t["predicted_bytes"].get<int64_t>()), static_cast<double>(bytes), 0.25 * bytes);
  // Within a tenth: the samples' keyframes and their share of the source's bytes are weighed.
  EXPECT_NEAR(static_cast<double>(t["predicted_bytes"].get<int64_t>()), static_cast<double>(bytes), 0.10 * bytes);
  const std::string better_dir = Folder("better");
  const ConvertRun better = RunConvert({"--preset", "H.264 MP4 1080p", "--speed", "veryfast", "--quality",
                                        std::to_string(value - 1), "-o", better_dir, source_},
                                       better_dir);
  ASSERT_EQ(better.status, 0) << better.err;
  EXPECT_LT(bytes, static_cast<int64_t>(fs::file_size(better.output)));

  // The same job as a plan: the target travels in the entry's preset and its worker searches, here
  // on this machine's cache (no trial left to run) to the same value, and the output meets it.
  const std::string plan_dir = Folder("plan");
  const std::string plan = plan_dir + "/t.plan";
  const std::string cli = ShellQuote(TESSIVANE_CLI_PATH);
  const ShellRun planned = RunShell(cli + " plan --preset 'H.264 MP4 1080p' --speed veryfast --target-quality ssim:0.97 -o " +
                                    ShellQuote(plan_dir) + " " + ShellQuote(source_) + " > " + ShellQuote(plan));
  ASSERT_EQ(planned.status, 0);
  const Json entry = Json::parse(ReadTextFile(plan));
  EXPECT_EQ(entry.dump().find("\"target\":{\"ssim\":0.97}") != std::string::npos, true) << entry.dump();
  const ShellRun ran = RunShell(cli + " run-plan " + ShellQuote(plan) + " --index 0 2>&1");
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("ssim 0.97 wanted: value " + std::to_string(value) + ", "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find(", 0 trials"), std::string::npos) << ran.out;
  const std::string plan_output = entry["job"]["output"].get<std::string>();
  ASSERT_TRUE(fs::exists(plan_output)) << ran.out;
  EXPECT_GE(CompareMean(plan_output), wanted - 0.003);
}

TEST_F(ConvertTargetQuality, ATargetOutOfReachIsSaidAndFailsWithStrictOnTheCachedTrials) {
  // No value of the encoder's scale comes near a PSNR of 99 dB (identical pictures).
  const std::vector<std::string> args = {"--preset", "H.264 MP4 1080p", "--speed", "ultrafast", "--target-quality",
                                         "psnr:99"};
  const std::string dir = Folder("reach");
  std::vector<std::string> plain = args;
  plain.insert(plain.end(), {"-o", dir, source_});
  const ConvertRun run = RunConvert(plain, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // Done at the nearest value (the best the scale has), the line says it missed and by how much.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("^Done .* \\(psnr 99\\.00 dB wanted: value 1, predicted [0-9]{2}\\.[0-9]{2} dB,"
                                                     " [0-9.]+ MB, [0-9]+ trials? in [0-9.]+ s; PSNR 99\\.00 dB is out of "
                                                     "reach: PSNR [0-9]{2}\\.[0-9]{2} dB at the best value 1\\)")))
      << run.out;
  ASSERT_FALSE(run.output.empty());
  // While it searched, the progress lines (stderr, no terminal) said so for the file.
  EXPECT_TRUE(std::regex_search(run.err, std::regex("quality search round 1 +ETA +--:-- +textured_720p_phone\\.mp4")))
      << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("value ([0-9]+), predicted ([0-9.]+) dB")));

  const std::string strict_dir = Folder("strict");
  std::vector<std::string> strict = args;
  strict.insert(strict.end(), {"--strict", "-o", strict_dir, source_});
  const JsonRun failed = RunJson(strict, strict_dir);
  EXPECT_EQ(failed.status, 1);
  const Json* end = failed.Ended();
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["event"], "fail");
  EXPECT_NE((*end)["message"].get<std::string>().find("out of reach"), std::string::npos) << end->dump();
  EXPECT_EQ((*end)["target"]["reached"], false);
  EXPECT_EQ((*end)["target"]["reason"], "quality");
  EXPECT_EQ((*end)["output"], "");
  // The second search ran on the first one's trials (the cache), to the same value and score.
  EXPECT_EQ((*end)["target"]["trials"].get<int>(), 0);
  EXPECT_EQ(std::count_if(failed.events.begin(), failed.events.end(), [](const Json& e) { return e["event"] == "search"; }), 0);
  EXPECT_EQ((*end)["target"]["value"].get<int>(), std::stoi(m[1]));
  EXPECT_NEAR((*end)["target"]["predicted"].get<double>(), std::stod(m[2]), 0.006);
}

TEST_F(ConvertTargetQuality, WrongUsesAreRefusedBeforeAnythingRuns) {
  const std::string dir = Folder("usage");
  const struct {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{"--preset", "H.264 MP4 1080p", "--target-quality", "vmaf:95"}, "invalid --target-quality 'vmaf:95'"},
      {{"--preset", "H.264 MP4 1080p", "--target-quality", "ssim:1.5"}, "invalid --target-quality 'ssim:1.5'"},
      {{"--preset", "H.264 MP4 1080p", "--target-quality", "ssim:0.98", "--quality", "20"},
       "--target-quality and --quality, --bitrate or --target-size contradict each other"},
      {{"-f", "iPhone (*.mp4)", "--target-quality", "ssim:0.98"}, "--target-quality, --max-size, --verify and --strict need --preset"},
      {{"--preset", "H.264 MP4 1080p", "--verify"}, "--max-size, --verify and --strict need a quality target"},
      {{"--preset", "MKV Remux", "--target-quality", "ssim:0.98"}, "has no video encoder with a constant-quality mode"},
      {{"--preset", "H.264 MP4 1080p", "--target-quality", "ssim:0.98", "--max-size", "0"}, "invalid --max-size '0'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir, source_});
    const ConvertRun run = RunConvert(args, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  }
  // Nothing was written but the runs' own output files.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "stdout" || name == "stderr") << name;
  }
}

TEST_F(ConvertTargetQuality, CompareCallsAFileAgainstItselfIdenticalWithAnInfinitePsnr) {
  const ShellRun same = RunShell(ShellQuote(TESSIVANE_CLI_PATH) + " compare " + ShellQuote(source_) + " " + ShellQuote(source_));
  ASSERT_EQ(same.status, 0) << same.out;
  EXPECT_NE(same.out.find("SSIM:   mean 1.000000  min 1.000000  worst 1% 1.000000\n"), std::string::npos) << same.out;
  EXPECT_NE(same.out.find("PSNR:   mean inf dB  min inf dB  worst 1% inf dB\n"), std::string::npos) << same.out;
}

}  // namespace
