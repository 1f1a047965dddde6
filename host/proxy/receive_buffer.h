#pragma once
// The bytes received from a client, in one block that reads go straight
// into: the block grows by doubling, and a block grown large for one
// request is given back once the request is done.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vorn_proxy {

class ReceiveBuffer {
 public:
  std::string_view View() const { return std::string_view(storage_.data(), size_); }
  const char* Data() const { return storage_.data(); }
  size_t Size() const { return size_; }
  // The block's size: what the buffer holds on to.
  size_t Capacity() const { return storage_.size(); }

  // Room for at least `atLeast` more bytes after the held ones, for a read.
  std::span<char> Space(size_t atLeast);
  // The first `length` bytes of the last Space are held now.
  void Commit(size_t length) { size_ += length; }
  void Append(std::string_view bytes);
  void EraseFront(size_t length);
  void ReplaceFront(size_t length, std::string_view replacement);
  // The string's bytes become the held ones, in its block.
  void Adopt(std::string bytes);
  // A block larger than `keptBytes` is given back, the held bytes moving to
  // one of their own size; true when it was.
  bool ReleaseAbove(size_t keptBytes);

 private:
  std::string storage_;  // its size is the block's; the held bytes come first
  size_t size_ = 0;
};

}  // namespace vorn_proxy
