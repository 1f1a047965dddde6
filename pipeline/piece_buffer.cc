#include "extract/piece_buffer.h"

void PieceBuffer::Clear() {
  viewStart_ = nullptr;
  viewLength_ = 0;
  // The parser lives as long as the module; a large body's copy is not kept.
  std::string().swap(copy_);
  owned_ = false;
}

void PieceBuffer::AppendView(const char* data, size_t length) {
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
    TakeOwnership();
  }
  copy_.append(data, length);
}

void PieceBuffer::AppendCopy(const char* data, size_t length) {
  if (length == 0) return;
  if (!owned_) TakeOwnership();
  copy_.append(data, length);
}

void PieceBuffer::TakeOwnership() {
  if (viewStart_ != nullptr) copy_.assign(viewStart_, viewLength_);
  viewStart_ = nullptr;
  viewLength_ = 0;
  owned_ = true;
}
