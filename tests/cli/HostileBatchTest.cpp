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
using tessivane::testing::OtherPlayerRefusal;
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
    EXPECT_EQ(OtherPlayerRefusal(output), "") << output;
  }
}

// Sources cut short, a sound that starts long after the picture and a header declaring years, in
// the four sound formats and a phone format: a cut source fails with where it ended and keeps its
// readable part, whatever the output holds; a file no player would play is no Done job (a
// sound-only output starts at the first sound instead); a length no stream supports is not quoted. Every output left
// under a final or kept name plays in a player of another stack.
TEST(HostileBatch, CutAndMisplacedSourcesFailWithTheirReasonInTheSoundFormatsToo) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("hostile-sound-batch");
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"cut_third.avi", HostileFixturePath("cut_third.avi")},
      {"cut_sixth.mp4", HostileFixturePath("cut_sixth.mp4")},
      {"late_audio.mpg", HostileFixturePath("late_audio.mpg")},
      {"endless_length.avi", HostileFixturePath("endless_length.avi")},
      {"short_audio.mpg", HostileFixturePath("short_audio.mpg")},
      {"whole.mp4", FixturePath("h264_aac.mp4")},
      {"vbr_no_header.mp3", HostileFixturePath("vbr_no_header.mp3")},
  };
  // The other hostile files: each ends Done with an output that plays, or Fail with its reason.
  for (const char* name : {"tiny_rate.avi", "timestamp_jump.ts", "first_timestamp_jump.ts", "audio_as_video.avi",
                           "two_videos.mkv", "video_gap.ts", "no_pixel_format.ts", "huge_picture.avi"})
    inputs.emplace_back(name, HostileFixturePath(name));
  fs::create_directories(dir);
  std::string sources;
  for (const auto& [name, source] : inputs) {
    fs::copy_file(source, dir + "/" + name, fs::copy_options::overwrite_existing);
    sources += " " + tessivane::testing::ShellQuote(dir + "/" + name);
  }
  const std::vector<std::string> formats = {"AAC - Advance Audio Coding (*.aac)", "M4A - Mpeg4 Audio File (*.m4a)",
                                            "MP3 - Mpeg Layer3 Audio (*.mp3)", "WAV - Waveform Audio (*.wav)",
                                            "iPhone (*.mp4)"};
  for (size_t f = 0; f < formats.size(); ++f) {
    const std::string& format = formats[f];
    const bool sound_only = format != "iPhone (*.mp4)";
    const std::string out = dir + "/out" + std::to_string(f);
    fs::create_directories(out);
    const auto run =
        tessivane::testing::RunShell(tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " convert -j 2 -f " +
                                     tessivane::testing::ShellQuote(format) + " -o " +
                                     tessivane::testing::ShellQuote(out) + sources + " 2>/dev/null");
    EXPECT_EQ(run.status, 1) << format << "\n" << run.out;
    std::map<std::string, std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);)
      for (const auto& [name, source] : inputs)
        if (line.find(dir + "/" + name) != std::string::npos) lines[name] = line;
    ASSERT_EQ(lines.size(), inputs.size()) << format << "\n" << run.out;

    for (const auto& [name, source] : inputs) {
      SCOPED_TRACE(format + ": " + name);
      const std::string& line = lines[name];
      const bool done = line.rfind("Done  ", 0) == 0;
      if (!done) {
        ASSERT_EQ(line.rfind("Fail  " + dir + "/" + name + ": ", 0), 0u) << line;
        EXPECT_GT(line.size(), line.find(": ") + 12) << "no reason: " << line;
      }
      // The output under its final name, or the part kept under a name that says so.
      std::string output;
      if (done) {
        output = line.substr(line.find(" -> ") + 4);
      } else if (const size_t kept = line.find("is kept as '"); kept != std::string::npos) {
        output = line.substr(kept + 12, line.rfind('\'') - kept - 12);
        EXPECT_NE(output.find(".incomplete."), std::string::npos) << line;
      }
      if (name == "cut_third.avi" || name == "cut_sixth.mp4") {
        EXPECT_FALSE(done) << line;
        EXPECT_NE(line.find("the source ended at "), std::string::npos) << line;
        EXPECT_NE(line.find(" of 12.0 s (damaged or incomplete file)"), std::string::npos) << line;
        ASSERT_FALSE(output.empty()) << "no readable part kept: " << line;
      } else if (name == "late_audio.mpg" && !sound_only) {
        EXPECT_FALSE(done) << line;
        EXPECT_NE(line.find("the output's audio starts at 93.0 s, after its video ends (1.0 s)"), std::string::npos)
            << line;
      } else if (name == "late_audio.mpg") {
        EXPECT_TRUE(done) << "a sound-only output starts at the first sound: " << line;
      } else if (name == "endless_length.avi") {
        EXPECT_EQ(line.find("85899345"), std::string::npos) << line;
        if (!sound_only) {
          EXPECT_NE(line.find("of an implausible declared length"), std::string::npos) << line;
        }
      } else if (name == "short_audio.mpg" || name == "whole.mp4" || (name == "vbr_no_header.mp3" && sound_only)) {
        EXPECT_TRUE(done) << line;
      }
      if (!done) {
        // Nothing under the final name.
        for (const auto& entry : fs::directory_iterator(out))
          EXPECT_NE(entry.path().stem().string(), fs::path(name).stem().string()) << entry.path();
      }
      if (output.empty()) continue;
      const auto facts = ReadBack(output);
      ASSERT_TRUE(facts.ok) << facts.error;
      if (sound_only) {
        ASSERT_NE(facts.Audio(), nullptr);
      }
      if (sound_only) {
        EXPECT_EQ(facts.Video(), nullptr);
      }
      // What each source really holds of sound.
      const std::map<std::string, double> held = {{"short_audio.mpg", 0.14},
                                                  {"cut_third.avi", 4.0},
                                                  {"cut_sixth.mp4", 1.8},
                                                  {"vbr_no_header.mp3", 4.0},
                                                  {"late_audio.mpg", 1.0}};
      if (const auto it = held.find(name); it != held.end()) {
        EXPECT_NEAR(facts.Audio()->duration_s, it->second, it->second < 1 ? 0.06 : 0.5);
      }
      EXPECT_EQ(OtherPlayerRefusal(output), "") << output;
    }
  }
}

}  // namespace
