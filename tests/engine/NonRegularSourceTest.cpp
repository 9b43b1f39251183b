// Sources that are no regular file: a named pipe or a device would block the open (a pipe waits
// for a writer) or read without end, so the probe of the intake and the engine's open both
// refuse them before opening, with a reason that names what they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "probe/AVProbe.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::NonRegularFileText;
using tessivane::testing::FixturePath;
using tessivane::testing::TempPath;

TEST(NonRegularSource, WhatIsNoRegularFileIsNamed) {
  tessivane::testing::RequireLibraries();
  const std::string dir = TempPath("non-regular");
  fs::create_directories(dir);
  const std::string pipe = dir + "/pipe.mp4", regular = dir + "/clip.mp4", link = dir + "/link.mp4";
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::copy_file(FixturePath("h264_aac.mp4"), regular, fs::copy_options::overwrite_existing);
  fs::remove(link);
  fs::create_symlink(regular, link);
  const std::string pipeLink = dir + "/pipe-link.mp4";
  fs::remove(pipeLink);
  fs::create_symlink(pipe, pipeLink);
  struct Case {
    std::string name, text;
  };
  for (const Case& c : {Case{pipe, pipe + ": not a regular file (a named pipe)"},
                        Case{pipeLink, pipeLink + ": not a regular file (a named pipe)"},  // links are followed
                        Case{dir, dir + ": not a regular file (a folder)"},
                        Case{"/dev/null", "/dev/null: not a regular file (a character device)"},
                        Case{regular, ""}, Case{link, ""},
                        Case{dir + "/missing.mp4", ""},  // the open says what is wrong
                        Case{"pipe:0", ""}}) {           // a protocol, no file
    EXPECT_EQ(NonRegularFileText(c.name), c.text) << c.name;
  }
}

TEST(NonRegularSource, TheProbeAndTheEngineRefuseANamedPipeWithoutWaiting) {
  tessivane::testing::RequireLibraries();
  const std::string pipe = TempPath("refused-pipe.avi");
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string reason = pipe + ": not a regular file (a named pipe)";
  // An open of the pipe would wait here for ever (no writer): these return at once.
  tessivane::TAVProbe probe;
  EXPECT_FALSE(probe.Open(pipe));
  EXPECT_EQ(probe.ErrorText(), reason);
  tessivane::TCustomFFmpeg engine;
  EXPECT_FALSE(engine.OpenInputFile(pipe));
  EXPECT_EQ(engine.LastErrorText, reason);
  EXPECT_EQ(engine.Files.InputFileCount, 0);
  // A regular file through the same doors still opens.
  EXPECT_TRUE(probe.Open(FixturePath("mpeg4_mp3.avi"))) << probe.ErrorText();
  EXPECT_TRUE(engine.OpenInputFile(FixturePath("mpeg4_mp3.avi"))) << engine.LastErrorText;
}

}  // namespace
