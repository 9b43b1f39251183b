// The queue's quality search: a preset that asks for a quality rather than a value ("target" in
// its file) has the value reaching it found by sample encodes before its task starts, as
// `tessivane-cli convert` finds it. The search runs on a thread of the window's own, over every
// usable core (the window converts one job at a time); the row reads kSearchingTargetText and the
// bar runs busy meanwhile. "Stop Convert" stops it like a running task: the row reads "Abort".
#include <QMetaObject>
#include <QProgressBar>
#include <QString>
#include <exception>
#include <utility>

#include "workspace/Form1.h"

namespace tessivane::workspace {

namespace {

QString TargetWords(const presets::TQualityTarget& target) {
  return QString::fromStdString(target.Metric) + " " + QString::number(target.Value);
}

// The tooltip of the row's "Done": what the search found, or why it fell short.
QString TargetNote(const quality::TTargetReport& report) {
  const QString found = "quality value " + QString::number(report.Value) + ", samples " +
                        QString::fromStdString(report.Metric) + " " + QString::number(report.Predicted, 'f', 4) +
                        ", " + QString::number(report.Trials) + " trial encodes";
  if (report.Reached) return "Quality target " + QString::fromStdString(report.Metric) + " " +
                             QString::number(report.Wanted) + " reached: " + found;
  return QString::fromStdString(report.Message) + "; nearest used: " + found;
}

}  // namespace

void TForm1::StartTargetSearch(jobs::TJobRecord job, const presets::TQualityTarget& target) {
  JoinTargetSearch();
  searching_target_ = true;
  target_note_.clear();
  SetCell(CurrentJob, kCellProgress, kSearchingTargetText, "Quality target " + TargetWords(target));
  ProgressBar1->setRange(0, 0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  target_stop_ = stop;
  const int serial = BatchSerial.load();
  // The thread ends before the window goes (the destructor stops and joins it), so `this` is
  // valid wherever it is used; a report queued for a window being destroyed is dropped with it.
  target_search_ = std::thread([this, stop, serial, job = std::move(job), target]() mutable {
    quality::TTargetRequest request;
    request.Target = target;
    quality::TTargetSettings settings;
    settings.Stopped = [stop] { return stop->load(); };
    quality::TTargetReport report;
    try {
      report = quality::FindTargetQuality(job, request, settings);
    } catch (const std::exception& e) {
      report.Error = e.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, stop, serial, job = std::move(job), report = std::move(report)]() mutable {
          if (stop->load() || serial != BatchSerial.load()) return;
          TargetSearchEnded(std::move(job), report);
        },
        Qt::QueuedConnection);
  });
}

void TForm1::TargetSearchEnded(jobs::TJobRecord job, const quality::TTargetReport& report) {
  if (stop_question_open_) {
    // "Stop all conversions?" is open: the answer decides whether the job still starts.
    held_search_end_ = [this, job = std::move(job), report]() mutable { TargetSearchEnded(std::move(job), report); };
    return;
  }
  searching_target_ = false;
  SetProgressBar(0);
  if (!report.Error.empty()) {
    SetCell(CurrentJob, kCellProgress, "Fail", "The quality search failed: " + QString::fromStdString(report.Error));
    JobWithoutTask();
    return;
  }
  // A target out of reach is said on the row; the job runs at the nearest value, as the command
  // line does without --strict.
  target_note_ = TargetNote(report);
  quality::ApplyTargetValue(job, report.Value);
  StartPreparedJob(&job);
}

bool TForm1::StopTargetSearch() {
  if (!searching_target_) return false;
  searching_target_ = false;
  held_search_end_ = nullptr;
  if (target_stop_) target_stop_->store(true);
  SetCell(CurrentJob, kCellProgress, "Abort");
  return true;
}

void TForm1::JoinTargetSearch() {
  if (target_search_.joinable()) target_search_.join();
}

}  // namespace tessivane::workspace
