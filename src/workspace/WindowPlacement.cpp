#include "workspace/WindowPlacement.h"

namespace tessivane::workspace {

namespace {

// The start of a span of `length` centred in [first, first + room); `first` when it does not fit.
int PlacedStart(int first, int room, int length) { return length >= room ? first : first + (room - length) / 2; }

}  // namespace

QPoint PlacedTopLeft(const QRect& available, const QSize& frame_size) {
  return {PlacedStart(available.left(), available.width(), frame_size.width()),
          PlacedStart(available.top(), available.height(), frame_size.height())};
}

}  // namespace tessivane::workspace
