#include "host/proxy/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn_proxy {

std::span<char> ReceiveBuffer::Space(size_t atLeast) {
  if (storage_.size() - size_ < atLeast) storage_.resize(std::max(size_ + atLeast, 2 * storage_.size()));
  return std::span<char>(storage_.data() + size_, storage_.size() - size_);
}

void ReceiveBuffer::Append(std::string_view bytes) {
  std::memcpy(Space(bytes.size()).data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void ReceiveBuffer::EraseFront(size_t length) {
  length = std::min(length, size_);
  std::memmove(storage_.data(), storage_.data() + length, size_ - length);
  size_ -= length;
}

void ReceiveBuffer::ReplaceFront(size_t length, std::string_view replacement) {
  length = std::min(length, size_);
  storage_.replace(0, length, replacement);
  size_ = size_ - length + replacement.size();
}

void ReceiveBuffer::Adopt(std::string bytes) {
  size_ = bytes.size();
  storage_ = std::move(bytes);
}

bool ReceiveBuffer::ReleaseAbove(size_t keptBytes) {
  if (storage_.size() <= keptBytes) return false;
  std::string(View()).swap(storage_);
  return true;
}

}  // namespace vorn_proxy
