#pragma once
// The framework's memory allocator, over the C heap.

#include <cstdlib>

#include "host/common/ref_counted.h"

namespace vorn_host {

class MemoryAllocator final : public SmartObject<IMemoryAllocator> {
 public:
  MemoryAllocator() : SmartObject(iid::kMemoryAllocator) {}

  // Null when the heap has no block of that size.
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
};

}  // namespace vorn_host
