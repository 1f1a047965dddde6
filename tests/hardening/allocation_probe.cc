#include "tests/hardening/allocation_probe.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> calls{0};
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
std::atomic<uint64_t> windowCalls{0};
std::atomic<uint64_t> failAtWindowCall{0};  // 0: nothing armed
std::atomic<bool> failureHappened{false};
std::atomic<size_t> failFromBytes{0};  // 0: no limit
thread_local bool inFaultWindow = false;

void RaisePeak(size_t live) {
  size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void* Allocate(size_t size, size_t alignment) {
  calls.fetch_add(1, std::memory_order_relaxed);
  if (inFaultWindow) {
    const uint64_t call = windowCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t armed = failAtWindowCall.load(std::memory_order_relaxed);
    if (armed != 0 && call >= armed && failAtWindowCall.compare_exchange_strong(armed, 0)) {
      failureHappened = true;
      throw std::bad_alloc();
    }
  }
  const size_t limit = failFromBytes.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* block = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                    : std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  RaisePeak(liveBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block));
  return block;
}

void* AllocateNoThrow(size_t size, size_t alignment) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  liveBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

namespace allocation_probe {

uint64_t Calls() { return calls.load(); }
size_t LiveBytes() { return liveBytes.load(); }
size_t PeakBytes() { return peakBytes.load(); }
void ResetPeak() { peakBytes = liveBytes.load(); }

void FailAllocation(uint64_t n) {
  failureHappened = false;
  failAtWindowCall = n == 0 ? 0 : windowCalls.load() + n;
}
bool FailureHappened() { return failureHappened.load(); }
void FailAllocationsFrom(size_t bytes) { failFromBytes = bytes; }

FaultWindow::FaultWindow() { inFaultWindow = true; }
FaultWindow::~FaultWindow() { inFaultWindow = false; }

}  // namespace allocation_probe

void* operator new(size_t size) { return Allocate(size, 0); }
void* operator new[](size_t size) { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) { return Allocate(size, static_cast<size_t>(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return Allocate(size, static_cast<size_t>(alignment)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size, 0); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
