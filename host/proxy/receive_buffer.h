#pragma once
// The bytes received from a client, in one block that reads go straight
// into. The block grows by doubling or to a size asked for, copying only
// the held bytes and filling nothing (a string's resize would fill the room
// first).

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vorn_proxy {

class ReceiveBuffer {
 public:
  std::string_view View() const { return std::string_view(block_.get(), size_); }
  const char* Data() const { return block_.get(); }
  size_t Size() const { return size_; }
  // The block's size: what the buffer holds on to.
  size_t Capacity() const { return capacity_; }

  // Room for at least `atLeast` more bytes after the held ones, for a read;
  // std::bad_alloc when the block cannot grow, as a string's would.
  std::span<char> Space(size_t atLeast);
  // The first `length` bytes of the last Space are held now.
  void Commit(size_t length) { size_ += length; }
  // A block of at least `capacity` bytes; std::bad_alloc as Space.
  void Reserve(size_t capacity);
  void Append(std::string_view bytes);
  void EraseFront(size_t length);
  void ReplaceFront(size_t length, std::string_view replacement);
  // The held bytes become `bytes`.
  void Assign(std::string_view bytes);
  // Frees the block; nothing is held afterwards.
  void Release();
  // A block larger than `keptBytes` is freed, the held bytes moving to one
  // of their own size; true when it was.
  bool ReleaseAbove(size_t keptBytes);

 private:
  struct Free {
    void operator()(char* block) const { ::operator delete(block); }
  };

  // Moves the held bytes into a new block of `capacity` bytes.
  void MoveTo(size_t capacity);

  std::unique_ptr<char, Free> block_;
  size_t capacity_ = 0;
  size_t size_ = 0;  // the held bytes, at the block's start
};

}  // namespace vorn_proxy
