// Counts the C++ allocations (operator new) of the test program while counting is on.
#pragma once

namespace tessivane::hooktest {
void StartCountingAllocations();
// Returns the number of allocations since the start.
int StopCountingAllocations();
}  // namespace tessivane::hooktest
