// The "vhook" option with a real module, and the "vstats" file name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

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

TEST(FrameHookOption, VstatsNamesAFileBesideTheProgramByTheTime) {
  LoggedEngine le;
  le.engine.SetOption("vstats", "");
  const std::string folder = ProgramFolderForTest();
  ASSERT_EQ(le.engine.vstats_file.rfind(folder, 0), 0u) << le.engine.vstats_file;
  EXPECT_TRUE(std::regex_match(le.engine.vstats_file.substr(folder.size()), std::regex("vstats_[0-9]{6}\\.log")))
      << le.engine.vstats_file;
}

}  // namespace
}  // namespace tessivane::testing
