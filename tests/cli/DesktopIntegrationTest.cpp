// The program as a desktop system installs it: `cmake --install` into a scratch prefix and the
// installed programs run from there, the desktop entry, AppStream data and manual pages pass
// their validators, the Debian package is built and checked, and the bash completion completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::FixturePath;
using tessivane::testing::ReadTextFile;
using tessivane::testing::RunShell;
using tessivane::testing::ShellQuote;
using tessivane::testing::ShellRun;

// Runs `command` with its stderr joined to stdout.
ShellRun Sh(const std::string& command) { return RunShell("(" + command + ") 2>&1"); }

bool HaveProgram(const std::string& name) { return Sh("command -v " + ShellQuote(name)).status == 0; }

// Fails the test (not skips it: the project's install step provides these) when a tool is missing.
#define REQUIRE_PROGRAM(name) \
  ASSERT_TRUE(HaveProgram(name)) << name << " is missing: scripts/install-deps.sh installs it"

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The options a help text names: "-x" and "--name" words after a blank, "[" or ",".
std::set<std::string> OptionsOfHelp(const std::string& help) {
  std::set<std::string> names;
  for (std::size_t i = 0; i + 1 < help.size(); ++i) {
    if (help[i] != '-' ||
        (i > 0 && help[i - 1] != ' ' && help[i - 1] != '[' && help[i - 1] != ',' && help[i - 1] != '\n'))
      continue;
    std::size_t end = i + 1;
    if (help[end] == '-') ++end;
    if (end >= help.size() || !std::islower(static_cast<unsigned char>(help[end]))) continue;
    while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    names.insert(help.substr(i, end - i));
    i = end;
  }
  return names;
}

// One scratch prefix with the build installed into it, shared by the tests of this file.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tessivane::testing::RequireLibraries();
    prefix_ = tessivane::testing::TempPath("installed prefix");
    fs::remove_all(prefix_);
    install_ = Sh(ShellQuote(TESSIVANE_CMAKE) + " --install " + ShellQuote(TESSIVANE_BUILD_DIR) + " --prefix " +
                  ShellQuote(prefix_));
  }
  void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.out; }
  static std::string Installed(const std::string& relative) { return prefix_ + "/" + relative; }
  static std::string Cli() { return ShellQuote(Installed("bin/tessivane-cli")); }
  // The one installed file under `folder` whose name ends with `suffix`.
  static std::string Find(const std::string& folder, const std::string& suffix) {
    for (const auto& entry : fs::recursive_directory_iterator(Installed(folder))) {
      const std::string path = entry.path().string();
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path;
    }
    return {};
  }

  static inline std::string prefix_;
  static inline ShellRun install_;
};

TEST_F(InstalledTree, TheInstalledCliRunsOnAFileAndFindsItsModules) {
  const ShellRun formats = Sh(Cli() + " formats");
  EXPECT_EQ(formats.status, 0) << formats.out;
  EXPECT_EQ(Lines(formats.out), 27) << formats.out;

  const std::string clip = FixturePath("mpeg4_mp3.avi");
  const ShellRun probe = Sh(Cli() + " probe --json " + ShellQuote(clip));
  EXPECT_EQ(probe.status, 0) << probe.out;
  EXPECT_NE(probe.out.find("\"ok\": true, \"video_size\": \"320x240\""), std::string::npos) << probe.out;

  // A module named without a folder: nothing beside the installed program holds it, so it is
  // found in the installed module folder or not at all.
  const std::string module = Find("lib", "/tessivane/libtessivane_invert.so");
  ASSERT_FALSE(module.empty());
  ASSERT_FALSE(fs::exists(Installed("bin/libtessivane_invert.so")));
  const std::string out = tessivane::testing::TempPath("installed-hooked.mp4");
  const std::string engine = Cli() + " engine -i " + ShellQuote(clip) + " -t 1 -vhook libtessivane_invert.so -y ";
  const ShellRun hooked = Sh("env -u LD_LIBRARY_PATH " + engine + ShellQuote(out));
  EXPECT_EQ(hooked.status, 0) << hooked.out;
  EXPECT_GT(fs::file_size(out), 1000u);
  const std::string moved = module + ".away";
  fs::rename(module, moved);
  const ShellRun missing = Sh("env -u LD_LIBRARY_PATH " + engine + ShellQuote(out + "-2.mp4"));
  fs::rename(moved, module);
  EXPECT_EQ(missing.status, 1) << "the module was found elsewhere: " << missing.out;
}

