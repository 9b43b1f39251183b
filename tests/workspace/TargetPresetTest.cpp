// A preset that asks for a quality ("target") in the window: the queue searches the value by
// sample encodes before the job's task starts, the row says so meanwhile, and the output read
// back reaches the target although the preset's own value is far below it. The search ending
// while "Stop all conversions?" is open starts nothing behind the question; "Stop Convert" during
// a search stops it and leaves no output.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "WorkspaceTestSupport.h"
#include "metrics/Compare.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace tessivane::workspace::testing {
namespace {

using tessivane::testing::FieldFixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

// Its own value, 45, gives a smeared picture (SSIM far below 0.97): only the search reaches the
// target.
const char* const kTargetPreset = R"({
  "version": 1,
  "name": "H.264 Target",
  "container": "mp4",
  "extension": "mp4",
  "video": {"encoder": "libx264", "quality": 45.0, "speed": "veryfast", "profile": "high",
            "pixel_format": "yuv420p", "max_width": 1920, "max_height": 1080},
  "audio": {"encoder": "aac", "bitrate": 128000, "channels": 2, "sample_rate": 48000},
  "target": {"ssim": 0.97}
}
)";

class TargetPresetTest : public RealEngineTest {
 protected:
  void SetUp() override {
    RealEngineTest::SetUp();
    if (IsSkipped()) return;
    // The search's cache: the test's own, empty, never the account's.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    saved_cache_home_ = cache ? std::optional<std::string>(cache) : std::nullopt;
    cache_ = scratch_.filePath("cache");
    setenv("XDG_CACHE_HOME", cache_.toLocal8Bit().constData(), 1);
    const QString user = scratch_.filePath("config/tessivane/presets");
    QDir().mkpath(user);
    QFile file(QDir(user).filePath("target.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTargetPreset);
    file.close();
    source_ = FieldFixturePath("textured_720p_phone.mp4");
    ASSERT_NE(StartReal(), nullptr);
    AddFiles({QString::fromStdString(source_)});
    ASSERT_EQ(Rows(), 1);
    PickFormat("H.264 Target");
  }
  void TearDown() override {
    RealEngineTest::TearDown();
    if (saved_cache_home_) setenv("XDG_CACHE_HOME", saved_cache_home_->c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
  }
  // The search has ended once it kept the value it found (a file of the cache naming "found").
  bool SearchKeptItsValue() const {
    const std::filesystem::path folder = (cache_ + "/tessivane/quality").toStdString();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      QFile file(QString::fromStdString(entry.path().string()));
      if (entry.is_regular_file() && file.open(QIODevice::ReadOnly) && file.readAll().contains("\"found\"")) return true;
    }
    return false;
  }
  QString Tooltip(int row) const { return form_->ListView1->topLevelItem(row)->toolTip(kCellProgress); }

  std::optional<std::string> saved_cache_home_;
  QString cache_;
  std::string source_;
};

TEST_F(TargetPresetTest, TheSearchRunsBeforeTheTaskAndTheOutputReachesTheTarget) {
  // Stop is asked while the search runs; the search ends while the question is open; the answer
  // is No. Nothing may start behind the question.
  bool searched_while_asked = false, started_behind_question = true;
  dialogs_.answers.push_back(false);
  dialogs_.on_question = [&] {
    searched_while_asked = PumpUntil([&] { return SearchKeptItsValue(); }, 120000);
    PumpFor(300);  // the search's report reaches the window thread and waits
    started_behind_question = !form_->SearchingTarget() || Cell(0, kCellProgress) != kSearchingTargetText ||
                              QFileInfo::exists(Out("textured_720p_phone.mp4"));
  };
  form_->ButtonConvert->click();
  ASSERT_TRUE(PumpUntil([&] { return form_->SearchingTarget(); }, 20000));
  EXPECT_EQ(Cell(0, kCellProgress), kSearchingTargetText);
  form_->ButtonStopConvert->click();
  EXPECT_TRUE(searched_while_asked) << "the search did not end while the question was open";
  EXPECT_FALSE(started_behind_question) << "the job went on while the stop question was open";
  ASSERT_TRUE(PumpUntil([&] { return !form_->TimerConvertAgain->isActive() && !form_->Converting; }, 120000));

  ASSERT_EQ(Cell(0, kCellProgress), "Done") << Tooltip(0).toStdString();
  EXPECT_TRUE(Tooltip(0).startsWith("Quality target ssim 0.97 reached")) << Tooltip(0).toStdString();
  const std::string output = Out("textured_720p_phone.mp4").toStdString();
  const MediaFacts facts = ReadBack(output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Video()->codec, "h264");
  EXPECT_EQ(facts.Video()->decode_errors, 0);
  const metrics::TCompareResult score = metrics::CompareFiles(output, source_);
  ASSERT_TRUE(score.Error.empty()) << score.Error;
  EXPECT_GE(score.Ssim.Mean, 0.97 - 0.003) << "the preset's own value 45 was used, not the one searched";
}

TEST_F(TargetPresetTest, StopDuringTheSearchAbortsTheRowAndWritesNothing) {
  dialogs_.answers.push_back(true);
  form_->ButtonConvert->click();
  ASSERT_TRUE(PumpUntil([&] { return form_->SearchingTarget(); }, 20000));
  form_->ButtonStopConvert->click();
  EXPECT_FALSE(form_->SearchingTarget());
  EXPECT_FALSE(form_->Converting);
  EXPECT_EQ(Cell(0, kCellProgress), "Abort");
  // Whatever the stopped search still reports changes nothing, and no task starts.
  PumpFor(3000);
  EXPECT_EQ(Cell(0, kCellProgress), "Abort");
  EXPECT_FALSE(QFileInfo::exists(Out("textured_720p_phone.mp4")));
  EXPECT_TRUE(QDir(output_dir_).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_TRUE(form_->ButtonConvert->isEnabled()) << "the job controls come back";
}

}  // namespace
}  // namespace tessivane::workspace::testing
