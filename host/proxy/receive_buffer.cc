#include "host/proxy/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vorn_proxy {
namespace {

ReceiveBlock NewBlock(size_t capacity) {
  return ReceiveBlock{std::unique_ptr<char, ReceiveBlock::Free>(static_cast<char*>(::operator new(capacity))),
                      capacity};
}

}  // namespace

ReceiveBlock BlockPool::Take(size_t capacity) {
  const auto fits = std::find_if(blocks_.begin(), blocks_.end(),
                                 [capacity](const ReceiveBlock& block) { return block.capacity >= capacity; });
  if (fits == blocks_.end()) return {};
  ReceiveBlock taken = std::move(*fits);
  blocks_.erase(fits);
  kept_ -= taken.capacity;
  return taken;
}

void BlockPool::Give(ReceiveBlock block) {
  if (block.capacity < kLeastPooledBytes || kept_ + block.capacity > kPooledBytes) return;
  kept_ += block.capacity;
  blocks_.push_back(std::move(block));
}

void BlockPool::Clear() {
  blocks_.clear();
  kept_ = 0;
}

ReceiveBlock ReceiveBuffer::MoveInto(ReceiveBlock block) {
  if (size_ > 0) std::memcpy(block.bytes.get(), block_.bytes.get(), size_);
  return std::exchange(block_, std::move(block));
}

std::span<char> ReceiveBuffer::Space(size_t atLeast) {
  if (block_.capacity - size_ < atLeast) {
    const size_t needed = std::max(size_ + atLeast, 2 * block_.capacity);
    ReceiveBlock pooled =
        pool_ != nullptr && needed >= BlockPool::kLeastLentBytes ? pool_->Take(needed) : ReceiveBlock();
    // The outgrown block is freed: only a finished request's block is kept.
    MoveInto(pooled.capacity != 0 ? std::move(pooled) : NewBlock(needed));
  }
  return std::span<char>(block_.bytes.get() + size_, block_.capacity - size_);
}

void ReceiveBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Space(bytes.size()).data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void ReceiveBuffer::EraseFront(size_t length) {
  length = std::min(length, size_);
  if (length == 0) return;
  std::memmove(block_.bytes.get(), block_.bytes.get() + length, size_ - length);
  size_ -= length;
}

void ReceiveBuffer::ReplaceFront(size_t length, std::string_view replacement) {
  length = std::min(length, size_);
  const size_t rest = size_ - length;
  if (replacement.size() > length) Space(replacement.size() - length);
  char* const bytes = block_.bytes.get();
  std::memmove(bytes + replacement.size(), bytes + length, rest);
  if (!replacement.empty()) std::memcpy(bytes, replacement.data(), replacement.size());
  size_ = replacement.size() + rest;
}

void ReceiveBuffer::Assign(std::string_view bytes) {
  size_ = 0;
  Append(bytes);
}

void ReceiveBuffer::Release() {
  block_ = ReceiveBlock();
  size_ = 0;
}

bool ReceiveBuffer::ReleaseAbove(size_t keptBytes) {
  if (block_.capacity <= keptBytes) return false;
  ReceiveBlock released = MoveInto(size_ > 0 ? NewBlock(size_) : ReceiveBlock());
  if (pool_ != nullptr) pool_->Give(std::move(released));
  return true;
}

}  // namespace vorn_proxy
