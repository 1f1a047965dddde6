#include "parse/multipart_engine.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t kNoPosition = static_cast<size_t>(-1);

// How many bytes at `text` (which starts with a CR) match CR, LF and the
// delimiter, stopping at the first byte that differs or at the text's end.
size_t MatchedDelimiterPrefix(const char* text, size_t length, std::string_view delimiter) {
  if (length < 2 || text[1] != '\n') return 1;
  size_t matched = 2;
  while (matched < length && matched - 2 < delimiter.size() && text[matched] == delimiter[matched - 2]) ++matched;
  return matched;
}

bool IsHeaderNameByte(char c) { return c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

MultipartEngine* MultipartEngine::Create(std::string_view delimiter, const MultipartCallbacks* callbacks) {
  // Without a delimiter the matcher would read past its storage.
  if (delimiter.empty()) return nullptr;
  const size_t length = delimiter.size();
  void* block = ::operator new(sizeof(MultipartEngine) + (length + 2) + length, std::nothrow);
  if (block == nullptr) return nullptr;
  auto* engine = new (block) MultipartEngine(length, callbacks);
  std::memcpy(engine->LookBehind() + length + 2, delimiter.data(), length);
  return engine;
}

void MultipartEngine::Free(MultipartEngine* engine) {
  if (engine == nullptr) return;
  engine->~MultipartEngine();
  ::operator delete(engine);
}

size_t MultipartEngine::Execute(const char* buffer, size_t length) {
  if (length == 0) return 0;
  const std::string_view delimiter(Delimiter(), delimiterLength_);
  char* lookBehind = LookBehind();
  // Start of the range to report next.
  size_t mark = 0;
  // Where the held-back CR stands in this buffer; none when it was held over
  // from an earlier buffer.
  size_t heldStart = kNoPosition;
  const auto reportHeldBack = [&](size_t count) {
    const char* held = heldStart == kNoPosition ? lookBehind : buffer + heldStart;
    return Report(callbacks_->onPartData, held, count);
  };

  size_t i = 0;
  while (i < length) {
    const char c = buffer[i];
    const bool lastByte = i + 1 == length;
    switch (state_) {
      case State::kStart:
        index_ = 0;
        state_ = State::kOpeningDelimiter;
        continue;

      case State::kOpeningDelimiter:
        if (index_ < delimiterLength_) {
          if (c != delimiter[index_]) return i;
          ++index_;
        } else if (index_ == delimiterLength_) {
          if (c != '\r') return i;
          ++index_;
        } else {
          if (c != '\n') return i;
          if (Notify(callbacks_->onPartDataBegin) != 0) return i;
          index_ = 0;
          state_ = State::kHeaderNameStart;
        }
        break;

      case State::kHeaderNameStart:
        mark = i;
        state_ = State::kHeaderName;
        continue;

      case State::kHeaderName:
        if (c == '\r') {
          state_ = State::kHeadersEnding;
        } else if (c == ':') {
          if (Report(callbacks_->onHeaderField, buffer + mark, i - mark) != 0) return i;
          state_ = State::kHeaderValueStart;
        } else if (!IsHeaderNameByte(c)) {
          return i;
        } else if (lastByte && Report(callbacks_->onHeaderField, buffer + mark, i + 1 - mark) != 0) {
          return i;
        }
        break;

      case State::kHeadersEnding:
        if (c != '\n') return i;
        state_ = State::kPartDataStart;
        break;

      case State::kHeaderValueStart:
        if (c == ' ') break;
        mark = i;
        state_ = State::kHeaderValue;
        continue;

      case State::kHeaderValue:
        if (c == '\r') {
          if (Report(callbacks_->onHeaderValue, buffer + mark, i - mark) != 0) return i;
          state_ = State::kHeaderValueEnding;
        } else if (lastByte && Report(callbacks_->onHeaderValue, buffer + mark, i + 1 - mark) != 0) {
          return i;
        }
        break;

      case State::kHeaderValueEnding:
        if (c != '\n') return i;
        state_ = State::kHeaderNameStart;
        break;

      case State::kPartDataStart:
        if (Notify(callbacks_->onHeadersComplete) != 0) return i;
        mark = i;
        state_ = State::kPartData;
        continue;

      case State::kPartData: {
        // Content up to the next CR is one run, reported when the CR or the
        // buffer's end is reached, as a byte-by-byte walk would. A CR whose
        // fate the buffer already shows (CR LF and delimiter bytes up to a
        // byte that differs) is replayed at once, with the pieces the walk
        // through the delimiter states would report.
        for (;;) {
          const auto* cr = static_cast<const char*>(std::memchr(buffer + i, '\r', length - i));
          if (cr == nullptr) {
            if (Report(callbacks_->onPartData, buffer + mark, length - mark) != 0) return length - 1;
            return length;
          }
          i = static_cast<size_t>(cr - buffer);
          if (Report(callbacks_->onPartData, buffer + mark, i - mark) != 0) return i;
          const size_t held = MatchedDelimiterPrefix(buffer + i, length - i, delimiter);
          if (i + held == length || held == delimiterLength_ + 2) break;
          i += held;
          if (Report(callbacks_->onPartData, buffer + i - held, held) != 0) return i;
          mark = i;
        }
        mark = i;
        heldStart = i;
        lookBehind[0] = '\r';
        state_ = State::kPossibleDelimiter;
        break;
      }

      case State::kPossibleDelimiter:
        if (c == '\n') {
          lookBehind[1] = '\n';
          index_ = 0;
          state_ = State::kDelimiterMatch;
          break;
        }
        if (reportHeldBack(1) != 0) return i;
        mark = i;
        state_ = State::kPartData;
        continue;

      case State::kDelimiterMatch:
        if (c == delimiter[index_]) {
          if (index_ + 1 == delimiterLength_ && Notify(callbacks_->onPartDataEnd) != 0) return i;
          lookBehind[2 + index_] = c;
          if (++index_ == delimiterLength_) state_ = State::kAfterDelimiter;
          break;
        }
        if (reportHeldBack(2 + index_) != 0) return i;
        mark = i;
        state_ = State::kPartData;
        continue;

      case State::kAfterDelimiter:
        if (c == '-') {
          state_ = State::kClosingHyphen;
        } else if (c == '\r') {
          state_ = State::kPartEnd;
        } else {
          return i;
        }
        break;

      case State::kPartEnd:
        if (c != '\n') return i;
        if (Notify(callbacks_->onPartDataBegin) != 0) return i;
        state_ = State::kHeaderNameStart;
        break;

      case State::kClosingHyphen:
        if (c != '-') return i;
        if (Notify(callbacks_->onBodyEnd) != 0) return i;
        state_ = State::kEnd;
        break;

      case State::kEnd:
        return length;
    }
    ++i;
  }
  return length;
}
