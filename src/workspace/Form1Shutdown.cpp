// The main window's way out on a stop signal or at the end of the desktop session: the running
// task stops as "Stop Convert" answered Yes stops it, then the window closes as the close button
// closes it (settings stored), and the program quits.
#include <QCoreApplication>
#include <QTimer>

#include "workspace/Form1.h"

namespace tessivane::workspace {

namespace {
// How long the window waits for a stopped task to write its trailer before it quits anyway (the
// engine component still finishes the file while it is destroyed).
constexpr int kStopWaitMs = 30000;
}  // namespace

void TForm1::StopAndQuit() {
  if (quit_requested_) return;
  quit_requested_ = true;
  // A quality search has no task to wait for: it is stopped and the window goes at once.
  const bool task_running = Converting && !StopTargetSearch();
  if (task_running) StopConfirmed = true;
  QueueFinished = true;
  TimerConvertAgain->stop();
  engine_->StopAll();
  SetProgressBar(0);
  EnableJobControls();
  if (!task_running) {
    FinishQuit();
    return;
  }
  // The task's end arrives as a termination (its row then reads "Abort"); FinishQuit follows it.
  QTimer::singleShot(kStopWaitMs, this, &TForm1::FinishQuit);
}

void TForm1::FinishQuit() {
  if (quit_done_) return;
  quit_done_ = true;
  Converting = false;
  close();  // the close query stops what is left; FormClose stores the settings
  if (QuitAction) {
    QuitAction();
  } else {
    QCoreApplication::quit();
  }
}

}  // namespace tessivane::workspace
