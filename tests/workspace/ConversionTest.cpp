// Real conversions through the window with the engine component: a batch with an unreadable
// file to a video and an audio preset, output naming on disk, Stop answered No and Yes. Every
// output is read back and decoded.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <optional>

#include "WorkspaceTestSupport.h"
#include "engine/CustomFFmpeg.h"
#include "support/Fixtures.h"
#include "workspace/Form4.h"

namespace tessivane::workspace::testing {
namespace {

using tessivane::testing::FixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

// Adds to the real-engine fixture a record of the progress texts one row goes through, so that a
// test can check their order and not just the last one.
class ConversionTest : public RealEngineTest {
 protected:
  // Every text written into cell 4 of `row` while the test runs.
  void RecordProgressOf(int row) {
    // The form is the context object of the connection, so the lambda is disconnected when the
    // window is destroyed.
    QObject::connect(
        form_->ListView1->model(), &QAbstractItemModel::dataChanged, form_.get(),
        [this, row](const QModelIndex& from, const QModelIndex& to) {
          // The signal names a rectangle of changed cells, so the progress cell counts when it
          // lies anywhere between the two corners, not just when it changed alone.
          if (from.row() <= row && to.row() >= row && from.column() <= kCellProgress && to.column() >= kCellProgress) {
            // The text is read while the signal is delivered; read later, the intermediate
            // percentages would already be overwritten.
            progress_seen_ << Cell(row, kCellProgress);
          }
        });
  }

  QStringList progress_seen_;
};

// The unreadable file sits between two good ones, so the last row reads "Done" only if the batch
// goes on after a failure.
TEST_F(ConversionTest, ABatchToIPhoneAndToMp3EndsDoneFailDone) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  const QString avi = QString::fromStdString(FixturePath("mpeg4_mp3.avi"));
  const QString text = QString::fromStdString(FixturePath("text.avi"));
  const QString mp4 = QString::fromStdString(FixturePath("h264_aac.mp4"));
  AddFiles({avi, text, mp4});
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Cell(0, kCellVideoSize), "320x240");
  EXPECT_EQ(Cell(0, kCellFrameRate), "25");
  EXPECT_EQ(Cell(0, kCellDuration), "00:00:02");
  EXPECT_EQ(Cell(1, kCellProgress), "Error");
  // Connected after the intake, so the texts written while the files were added are not in the
  // record.
  RecordProgressOf(0);

  struct Preset {
    QString line;
    QString extension;
  };
  // The same three rows are converted twice without being added again, so the second pass starts
  // from rows that already read "Done" or "Fail".
  for (const Preset& preset : {Preset{"iPhone (*.mp4)", ".mp4"}, Preset{"MP3 - Mpeg Layer3 Audio (*.mp3)", ".mp3"}}) {
    SCOPED_TRACE(preset.line.toStdString());
    // Both records are emptied for each preset; otherwise the second pass would count two
    // completion messages.
    dialogs_.messages.clear();
    progress_seen_.clear();
    PickFormat(preset.line);
    ASSERT_TRUE(ConvertAndWait());
    EXPECT_EQ(Cell(0, kCellProgress), "Done");
    EXPECT_EQ(Cell(1, kCellProgress), "Fail");
    EXPECT_FALSE(w->ListView1->topLevelItem(1)->toolTip(kCellProgress).isEmpty()) << "the reason is at hand";
    EXPECT_EQ(Cell(2, kCellProgress), "Done");
    EXPECT_EQ(dialogs_.CountOf("All Conversions Completed"), 1);
    // The last report comes with the end of the task; the cell then reads a percentage before "Done".
    ASSERT_GE(progress_seen_.size(), 2);
    // The text before the last is checked: of "40%", "100%", "Done" it is index 3 - 2 = 1. The
    // size check above keeps the index from going below zero.
    EXPECT_TRUE(progress_seen_[progress_seen_.size() - 2].endsWith('%')) << progress_seen_.join(',').toStdString();
    EXPECT_EQ(progress_seen_.back(), "Done");

    const MediaFacts first = ReadBack(Out("mpeg4_mp3" + preset.extension).toStdString());
    const MediaFacts third = ReadBack(Out("h264_aac" + preset.extension).toStdString());
    for (const MediaFacts* facts : {&first, &third}) {
      ASSERT_TRUE(facts->ok) << facts->error;
      ASSERT_NE(facts->Audio(), nullptr);
      EXPECT_EQ(facts->Audio()->channels, 2);
      EXPECT_EQ(facts->Audio()->decode_errors, 0);
      // Encoders write whole frames and may pad, so the length is not exact: an AAC frame of 1024
      // samples lasts about 23 ms at 44100 Hz, and 0.2 s leaves room for several.
      EXPECT_NEAR(facts->Audio()->duration_s, 2.0, 0.2);
      if (preset.extension == ".mp4") {
        ASSERT_NE(facts->Video(), nullptr);
        EXPECT_EQ(facts->Video()->codec, "mpeg4");
        // The source is 320x240, so 480x320 shows that the preset's picture size was applied.
        EXPECT_EQ(facts->Video()->width, 480);
        EXPECT_EQ(facts->Video()->height, 320);
        EXPECT_EQ(facts->Video()->decode_errors, 0);
        EXPECT_EQ(facts->Audio()->codec, "aac");
        EXPECT_EQ(facts->Audio()->sample_rate, 44100);
      } else {
        EXPECT_EQ(facts->Video(), nullptr) << "audio only";
        EXPECT_EQ(facts->Audio()->codec, "mp3");
        EXPECT_EQ(facts->Audio()->sample_rate, 48000);
      }
    }
    // The frame count shown in the list has to match what is decoded from the file. The loop above
    // has already asserted that this preset's output has a video stream.
    if (preset.extension == ".mp4") {
      EXPECT_EQ(Cell(0, kCellFrames).toLongLong(), first.Video()->frames_or_samples);
    }
  }
}

