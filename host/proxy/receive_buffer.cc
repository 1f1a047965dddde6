#include "host/proxy/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vorn_proxy {

void ReceiveBuffer::MoveTo(size_t capacity) {
  std::unique_ptr<char, Free> moved(capacity > 0 ? static_cast<char*>(::operator new(capacity)) : nullptr);
  if (size_ > 0) std::memcpy(moved.get(), block_.get(), size_);
  block_ = std::move(moved);
  capacity_ = capacity;
}

std::span<char> ReceiveBuffer::Space(size_t atLeast) {
  if (capacity_ - size_ < atLeast) MoveTo(std::max(size_ + atLeast, 2 * capacity_));
  return std::span<char>(block_.get() + size_, capacity_ - size_);
}

void ReceiveBuffer::Reserve(size_t capacity) {
  if (capacity > capacity_) MoveTo(capacity);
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
  char* const bytes = block_.get();
  std::memmove(bytes + replacement.size(), bytes + length, rest);
  if (!replacement.empty()) std::memcpy(bytes, replacement.data(), replacement.size());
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
  MoveTo(size_);
  return true;
}

}  // namespace vorn_proxy
