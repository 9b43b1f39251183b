// How the window sits on the desktop: files named on the command line, dropped folders, the
// notification at the end of the queue, the help viewer, menu shortcuts, the window's place on
// the screen, and the MIME types of the desktop entry.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "WorkspaceTestSupport.h"
#include "profiles/InputFiles.h"
#include "workspace/DesktopNotification.h"
#include "workspace/HelpViewer.h"
#include "workspace/ProgramIcon.h"
#include "workspace/ProgramSettings.h"
#include "workspace/WindowPlacement.h"

namespace tessivane::workspace::testing {
namespace {

class DesktopTest : public WorkspaceTest {
 protected:
  QStringList FileColumn() const {
    QStringList files;
    for (int row = 0; row < Rows(); ++row) files << Cell(row, kColumnFileName);
    return files;
  }
};

TEST_F(DesktopTest, CommandLineFilesAndFoldersGoThroughTheIntake) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString clip = MakeFile("cmd/clip.avi");
  const QString a = MakeFile("cmd/folder/a.MP4"), b = MakeFile("cmd/folder/sub/b.wav");
  MakeFile("cmd/folder/notes.txt");
  MakeFile("cmd/folder/sub/skipped.ape");  // a kind "All Supported Files" leaves out
  const QString mkv = MakeFile("cmd/folder/sub/c.mkv"), ts = MakeFile("cmd/folder/d.M2TS");  // other media kinds
  const QString unreadable = MakeFile("cmd/broken.avi");
  engine_state_->unreadable[unreadable.toStdString()] = "Invalid data found when processing input";

  // A relative name is taken from the current folder, as a shell gives it.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(scratch_.filePath("cmd")));
  w->AddFilesFromCommandLine({"clip.avi", scratch_.filePath("cmd/folder"), unreadable});
  QDir::setCurrent(previous);

  EXPECT_EQ(FileColumn(), QStringList({clip, a, ts, b, mkv, unreadable}));
  EXPECT_EQ(Cell(0, kCellVideoSize), "640x480");
  EXPECT_EQ(Cell(5, kCellProgress), "Error") << "an unreadable file gets its row as with Add File";
  EXPECT_TRUE(dialogs_.last_name_filters.isEmpty()) << "no dialog for files named on the command line";
}

TEST_F(DesktopTest, ADroppedFolderAddsItsSupportedFilesRecursively) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString top = MakeFile("drop/one.mpg"), deep = MakeFile("drop/x/y/two.3gp");
  MakeFile("drop/x/readme.html");
  const QString empty_folder = scratch_.filePath("empty");
  ASSERT_TRUE(QDir().mkpath(empty_folder));
  ASSERT_NE(w->ListView1->OnFilesDropped, nullptr);
  w->ListView1->OnFilesDropped({scratch_.filePath("drop"), empty_folder});
  EXPECT_EQ(FileColumn(), QStringList({top, deep}));
  for (int row = 0; row < Rows(); ++row) EXPECT_NE(Cell(row, kCellProgress), "Error") << row;
}

TEST_F(DesktopTest, TheQueueEndIsNotifiedOnlyWhileTheWindowIsInactive) {
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active window" : "inactive window");
    dialogs_.notifications.clear();
    TForm1* w = StartWindow();
    ASSERT_NE(w, nullptr);
    w->EditOutputFolder->setText(output_dir_);
    AddFiles({MakeFile(active ? "n/active.avi" : "n/inactive.avi")});
    // Another window takes the focus, as another program's would.
    QWidget elsewhere;
    if (active) {
      w->activateWindow();
      ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }, 5000)) << "the platform cannot activate windows";
    } else {
      elsewhere.show();
      elsewhere.activateWindow();
      ASSERT_TRUE(PumpUntil([&] { return !w->isActiveWindow(); }, 5000));
    }
    ASSERT_TRUE(ConvertAndWait());
    EXPECT_EQ(Cell(0, kCellProgress), "Done");
    EXPECT_EQ(dialogs_.CountOf("All Conversions Completed"), active ? 2 : 1);
    if (active) {
      EXPECT_TRUE(dialogs_.notifications.empty());
    } else {
      ASSERT_EQ(dialogs_.notifications.size(), 1u);
      EXPECT_EQ(dialogs_.notifications[0].caption, "Quorvell Tessivane");
      EXPECT_EQ(dialogs_.notifications[0].text, "All Conversions Completed");
    }
    DestroyWindow();
  }
}