TEST_F(ConversionTest, TheIntakeWritesTheProbesCellTexts) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  // Each list holds the texts from the video size cell to the progress cell in column order. An
  // audio file shows a single space for size and rate, a raw stream has no known duration, and an
  // unreadable file leaves everything but the error empty.
  const std::vector<std::pair<std::string, QStringList>> cases = {
      {"mpeg4_ntsc.mp4", {"320x240", "29.97", "00:00:02", "MP4", ""}},
      {"aac.m4a", {" ", " ", "00:00:02", "MP4", ""}},
      {"raw.h264", {"320x240", "25", "Unknown", "MP4", ""}},
      {"text.avi", {"", "", "", "", "Error"}},
  };
  QStringList files;
  for (const auto& [name, cells] : cases) files << QString::fromStdString(FixturePath(name));
  AddFiles(files);
  // The row count is asserted first because the loop uses the row number as an index into the
  // cases.
  ASSERT_EQ(Rows(), static_cast<int>(cases.size()));
  for (int row = 0; row < Rows(); ++row) {
    QStringList cells;
    for (int column = kCellVideoSize; column <= kCellProgress; ++column) cells << Cell(row, column);
    EXPECT_EQ(cells, cases[static_cast<size_t>(row)].second) << cases[static_cast<size_t>(row)].first;
  }
  EXPECT_FALSE(w->ListView1->topLevelItem(3)->toolTip(kCellProgress).isEmpty());
}

TEST_F(ConversionTest, OutputsGetFreeNamesUnlessOverwriting) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  const QString clip = scratch_.filePath("clip.avi");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(FixturePath("mpeg4_video.avi")), clip));
  AddFiles({clip});
  // Three runs of one row into one folder: the first takes clip.mp4, and the next two find it
  // taken and move on to -1 and -2.
  for (int run = 0; run < 3; ++run) ASSERT_TRUE(ConvertAndWait());
  for (const char* name : {"clip.mp4", "clip-1.mp4", "clip-2.mp4"}) {
    const MediaFacts facts = ReadBack(Out(name).toStdString());
    ASSERT_TRUE(facts.ok) << name << ": " << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->frames_or_samples, 50) << name;
  }
  // Cut to 10 bytes, the old file can no longer be read back, so the check below passes only if
  // the overwriting run really replaced it.
  QFile::resize(Out("clip.mp4"), 10);
  w->Form4()->CheckBoxOverWrite->setChecked(true);
  ASSERT_TRUE(ConvertAndWait());
  // Still three files: a run that had picked a free name again would have added a fourth.
  EXPECT_EQ(QDir(output_dir_).entryList(QDir::Files).size(), 3);
  const MediaFacts replaced = ReadBack(Out("clip.mp4").toStdString());
  ASSERT_TRUE(replaced.ok) << replaced.error;
  EXPECT_EQ(replaced.Video()->frames_or_samples, 50);
}

TEST_F(ConversionTest, StopAnsweredNoLetsTheTaskFinish) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  const QString source = QString::fromStdString(FixturePath("mpeg4_video.avi"));
  AddFiles({source});

  // The click returns with the batch still running, which lets the test try to close the window
  // and press Stop in the middle of it.
  w->ButtonConvert->click();
  EXPECT_FALSE(CloseWindow()) << "closing is refused while converting";
  dialogs_.answers = {false};
  w->ButtonStopConvert->click();
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_TRUE(w->Converting);
  // The batch is over when TimerConvertAgain is no longer active; the wait gives up after 60
  // seconds.
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerConvertAgain->isActive(); }, 60000));
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  const MediaFacts full = ReadBack(Out("mpeg4_video.mp4").toStdString());
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.Video()->frames_or_samples, 50) << "the task went on to the end";

  EXPECT_EQ(dialogs_.CountOf("All Conversions Completed"), 1);
}

