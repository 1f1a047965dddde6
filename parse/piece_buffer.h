#pragma once
// Bytes that arrive in pieces, such as the chunks of a request body. While
// every piece continues the one before it in memory the bytes stay a view of
// the caller's buffer, with no copy; the first piece that does not turns them
// into a copy that this object owns.

#include <cstddef>
#include <string>

class PieceBuffer {
 public:
  void Clear();
  // A piece of a buffer that stays valid while this object's view is read.
  // `expectedTotal`, the size all pieces are likely to reach, sizes the copy
  // when one has to be made.
  void AppendView(const char* data, size_t length, size_t expectedTotal);

  // Null when empty.
  const char* Data() const { return owned_ ? copy_.data() : viewStart_; }
  size_t Size() const { return owned_ ? copy_.size() : viewLength_; }

 private:
  const char* viewStart_ = nullptr;
  size_t viewLength_ = 0;
  std::string copy_;
  bool owned_ = false;
};
