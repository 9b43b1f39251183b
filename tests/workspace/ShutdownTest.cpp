// The window under the faults a desktop program meets: a stop signal (SIGTERM, SIGINT, SIGHUP)
// while a job runs, and a source cut short. Real conversions through the engine component; the
// outputs on disk are read back.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "WorkspaceTestSupport.h"
#include "support/Fixtures.h"
#include "workspace/ProgramSettings.h"
#include "workspace/StopSignals.h"

extern char** environ;

namespace tessivane::workspace::testing {
namespace {

using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

class ShutdownTest : public RealEngineTest {
 protected:
  QStringList OutputNames() const {
    return QDir(output_dir_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  QString StoredOutputFolder() const {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    return settings.value("Output Folder").toString();
  }

  // A clip long enough (3000 frames) that its job is still running when the test acts.
  QString LongClip() {
    tessivane::testing::MediaSpec spec;
    spec.path = scratch_.filePath("long.avi").toStdString();
    spec.video_codec = "mpeg4";
    spec.width = 160;
    spec.height = 120;
    spec.duration_s = 120.0;
    EXPECT_EQ(tessivane::testing::MakeMedia(spec), "");
    return scratch_.filePath("long.avi");
  }
};

// Each stop signal: the running task stops the normal way (its row "Abort", its file finished
// and under its own name), the settings are stored, the window closes and the program quits.
TEST_F(ShutdownTest, AStopSignalAbortsTheRunningTaskStoresTheSettingsAndQuits) {
  const QString clip = LongClip();
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (const QString& name : OutputNames()) QFile::remove(Out(name));
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
    TForm1* w = StartReal();
    ASSERT_NE(w, nullptr);
    int quits = 0;
    w->QuitAction = [&quits] { ++quits; };
    TStopSignals stop_signals;
    QObject::connect(&stop_signals, &TStopSignals::StopRequested, w, [w](int) { w->StopAndQuit(); });
    AddFiles({clip});
    PickFormat("iPhone (*.mp4)");
    w->ButtonConvert->click();
    ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress).endsWith('%') || !w->Converting; }, 60000));
    ASSERT_TRUE(w->Converting) << "the task ended before the signal";
    ASSERT_TRUE(StoredOutputFolder().isEmpty());

    ASSERT_EQ(kill(getpid(), sig), 0);
    ASSERT_TRUE(PumpUntil([&] { return quits > 0; }, 60000));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(Cell(0, kCellProgress), "Abort");
    EXPECT_TRUE(dialogs_.questions.empty()) << "a signal asks nothing";
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(StoredOutputFolder(), output_dir_);
    EXPECT_EQ(OutputNames(), QStringList{"long.mp4"});
    const MediaFacts stopped = ReadBack(Out("long.mp4").toStdString());
    ASSERT_TRUE(stopped.ok) << stopped.error;
    ASSERT_NE(stopped.Video(), nullptr);
    EXPECT_EQ(stopped.Video()->decode_errors, 0);
    EXPECT_GT(stopped.Video()->frames_or_samples, 0);
    EXPECT_LT(stopped.Video()->frames_or_samples, 3000) << "the task was not stopped";
    DestroyWindow();
  }
}

// A source cut short on disk: the row reads "Fail" with the reason as its tooltip, and only the
// readable part is on disk, under a name that says so.
TEST_F(ShutdownTest, ASourceCutShortFailsInTheWindowWithItsReason) {
  tessivane::testing::MediaSpec spec;
  spec.path = scratch_.filePath("cut.avi").toStdString();
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 6.0;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  std::filesystem::resize_file(spec.path, std::filesystem::file_size(spec.path) * 3 / 10);
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  AddFiles({scratch_.filePath("cut.avi")});
  PickFormat("iPhone (*.mp4)");
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Fail");
  const QString reason = w->ListView1->topLevelItem(0)->toolTip(kCellProgress);
  EXPECT_TRUE(reason.contains("the source ended at ")) << reason.toStdString();
  EXPECT_TRUE(reason.contains(" of 6.0 s (damaged or incomplete file)")) << reason.toStdString();
  EXPECT_EQ(OutputNames(), QStringList{"cut.incomplete.mp4"});
  EXPECT_TRUE(ReadBack(Out("cut.incomplete.mp4").toStdString()).ok);
}

// An output folder on a full disk, and on a read-only one: the row reads "Fail" with the system's
// text in its reason, and no file under the output's own name is left broken.
TEST_F(ShutdownTest, AFullOrReadOnlyDiskFailsTheRowWithTheSystemsText) {
  tessivane::testing::MediaSpec spec;
  spec.path = scratch_.filePath("clip.avi").toStdString();
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 6.0;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  struct Case {
    const char* options;
    const char* text;
  } cases[] = {{"size=48k", "No space left on device"}, {"ro,size=1m", "Read-only file system"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string folder = output_dir_.toStdString();
    const bool ro = std::string(c.options).rfind("ro,", 0) == 0;
    if (mount("tmpfs", folder.c_str(), "tmpfs", ro ? MS_RDONLY : 0, c.options + (ro ? 3 : 0)) != 0)
      GTEST_SKIP() << "this machine cannot mount a tmpfs";
    TForm1* w = StartReal();
    ASSERT_NE(w, nullptr);
    AddFiles({scratch_.filePath("clip.avi")});
    PickFormat("iPhone (*.mp4)");
    const bool converted = ConvertAndWait();
    const QString cell = Cell(0, kCellProgress);
    const QString reason = w->ListView1->topLevelItem(0)->toolTip(kCellProgress);
    const QStringList names = OutputNames();
    DestroyWindow();
    umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(converted);
    EXPECT_EQ(cell, "Fail");
    EXPECT_TRUE(reason.contains(c.text)) << reason.toStdString();
    EXPECT_FALSE(names.contains("clip.mp4")) << names.join(", ").toStdString();
    for (const QString& name : names) EXPECT_TRUE(name.contains(".incomplete")) << name.toStdString();
  }
}

// The program itself: SIGTERM ends it with status 0 and its settings stored, not by the signal.
TEST_F(ShutdownTest, TheProgramEndsNormallyOnSigterm) {
  const std::string config = scratch_.filePath("config").toStdString();
  std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config,
                                       "HOME=" + scratch_.path().toStdString()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) && entry.rfind("XDG_CONFIG_HOME=", 0) && entry.rfind("HOME=", 0))
      env_text.push_back(entry);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(TESSIVANE_GUI_PATH), nullptr};
    execve(argv[0], argv, env.data());
    _exit(127);
  }
  // Ready once the program catches SIGTERM (its handler is installed after the window exists).
  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) ready = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready) << "the program did not start";
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not end after SIGTERM";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(config + "/Quorvell/Quorvell Tessivane.conf"));
}

}  // namespace
}  // namespace tessivane::workspace::testing
