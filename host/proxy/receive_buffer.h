#pragma once
// The bytes received from a client, in one block that reads go straight
// into. The block grows by doubling, copying only the held bytes and
// filling nothing (a string's resize would fill the room first); a block
// grown large for one request is given back once the request is done, to
// the worker's pool when there is one.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_proxy {

struct ReceiveBlock {
  struct Free {
    void operator()(char* bytes) const { ::operator delete(bytes); }
  };
  std::unique_ptr<char, Free> bytes;
  size_t capacity = 0;
};

// The blocks of a worker's large requests (kLeastPooledBytes and more),
// kept for its next ones up to kPooledBytes in all: a fresh large block
// costs a page fault per page. Used on the worker's connection thread only.
class BlockPool {
 public:
  static constexpr size_t kLeastPooledBytes = 1024 * 1024;
  // Growth to less than this is left to the allocator.
  static constexpr size_t kLeastLentBytes = kLeastPooledBytes / 2;
  static constexpr size_t kPooledBytes = 256 * 1024 * 1024;

  // A kept block of at least `capacity` bytes; none when there is none.
  ReceiveBlock Take(size_t capacity);
  // Keeps the block, or frees it when the pool is full.
  void Give(ReceiveBlock block);
  // Frees every kept block.
  void Clear();
  size_t Kept() const { return kept_; }

 private:
  std::vector<ReceiveBlock> blocks_;
  size_t kept_ = 0;
};

class ReceiveBuffer {
 public:
  // Blocks beyond `kept` bytes come from and go back to `pool`.
  void UsePool(BlockPool* pool) { pool_ = pool; }

  std::string_view View() const { return std::string_view(block_.bytes.get(), size_); }
  const char* Data() const { return block_.bytes.get(); }
  size_t Size() const { return size_; }
  // The block's size: what the buffer holds on to.
  size_t Capacity() const { return block_.capacity; }

  // Room for at least `atLeast` more bytes after the held ones, for a read;
  // std::bad_alloc when the block cannot grow, as a string's would.
  std::span<char> Space(size_t atLeast);
  // The first `length` bytes of the last Space are held now.
  void Commit(size_t length) { size_ += length; }
  void Append(std::string_view bytes);
  void EraseFront(size_t length);
  void ReplaceFront(size_t length, std::string_view replacement);
  // The held bytes become `bytes`.
  void Assign(std::string_view bytes);
  // Frees the block; nothing is held afterwards.
  void Release();
  // A block larger than `keptBytes` goes (to the pool when there is one),
  // the held bytes moving to one of their own size; true when it went.
  bool ReleaseAbove(size_t keptBytes);

 private:
  // Moves the held bytes into `block` and returns the block they left.
  ReceiveBlock MoveInto(ReceiveBlock block);

  ReceiveBlock block_;
  size_t size_ = 0;  // the held bytes, at the block's start
  BlockPool* pool_ = nullptr;
};

}  // namespace vorn_proxy
