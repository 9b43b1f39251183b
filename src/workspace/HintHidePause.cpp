/*
 * Answers tooltip events itself so that it can pass its own display time to Qt, and leaves the
 * others to normal handling.
 */
#include "workspace/HintHidePause.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace tessivane::workspace {

bool THintHidePause::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return QObject::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  const auto* help = static_cast<QHelpEvent*>(event);
  QString text;
  QRect area;
  // Item views get these events on their viewport, whose parent is the view; the position is then
  // already in the viewport coordinates indexAt expects.
  auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
  if (view && view->viewport() == widget) {
    const QModelIndex index = view->indexAt(help->pos());
    if (index.isValid()) {
      text = index.data(Qt::ToolTipRole).toString();
      area = view->visualRect(index);
    }
  } else {
    text = widget->toolTip();
  }
  if (text.isEmpty()) return QObject::eventFilter(watched, event);
  // For a cell, the tip also goes away once the pointer leaves that cell's rectangle.
  QToolTip::showText(help->globalPos(), text, widget, area, hide_pause_ms_);
  return true;
}

}  // namespace tessivane::workspace
