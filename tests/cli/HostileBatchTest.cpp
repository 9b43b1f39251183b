// A batch of good and hostile files through `tessivane-cli convert`: every job ends "Done" with a
// bounded output or "Fail" with its reason, the good files still convert, and the process ends
// with a true summary and exit status instead of a signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"
#include "support/HostileFixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::FixturePath;
using tessivane::testing::HostileFixturePath;
using tessivane::testing::ReadBack;

TEST(HostileBatch, BadFilesFailOrStayBoundedAndTheGoodOnesStillConvert) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("hostile-batch");
  fs::create_directories(dir + "/out");
  // Each file under its own name, good files first and last.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"good-first.mp4", FixturePath("h264_aac.mp4")},
      {"no_pixel_format.ts", HostileFixturePath("no_pixel_format.ts")},
      {"tiny_rate.avi", HostileFixturePath("tiny_rate.avi")},
      {"timestamp_jump.ts", HostileFixturePath("timestamp_jump.ts")},
      {"audio_as_video.avi", HostileFixturePath("audio_as_video.avi")},
      {"huge_picture.avi", HostileFixturePath("huge_picture.avi")},
      {"good-last.avi", FixturePath("mpeg4_mp3.avi")},
  };
  std::string command = tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) +
                        " convert -f 'AVI - XviD Video (*.avi)' -o " + tessivane::testing::ShellQuote(dir + "/out");
  for (const auto& [name, source] : inputs) {
    fs::copy_file(source, dir + "/" + name, fs::copy_options::overwrite_existing);
    command += " " + tessivane::testing::ShellQuote(dir + "/" + name);
  }
  const auto run = tessivane::testing::RunShell(command + " 2>/dev/null");
  EXPECT_EQ(run.status, 1) << run.out;  // one job failed; no signal ended the process

  std::map<std::string, std::string> lines;  // source name -> its result line
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);)
    for (const auto& [name, source] : inputs)
      if (line.find(dir + "/" + name) != std::string::npos) lines[name] = line;
  ASSERT_EQ(lines.size(), inputs.size()) << run.out;
  const std::map<std::string, std::string> failures = {
      {"no_pixel_format.ts", "Input stream #0.0 has no usable picture: unknown pixel format"},
      {"huge_picture.avi",
       "Input stream #0.0 has no usable picture: picture size 11024x11024 is above the limit of 8192x8192"},
  };
  for (const auto& [name, source] : inputs) {
    SCOPED_TRACE(name);
    const std::string& line = lines[name];
    if (const auto it = failures.find(name); it != failures.end()) {
      EXPECT_EQ(line.rfind("Fail ", 0), 0u) << line;
      EXPECT_NE(line.find(it->second), std::string::npos) << line;
      continue;
    }
    // The rate pair also makes the declared duration 473 hours: the read-back check keeps the
    // readable part as an incomplete output and says so.
    std::string output;
    if (name == "tiny_rate.avi" && line.rfind("Fail ", 0) == 0) {
      EXPECT_NE(line.find("damaged or incomplete file"), std::string::npos) << line;
      const size_t kept = line.find("is kept as '");
      ASSERT_NE(kept, std::string::npos) << line;
      output = line.substr(kept + 12, line.rfind('\'') - kept - 12);
    } else {
      ASSERT_EQ(line.rfind("Done ", 0), 0u) << line;
      output = line.substr(line.find(" -> ") + 4);
    }
    const auto facts = ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->width, 320);
    EXPECT_EQ(facts.Video()->height, 240);
    EXPECT_LT(facts.Video()->duration_s, 2.5);  // no source here is longer than 2 s
  }
}

}  // namespace
