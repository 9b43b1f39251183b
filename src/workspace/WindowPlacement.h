// Where a window of a fixed size goes on a screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tessivane::workspace {

// The top-left corner for a window whose frame (title bar and borders included) has
// `frame_size`: centred on `available` (the screen without its panels), moved as little as
// needed to lie fully on it, and, where it is larger than the area, against the area's top or
// left edge so that its title bar and menus stay reachable.
QPoint PlacedTopLeft(const QRect& available, const QSize& frame_size);

}  // namespace tessivane::workspace