TEST_F(InstalledTree, TheWindowProgramStartsFromTheInstalledTree) {
  const ShellRun version = Sh("QT_QPA_PLATFORM=offscreen " + ShellQuote(Installed("bin/tessivane")) + " --version");
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_NE(version.out.find("Quorvell Tessivane 4.0"), std::string::npos) << version.out;
  EXPECT_TRUE(fs::exists(Installed("share/tessivane/help.html")));
  for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
    const std::string icon = Installed(std::string("share/icons/hicolor/") + size + "/apps/com.quorvell.Tessivane.png");
    ASSERT_TRUE(fs::exists(icon)) << icon;
    // The PNG's own header holds its size.
    std::ifstream png(icon, std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    const int width = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(width), size);
  }
  EXPECT_TRUE(fs::exists(Installed("share/icons/hicolor/scalable/apps/com.quorvell.Tessivane.svg")));
}

TEST_F(InstalledTree, DesktopEntryAndAppStreamDataPassTheirValidators) {
  REQUIRE_PROGRAM("desktop-file-validate");
  REQUIRE_PROGRAM("appstreamcli");
  const std::string desktop = Installed("share/applications/com.quorvell.Tessivane.desktop");
  const ShellRun entry = Sh("desktop-file-validate " + ShellQuote(desktop));
  EXPECT_EQ(entry.status, 0) << entry.out;
  EXPECT_EQ(entry.out, "") << "hints or warnings: " << entry.out;
  const std::string metainfo = Installed("share/metainfo/com.quorvell.Tessivane.metainfo.xml");
  const ShellRun appstream = Sh("appstreamcli validate --no-net " + ShellQuote(metainfo));
  EXPECT_EQ(appstream.status, 0) << appstream.out;
  const std::string xml = ReadTextFile(metainfo);
  for (const char* part :
       {"<summary>", "<description>", "<screenshot type=\"default\">", "<content_rating type=\"oars",
        "<release version=\"4.0\"", "<launchable type=\"desktop-id\">com.quorvell.Tessivane.desktop"})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
}

// Every command and every option the CLI's own help names is in its manual page, and both pages
// render without a warning.
TEST_F(InstalledTree, ManualPagesRenderCleanlyAndCoverEveryOption) {
  REQUIRE_PROGRAM("man");
  for (const char* page : {"tessivane.1.gz", "tessivane-cli.1.gz"}) {
    const std::string file = Installed(std::string("share/man/man1/") + page);
    ASSERT_TRUE(fs::exists(file)) << file;
    const ShellRun render =
        RunShell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + ShellQuote(file) + " 2>&1 >/dev/null");
    EXPECT_EQ(render.out, "") << page;
  }
  const ShellRun text = Sh("LC_ALL=C.UTF-8 MANWIDTH=200 man -l " +
                           ShellQuote(Installed("share/man/man1/tessivane-cli.1.gz")) + " | col -b");
  ASSERT_EQ(text.status, 0);
  const std::string manual = text.out;
  for (const char* command : {"version", "formats", "options", "probe", "convert", "compare"}) {
    EXPECT_NE(manual.find(std::string("   ") + command + "\n"), std::string::npos) << "no section for " << command;
    for (const std::string& name : OptionsOfHelp(Sh(Cli() + " " + command + " --help").out))
      EXPECT_NE(manual.find(name), std::string::npos)
          << command << " " << name << " is missing in data/man/tessivane-cli.1.in";
  }
  for (const char* section : {"EXIT STATUS", "JSON EVENTS", "ENVIRONMENT", "\"event\": \"summary\""})
    EXPECT_NE(manual.find(section), std::string::npos) << section;
}

