/*
 * Allocates the bitmap a custom hook draws on and moves pixels between it and a picture plane, row
 * by row because the two pad their rows differently.
 */
#include "engine/HookBitmap.h"

#include <algorithm>
#include <cstring>

namespace tessivane {

std::unique_ptr<THookBitmap> CreateHookBitmap(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  auto bitmap = std::make_unique<THookBitmap>();
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = 24;
  // Rounds up to a multiple of 4: width 5 gives 15 bytes, 15 + 3 = 18, masked to 16.
  bitmap->Stride = (width * 3 + 3) & ~3;
  bitmap->Pixels.assign(static_cast<size_t>(bitmap->Stride) * static_cast<size_t>(height), 0);
  return bitmap;
}

void CopyToHookBitmap(THookBitmap& bitmap, const uint8_t* bgr, int linesize, int width, int rows) {
  if (width <= 0 || rows <= 0) return;
  const size_t bytes = static_cast<size_t>(std::min(width, bitmap.Width)) * 3;
  const int count = std::min(rows, bitmap.Height);
  // The ptrdiff_t cast keeps the offset from overflowing int and lets a negative linesize step
  // backwards.
  for (int y = 0; y < count; ++y) std::memcpy(bitmap.ScanLine(y), bgr + static_cast<ptrdiff_t>(y) * linesize, bytes);
}

void CopyFromHookBitmap(const THookBitmap& bitmap, uint8_t* bgr, int linesize, int width, int rows) {
  if (width <= 0 || rows <= 0) return;
  // Picture pixels beyond the bitmap's size keep their previous content.
  const size_t bytes = static_cast<size_t>(std::min(width, bitmap.Width)) * 3;
  const int count = std::min(rows, bitmap.Height);
  for (int y = 0; y < count; ++y)
    std::memcpy(bgr + static_cast<ptrdiff_t>(y) * linesize,
                bitmap.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.Stride), bytes);
}

}  // namespace tessivane
