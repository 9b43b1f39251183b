// The "vhook" option with a real module, and the "vstats" file name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

std::string ProgramFolderForTest() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

TEST(FrameHookOption, LoadsTheModuleAndFreeResourcesReleasesIt) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const std::string module = ProgramFolderForTest() + "libtessivane_invert.so";
  ASSERT_TRUE(std::filesystem::exists(module)) << module;
  e.SetOption("vhook", module);
  EXPECT_EQ(e.UsingVhook, 1);
  ASSERT_EQ(e.FrameHooks.size(), 1u);
  EXPECT_NE(e.FrameHooks[0].Process, nullptr);
  e.SetOption("vhook", module);  // a second context of the same module
  EXPECT_EQ(e.FrameHooks.size(), 2u);
  e.FreeResources();
  EXPECT_TRUE(e.FrameHooks.empty());

  // the invert module takes no words: "Configure" is missing, so words are refused
  LoggedEngine other;
  EXPECT_THROW(other.engine.SetOption("vhook", module + "|1|2"), FFMpegException);
  EXPECT_EQ(other.engine.UsingVhook, 0);
  EXPECT_TRUE(other.engine.FrameHooks.empty());
}

// A name in the current directory: the program's own folder is not writable once installed.
TEST(FrameHookOption, VstatsNamesAFileInTheCurrentDirectoryByTheTime) {
  LoggedEngine le;
  le.engine.SetOption("vstats", "");
  const std::string name = le.engine.vstats_file;
  ASSERT_EQ(name.size(), std::string("vstats_hhnnss.log").size()) << name;
  EXPECT_EQ(name.substr(0, 7), "vstats_");
  EXPECT_EQ(name.substr(13), ".log");
  for (char c : name.substr(7, 6)) EXPECT_TRUE(c >= '0' && c <= '9') << name;
}

}  // namespace
}  // namespace tessivane::testing