TEST_F(DesktopTest, HelpGoesToTheViewerWhenTheDesktopCannotOpenIt) {
  QFile page(scratch_.filePath("help.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><body><h1>Quorvell Tessivane help</h1><p id=\"files\">Adding files</p></body></html>");
  page.close();
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);

  w->OpenHelpFile1->trigger();
  EXPECT_EQ(w->HelpViewer(), nullptr) << "the desktop opened the page";

  dialogs_.open_url_result = false;
  w->OpenHelpFile1->trigger();
  ASSERT_EQ(dialogs_.opened_urls.size(), 2u) << "the desktop is asked first";
  THelpViewer* viewer = w->HelpViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->Browser->source(), QUrl::fromLocalFile(scratch_.filePath("help.html")));
  EXPECT_TRUE(viewer->Browser->toPlainText().contains("Adding files"));
  EXPECT_FALSE(w->isModal());

  // Without the page the viewer says so instead of staying blank.
  viewer->close();
  ASSERT_TRUE(QFile::remove(scratch_.filePath("help.html")));
  w->OpenHelpFile1->trigger();
  EXPECT_EQ(w->HelpViewer(), viewer) << "one viewer, shown again";
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->Browser->toPlainText().contains("cannot be found"))
      << viewer->Browser->toPlainText().toStdString();
}

// With a launcher that fails ("xdg-open: no method available" on a system without a browser) F1
// shows the page in the program; one that opens it leaves the program's viewer closed.
TEST_F(DesktopTest, F1ShowsTheViewerWhenTheLauncherFails) {
  QFile page(scratch_.filePath("help.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><body><h1>Quorvell Tessivane help</h1><p>Adding files</p></body></html>");
  page.close();
  const QString bin = scratch_.filePath("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ":" + path);
  dialogs_.real_pages = true;
  const struct {
    int status;
    bool viewer;
  } cases[] = {{3, true}, {4, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const QString log = scratch_.filePath(QString("launched-%1").arg(c.status));
    QFile script(bin + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1'\n").arg(log).toUtf8() +
                 (c.status ? "echo 'xdg-open: no method available' >&2\n" : "") + "exit " +
                 QByteArray::number(c.status) + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TForm1* w = StartWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->OpenHelpFile1->shortcut(), QKeySequence(Qt::Key_F1));
    w->OpenHelpFile1->trigger();
    // The launcher got the page.
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo(log).size() > 0; }, 10000));
    QFile launched(log);
    ASSERT_TRUE(launched.open(QIODevice::ReadOnly));
    EXPECT_EQ(launched.readAll().trimmed(), scratch_.filePath("help.html").toUtf8());
    if (c.viewer) {
      ASSERT_TRUE(PumpUntil([&] { return w->HelpViewer() && w->HelpViewer()->isVisible(); }, 10000));
      EXPECT_TRUE(w->HelpViewer()->Browser->toPlainText().contains("Adding files"));
    } else {
      PumpFor(300);  // the launcher has ended by now
      EXPECT_EQ(w->HelpViewer(), nullptr) << "the desktop opened the page";
    }
    DestroyWindow();
  }
  qputenv("PATH", path);
  EXPECT_TRUE(dialogs_.opened_urls.empty()) << "the launcher's answer decides, not OpenUrl's";
}

TEST_F(DesktopTest, MenuEntriesHaveShortcutsThatRestWhileConverting) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const std::vector<std::pair<QAction*, QKeySequence>> expected = {
      {w->AddFiles1, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {w->Convert1, QKeySequence(Qt::CTRL | Qt::Key_R)},
      {w->Exit1, QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {w->SetGeneralOptions1, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
      {w->OpenHelpFile1, QKeySequence(Qt::Key_F1)},
      {w->DeleteSelectedItem1, QKeySequence(Qt::Key_Delete)}};
  QSet<QString> seen;
  for (const auto& [action, keys] : expected) {
    EXPECT_EQ(action->shortcut(), keys) << action->text().toStdString();
    EXPECT_FALSE(seen.contains(keys.toString())) << "two entries share " << keys.toString().toStdString();
    seen.insert(keys.toString());
  }

  w->EditOutputFolder->setText(output_dir_);
  AddFiles({MakeFile("k/a.avi")});
  engine_state_->hold = true;
  w->ButtonConvert->click();
  ASSERT_TRUE(w->Converting);
  // A shortcut of a disabled menu would still start "Convert" or "Add Files" mid-batch.
  for (const auto& [action, keys] : expected) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  ReleaseHeldTask();
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive() && !w->Converting; }));
  for (const auto& [action, keys] : expected) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST(WindowPlacement, TheFrameLiesOnTheAvailableAreaOrStartsAtItsCorner) {
  struct Case {
    QRect available;
    QSize frame;
    QPoint top_left;
  } cases[] = {
      {{0, 0, 1920, 1040}, {760, 560}, {580, 240}},        // centred
      {{0, 32, 1366, 736}, {760, 560}, {303, 120}},        // a panel above
      {{-1280, 0, 1280, 1024}, {760, 560}, {-1020, 232}},  // a screen left of the primary
      {{0, 27, 683, 357}, {760, 560}, {0, 27}},            // 1366x768 at scale 2: larger than the area
      {{100, 0, 800, 400}, {760, 560}, {120, 0}},          // too high only
      {{0, 0, 760, 560}, {760, 560}, {0, 0}},              // exactly the area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacedTopLeft(c.available, c.frame), c.top_left)
        << c.available.x() << "," << c.available.y() << " " << c.available.width() << "x" << c.available.height();
  }
}