TEST_F(ConversionTest, StopAnsweredYesAbortsTheRunningTaskAndItsFileIsValid) {
  // Long enough at 1280x720 H.264 that the first progress report comes well before the end.
  tessivane::testing::MediaSpec spec;
  // A small source is quick to make, while scaling it up to 1280x720 and encoding H.264 gives the
  // task enough work to be caught running.
  spec.path = scratch_.filePath("long.avi").toStdString();
  spec.video_codec = "mpeg4";
  spec.width = 160;
  spec.height = 120;
  spec.duration_s = 10.0;
  ASSERT_EQ(tessivane::testing::MakeMedia(spec), "");
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  AddFiles({scratch_.filePath("long.avi")});
  PickFormat("Apple TV H264 (1280 x 720) (*.mp4)");
  w->ButtonConvert->click();
  // The wait also ends when the conversion does, so a task that finished too early fails at the
  // next assertion instead of using up the minute.
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress).endsWith('%') || !w->Converting; }, 60000));
  ASSERT_TRUE(w->Converting) << "the task ended before it could be stopped";
  dialogs_.answers = {true};
  w->ButtonStopConvert->click();
  EXPECT_FALSE(w->Converting);
  // Converting drops at once, but the row turns to "Abort" only later. The file is read after
  // that, as before it the task may still be writing.
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kCellProgress) == "Abort"; }, 60000));
  const MediaFacts stopped = ReadBack(Out("long.mp4").toStdString());
  // An MP4 cannot be read without its index, so a good read back shows that the stopped task still
  // completed its file.
  ASSERT_TRUE(stopped.ok) << stopped.error;
  ASSERT_NE(stopped.Video(), nullptr);
  EXPECT_EQ(stopped.Video()->codec, "h264");
  EXPECT_EQ(stopped.Video()->width, 1280);
  EXPECT_EQ(stopped.Video()->decode_errors, 0);
  EXPECT_GT(stopped.Video()->frames_or_samples, 0);
  // Ten seconds at 25 frames a second would be 250 frames, so fewer means that the stop cut the
  // task short.
  EXPECT_LT(stopped.Video()->frames_or_samples, 250) << "the task ended early";
  // Gives a late completion message time to arrive before its absence is checked.
  PumpFor(200);
  EXPECT_TRUE(dialogs_.messages.empty()) << "no completion message after a stop";
}

// The window runs its one task with the engine's thread policy on every core: the counts its
// video codecs opened with are the policy's for this job on this machine (more than one thread
// for the H.264 encoder wherever the machine has the cores for it).
TEST_F(ConversionTest, TheWindowsTaskTakesItsCodecThreadsFromThePolicy) {
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  AddFiles({QString::fromStdString(FixturePath("h264_aac.mp4"))});
  PickFormat("Apple TV H264 (320 x 240) (*.mp4)");
  std::optional<TTaskThreads> seen;
  QObject::connect(form_->ListView1->model(), &QAbstractItemModel::dataChanged, form_.get(),
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     // Only the first percentage is used, since the thread counts have to be taken
                     // while the task is running. The upper corner being row 0 is enough to
                     // include the first row.
                     if (!seen && from.row() == 0 && from.column() <= kCellProgress && to.column() >= kCellProgress &&
                         Cell(0, kCellProgress).endsWith('%'))
                       seen = w->Engine().TaskThreads(0);
                   });
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  ASSERT_TRUE(seen.has_value()) << "no progress report while the task ran";
  EXPECT_TRUE(seen->Automatic);
  EXPECT_EQ(seen->Cores, UsableCores());
  // The run the engine chooses for this job: left to it, pipelined where the codec threads fit
  // beside the stage threads.
  const TJobShape shape{"libx264", 320 * 240, 320 * 240, true, true};
  // Repeats the engine's choice between a serial and a pipelined run, because the stage threads
  // count towards the policy's result. When the default leaves it to the cores, PipelinedRunFits
  // decides; otherwise everything but kSerialRun is pipelined.
  const bool pipelined = DefaultPipeline() == kPipelinedWhenCoresAllow ? PipelinedRunFits(shape, UsableCores())
                                                                       : DefaultPipeline() != kSerialRun;
  const TJobThreads policy = ChooseJobThreads(shape, UsableCores(), RunThreadsOf(pipelined));
  EXPECT_EQ(seen->Decoder, policy.Decoder);
  EXPECT_EQ(seen->Encoder, policy.Encoder);
  const MediaFacts facts = ReadBack(Out("h264_aac.mp4").toStdString());
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Video()->codec, "h264");
}

}  // namespace
}  // namespace tessivane::workspace::testing
