#include "host/proxy/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vorn_proxy {

void ReceiveBuffer::Resize(size_t capacity) {
  std::unique_ptr<char, Free> grown(static_cast<char*>(::operator new(capacity)));
  if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_);
  block_ = std::move(grown);
  capacity_ = capacity;
}

std::span<char> ReceiveBuffer::Space(size_t atLeast) {
  if (capacity_ - size_ < atLeast) Resize(std::max(size_ + atLeast, 2 * capacity_));
  return std::span<char>(block_.get() + size_, capacity_ - size_);
}

void ReceiveBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Space(bytes.size()).data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void ReceiveBuffer::EraseFront(size_t length) {
  length = std::min(length, size_);
  if (length == 0) return;
  std::memmove(block_.get(), block_.get() + length, size_ - length);
  size_ -= length;
}

void ReceiveBuffer::ReplaceFront(size_t length, std::string_view replacement) {
  length = std::min(length, size_);
  const size_t rest = size_ - length;
  if (replacement.size() > length) Space(replacement.size() - length);
  std::memmove(block_.get() + replacement.size(), block_.get() + length, rest);
  if (!replacement.empty()) std::memcpy(block_.get(), replacement.data(), replacement.size());
  size_ = replacement.size() + rest;
}

void ReceiveBuffer::Assign(std::string_view bytes) {
  size_ = 0;
  Append(bytes);
}

void ReceiveBuffer::Release() {
  block_.reset();
  capacity_ = size_ = 0;
}

bool ReceiveBuffer::ReleaseAbove(size_t keptBytes) {
  if (capacity_ <= keptBytes) return false;
  ReceiveBuffer kept;
  kept.Append(View());
  std::swap(block_, kept.block_);
  std::swap(capacity_, kept.capacity_);
  std::swap(size_, kept.size_);
  return true;
}

}  // namespace vorn_proxy