TEST_F(DesktopTest, TheShownWindowLiesOnItsScreen) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->screen(), nullptr);
  const QRect available = w->screen()->availableGeometry();
  const QRect frame = w->frameGeometry();
  if (frame.width() <= available.width() && frame.height() <= available.height()) {
    EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y();
  } else {
    EXPECT_EQ(frame.topLeft(), available.topLeft());
  }
}

// The desktop entry offers the program for the video and audio kinds the add-files dialog
// accepts: each extension's MIME type, as the desktop's MIME database knows it, is listed.
TEST(DesktopEntry, ListsTheMimeTypeOfEverySupportedVideoAndAudioExtension) {
  QFile entry(TESSIVANE_DESKTOP_ENTRY);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << TESSIVANE_DESKTOP_ENTRY;
  QStringList listed, exec;
  for (const QByteArray& line : entry.readAll().split('\n')) {
    if (line.startsWith("MimeType=")) listed = QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts);
    if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5)).split(' ');
  }
  EXPECT_EQ(exec, QStringList({"tessivane", "%F"}));
  const QMimeDatabase mime;
  int checked = 0;
  for (const std::string& extension : profiles::SupportedInputExtensions()) {
    const QMimeType type =
        mime.mimeTypeForFile("clip" + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
    if (type.isDefault()) continue;  // a kind the database does not know (".dat", ".cda" ...)
    const QString name = type.name();
    const bool media = name.startsWith("video/") || name.startsWith("audio/");
    if (!media) continue;  // ".gif" is an image, ".swf" a program
    ++checked;
    EXPECT_TRUE(listed.contains(name)) << extension << " is " << name.toStdString();
  }
  EXPECT_GT(checked, 20);
  for (const QString& name : listed) EXPECT_TRUE(mime.mimeTypeForName(name).isValid()) << name.toStdString();
}

// The window icon comes from the hicolor files relative to the program when the desktop's theme
// does not have it (as in the build folder).
TEST(ProgramIcon, IsTheProgramsOwnIconAtEveryRenderedSize) {
  if (QIcon::hasThemeIcon(kAppId)) GTEST_SKIP() << "installed on this desktop: the theme's icon is used";
  const QIcon icon = ProgramIcon(TESSIVANE_BIN_DIR);
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  // Elsewhere (no files, no theme icon): a stock icon, never none.
  EXPECT_FALSE(ProgramIcon(QDir::tempPath() + "/no-program-here/bin").isNull());
}

// ---- The notification over D-Bus, with a bus of the test's own and a stand-in service.

// Answers Notify as a notification service does and keeps what it was sent.
class TStandInNotifications final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    received.push_back(message.arguments());
    connection.send(message.createReply(QVariantList{7u}));
    return true;
  }
  std::vector<QVariantList> received;
};

TEST(DesktopNotification, GoesToTheServiceOnTheBusAndNowhereWithoutOne) {
  // No bus at all.
  EXPECT_FALSE(SendDesktopNotification(QDBusConnection("no-such-connection"), "a", "b"));

  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon cannot be started";
  ASSERT_TRUE(daemon.waitForReadyRead(5000));
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  {
    QDBusConnection client = QDBusConnection::connectToBus(address, "tessivane-test-client");
    ASSERT_TRUE(client.isConnected()) << address.toStdString();
    // A bus without a notification service: nothing is sent.
    EXPECT_FALSE(SendDesktopNotification(client, "Quorvell Tessivane", "All Conversions Completed"));

    QDBusConnection service = QDBusConnection::connectToBus(address, "tessivane-test-service");
    TStandInNotifications stand_in;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &stand_in));
    ASSERT_TRUE(service.registerService(kNotificationService));

    EXPECT_TRUE(SendDesktopNotification(client, "Quorvell Tessivane", "All Conversions Completed"));
    ASSERT_TRUE(PumpUntil([&] { return !stand_in.received.empty(); }, 10000));
    const QVariantList& args = stand_in.received.front();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "Quorvell Tessivane");
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[2].toString(), kAppId);
    EXPECT_EQ(args[3].toString(), "Quorvell Tessivane");
    EXPECT_EQ(args[4].toString(), "All Conversions Completed");
    EXPECT_EQ(args[7].toInt(), -1);
    service.unregisterService(kNotificationService);
    service.unregisterObject("/org/freedesktop/Notifications");
  }
  QDBusConnection::disconnectFromBus("tessivane-test-client");
  QDBusConnection::disconnectFromBus("tessivane-test-service");
  daemon.terminate();
  daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace tessivane::workspace::testing
