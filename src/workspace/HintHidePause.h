// Keeps the program's tooltips up for a fixed time (the original's 30 s hint pause) instead of
// Qt's length-based default. Installed once on the application; it answers the tooltip events
// of every widget and of the cells of item views.
#pragma once

#include <QObject>

namespace tessivane::workspace {

class THintHidePause : public QObject {
  Q_OBJECT
 public:
  THintHidePause(int hide_pause_ms, QObject* parent) : QObject(parent), hide_pause_ms_(hide_pause_ms) {}
  int HidePauseMs() const { return hide_pause_ms_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int hide_pause_ms_;
};

}  // namespace tessivane::workspace
