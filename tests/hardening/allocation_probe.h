#pragma once
// Watches the allocations of the whole test process through a replaced
// global operator new: counts them, follows the bytes they hold and can make
// one of them throw std::bad_alloc. Linked into an executable, it serves every
// library loaded into it, the module included.

#include <cstddef>
#include <cstdint>

namespace allocation_probe {

uint64_t Calls();
// Bytes held by live allocations, and the most held since the last ResetPeak.
size_t LiveBytes();
size_t PeakBytes();
void ResetPeak();

// The allocation `n` allocations from now (1: the next one) that this thread
// makes inside a FaultWindow throws std::bad_alloc; 0 disarms. The failure
// happens once.
void FailAllocation(uint64_t n);
// Whether the armed allocation has failed.
bool FailureHappened();

// A memory limit: from now on every allocation of at least `bytes`, on any
// thread, throws std::bad_alloc; 0 lifts the limit.
void FailAllocationsFrom(size_t bytes);

// The calls whose allocations may fail: the test's own set-up and checks
// stay outside.
class FaultWindow {
 public:
  FaultWindow();
  ~FaultWindow();
  FaultWindow(const FaultWindow&) = delete;
  FaultWindow& operator=(const FaultWindow&) = delete;
};

}  // namespace allocation_probe
