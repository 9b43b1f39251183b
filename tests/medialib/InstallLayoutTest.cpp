// Where the program looks for its files: beside the executable first, then in the installed tree
// relative to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "medialib/InstallLayout.h"

namespace {

namespace fs = std::filesystem;
using namespace tessivane::medialib;

// Each test works in its own tree below the temporary folder, named after the random seed and the
// test, so tests running side by side with different names do not meet.
class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tessivane-layout-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a tree of the same name, and its files would change
    // what the searches find.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Touch(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  std::string Bin() const { return (root_ / "bin").string(); }
  // The expected paths are compared as text, so they are normalised first; a folder list with ".."
  // left in it would not match.
  std::string At(const char* relative) const { return (root_ / relative).lexically_normal().string(); }
  fs::path root_;
};

TEST_F(InstallLayoutTest, BesideTheProgramComesBeforeTheInstalledTree) {
  EXPECT_EQ(DataFolders(Bin()), (std::vector<std::string>{At("bin"), At("share/tessivane")}));
  ASSERT_EQ(ModuleFolders(Bin()).size(), 2u);
  EXPECT_EQ(ModuleFolders(Bin())[0], At("bin"));
  EXPECT_EQ(LibraryFolders(Bin())[0], At("bin/Common Files"));

  // Only installed: found there.
  Touch("share/tessivane/help.html");
  EXPECT_EQ(FindInFolders(DataFolders(Bin()), "help.html"), At("share/tessivane/help.html"));
  // Beside the program as well (a build folder): that one wins.
  Touch("bin/help.html");
  EXPECT_EQ(FindInFolders(DataFolders(Bin()), "help.html"), At("bin/help.html"));
  // A file found in none of the folders gives an empty text, not an error.
  EXPECT_EQ(FindInFolders(DataFolders(Bin()), "missing.html"), "");
}

// The exact library directory depends on the installation, so the test takes it from the last
// module folder. It fixes only the first part below the root, "lib", and the last, "tessivane";
// both lib/tessivane and lib/x/tessivane would pass.
TEST_F(InstallLayoutTest, ModulesAndLibraryFolderOfTheInstalledTree) {
  const std::string installed_modules = ModuleFolders(Bin()).back();
  EXPECT_EQ(fs::path(installed_modules).filename(), "tessivane");
  EXPECT_EQ(fs::path(installed_modules).lexically_relative(root_).begin()->string(), "lib")
      << "modules live in the library directory: " << installed_modules;
  fs::create_directories(installed_modules);
  std::ofstream(fs::path(installed_modules) / "libtessivane_invert.so") << "x";
  EXPECT_EQ(FindInFolders(ModuleFolders(Bin()), "libtessivane_invert.so"),
            (fs::path(installed_modules) / "libtessivane_invert.so").string());

  EXPECT_EQ(FirstExistingFolder(LibraryFolders(Bin())), "") << "no library folder anywhere";
  fs::create_directories(fs::path(installed_modules) / "Common Files");
  EXPECT_EQ(FirstExistingFolder(LibraryFolders(Bin())), (fs::path(installed_modules) / "Common Files").string());
  // Now both folders exist, and the one beside the program must win.
  fs::create_directories(root_ / "bin" / "Common Files");
  EXPECT_EQ(FirstExistingFolder(LibraryFolders(Bin())), At("bin/Common Files"));
  // A file of that name is no folder.
  fs::remove_all(root_ / "bin" / "Common Files");
  // The same path is now a plain file, so the search must pass over it and reach the installed
  // folder.
  Touch("bin/Common Files");
  EXPECT_EQ(FirstExistingFolder(LibraryFolders(Bin())), (fs::path(installed_modules) / "Common Files").string());
}

TEST_F(InstallLayoutTest, TheIconThemeAndTheRunningProgram) {
  EXPECT_EQ(IconThemeFolder(Bin()), At("share/icons/hicolor"));
  // An unknown program folder gives no candidates at all, not paths relative to the current
  // directory.
  EXPECT_EQ(DataFolders(""), std::vector<std::string>());
  EXPECT_EQ(IconThemeFolder(""), "");
  // This test program lives in the build's bin folder.
  const std::string self = ExecutableFolder();
  // The check relies on the test executable's name, so renaming that target means changing it here
  // too.
  EXPECT_TRUE(fs::exists(fs::path(self) / "medialib_tests")) << self;
}

}  // namespace
