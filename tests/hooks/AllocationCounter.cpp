// Replaces every form of the global operator new and delete with malloc and free (so that
// sanitizers see matching pairs) and counts the allocations while counting is on.
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Atomic because operator new can run on several threads at once. Both are constant-initialised,
// so allocations made during static initialisation, before main, already find them valid.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// Returns null on failure, which the nothrow operators pass on and AllocateOrThrow turns into
// bad_alloc. An alignment of 0 stands for the forms without align_val_t.
void* Allocate(std::size_t size, std::size_t alignment) {
  // Counts requests, including ones that then fail. Relaxed order is enough, as the counter guards
  // no other data.
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which AllocateOrThrow would take for exhausted memory.
  if (size == 0) size = 1;
  // malloc already aligns for max_align_t. Where that is 16, a request for 16 ends here and one
  // for 64 goes to posix_memalign.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = Allocate(size, alignment)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(a));
}
// Memory from posix_memalign is released with free as well, so these forms can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace tessivane::hooktest {
void StartCountingAllocations() {
  // Zeroed before counting is switched on, so that no counted allocation is wiped.
  allocations = 0;
  counting = true;
}
int StopCountingAllocations() {
  counting = false;
  return allocations.load();
}
}  // namespace tessivane::hooktest
