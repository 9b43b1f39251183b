// Stop signals for the window: SIGTERM, SIGINT and SIGHUP are turned into a Qt signal on the
// window thread (a self-pipe watched by the event loop), so the program can stop its running
// task the normal way and quit, instead of ending in the middle of a file. The handler stays
// installed for one signal each: a second signal of the same kind ends the program at once.
//
// One instance per process at a time; it restores the previous handlers when destroyed.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tessivane::workspace {

class TStopSignals : public QObject {
  Q_OBJECT

 public:
  explicit TStopSignals(QObject* parent = nullptr);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 signals:
  // On the thread that created the object, once per signal received.
  void StopRequested(int signal_number);

 private:
  void Drain();
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tessivane::workspace