// The bash completion, sourced into a test shell, completes what the CLI lists.
TEST_F(InstalledTree, BashCompletionCompletesFormatsChoicesAndOptions) {
  const std::string script = Installed("share/bash-completion/completions/tessivane-cli");
  ASSERT_TRUE(fs::exists(script));
  const std::string test = tessivane::testing::TempPath("completion-test.sh");
  // Each line: the words as readline splits them (the last is the one being completed); the
  // answer is the replies, one a line, then "--".
  std::ofstream(test) << "source " << ShellQuote(script) << "\n"
                      << "complete -p tessivane-cli >/dev/null || exit 9\n"
                      << "while IFS= read -r line; do\n"
                      << "  eval \"COMP_WORDS=($line)\"\n"
                      << "  COMP_WORDS[0]=" << Cli() << "\n"
                      << "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
                      << "  _tessivane_cli; printf '%s\\n' \"${COMPREPLY[@]}\"; echo --\n"
                      << "done\n";
  const std::string cases =
      "x co\n"
      "x options -f 'iPhone\\ W'\n"
      "x convert -f '\"3GP'\n"
      "x convert -f '\"iPhone (*.mp4)\"' --set '\"Video Size=48'\n"
      "x convert -f 'iPhone\\ \\(\\*.mp4\\)' --set 'Audio\\ Bitrate' = '12'\n"
      "x convert --aspect 16 : ''\n"
      "x convert --over\n"
      "x formats --j\n";
  const ShellRun run = Sh("printf '%s' " + ShellQuote(cases) + " | bash --norc " + ShellQuote(test));
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> answers(1);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--")
      answers.emplace_back();
    else
      answers.back() += line + "\n";
  }
  ASSERT_GE(answers.size(), 8u) << run.out;
  EXPECT_EQ(answers[0], "convert\ncompare\n");
  EXPECT_EQ(answers[1], "iPhone\\ Wide\\ Screen\\ \\(\\*.mp4\\)\n") << "a format name, escaped for the shell";
  EXPECT_EQ(answers[2], "3GP - Mobile Video Format (*.3gp)\n") << "inside an opened quote, as it stands";
  EXPECT_EQ(answers[3], "Video Size=480 x 320\n");
  EXPECT_EQ(answers[4], "128\\ Kbps\n") << "readline replaces only what follows the =";
  EXPECT_EQ(answers[5], "9\n");
  EXPECT_EQ(answers[6], "--overwrite\n");
  EXPECT_EQ(answers[7], "--json\n");
}

#if !TESSIVANE_SANITIZED
// The Debian package of this build: CPack makes it, it unpacks into a working program, it declares
// the libraries the program binds at run time, and lintian finds no error in it.
TEST(DebianPackage, BuildsUnpacksRunsAndPassesLintian) {
  REQUIRE_PROGRAM("dpkg-deb");
  REQUIRE_PROGRAM("lintian");
  const std::string out = tessivane::testing::TempPath("deb");
  fs::remove_all(out);
  const ShellRun cpack =
      Sh(ShellQuote(TESSIVANE_CPACK) + " -G DEB --config " +
         ShellQuote(std::string(TESSIVANE_BUILD_DIR) + "/CPackConfig.cmake") + " -B " + ShellQuote(out));
  ASSERT_EQ(cpack.status, 0) << cpack.out;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << cpack.out;

  const std::string depends = Sh("dpkg-deb -f " + ShellQuote(deb) + " Depends").out;
  for (const char* library : {"libavcodec-extra59 (>= 7:5.1) | libavcodec59 (>= 7:5.1)", "libavformat59", "libavutil57",
                              "libswscale6", "libswresample4", "libqt6widgets6", "qt6-qpa-plugins"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " not in Depends: " << depends;
  // libavfilter is optional (only compare uses it): recommended, not required.
  const std::string recommends = Sh("dpkg-deb -f " + ShellQuote(deb) + " Recommends").out;
  EXPECT_NE(recommends.find("libavfilter8 (>= 7:5.1) | libavfilter-extra8 (>= 7:5.1)"), std::string::npos) << recommends;
  EXPECT_EQ(depends.find("libavfilter"), std::string::npos) << depends;
  // The names given here and those dpkg-shlibdeps finds are one list: each package once.
  std::map<std::string, int> named;
  std::string name;
  bool in_name = true;
  for (const char c : depends + ",") {
    if (c == ',' || c == '|') {
      if (!name.empty()) ++named[name];
      name.clear();
      in_name = true;
    } else if (c == ' ' || c == '(' || c == '\n') {
      in_name = in_name && name.empty();
    } else if (in_name) {
      name += c;
    }
  }
  EXPECT_GT(named.size(), 8u) << depends;
  for (const auto& [package, count] : named) EXPECT_EQ(count, 1) << package << " named twice in Depends: " << depends;
  EXPECT_EQ(Sh("dpkg-deb -f " + ShellQuote(deb) + " Package").out, "tessivane\n");

  const std::string root = out + "/root";
  ASSERT_EQ(Sh("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root)).status, 0);
  const ShellRun formats = Sh(ShellQuote(root + "/usr/bin/tessivane-cli") + " formats");
  EXPECT_EQ(formats.status, 0) << formats.out;
  EXPECT_EQ(Lines(formats.out), 27);
  for (const char* file : {"usr/share/applications/com.quorvell.Tessivane.desktop", "usr/share/doc/tessivane/copyright",
                           "usr/share/man/man1/tessivane-cli.1.gz", "usr/share/tessivane/help.html"})
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;

  const ShellRun lintian = Sh("lintian --fail-on error --no-tag-display-limit " + ShellQuote(deb));
  EXPECT_EQ(lintian.status, 0) << lintian.out;
  EXPECT_EQ(lintian.out.find("\nE: "), std::string::npos) << lintian.out;
}
#endif

}  // namespace
