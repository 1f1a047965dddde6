#include "parse/piece_buffer.h"

#include <algorithm>

void PieceBuffer::Clear() {
  viewStart_ = nullptr;
  viewLength_ = 0;
  // The parser lives as long as the module; a large body's copy is not kept.
  std::string().swap(copy_);
  owned_ = false;
}

void PieceBuffer::AppendView(const char* data, size_t length, size_t expectedTotal) {
  if (length == 0) return;
  if (!owned_) {
    if (viewStart_ == nullptr) {
      viewStart_ = data;
      viewLength_ = length;
      return;
    }
    if (data == viewStart_ + viewLength_) {
      viewLength_ += length;
      return;
    }
    copy_.reserve(std::max(expectedTotal, viewLength_ + length));
    copy_.assign(viewStart_, viewLength_);
    viewStart_ = nullptr;
    viewLength_ = 0;
    owned_ = true;
  }
  copy_.append(data, length);
}
