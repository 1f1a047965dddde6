#include "parse/multipart_engine.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// RFC 9110 tchar.
bool IsTokenByte(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char kSpace[] = " ";
constexpr char kHyphen[] = "-";
constexpr char kCarriageReturn[] = "\r";

size_t FindLineFeed(const char* buffer, size_t from, size_t length) {
  const void* found = std::memchr(buffer + from, '\n', length - from);
  return found == nullptr ? length : static_cast<size_t>(static_cast<const char*>(found) - buffer);
}

// Sixteen bytes compared at once; the compiler maps the type onto the
// machine's vector registers.
using Bytes16 = uint8_t __attribute__((vector_size(16)));

Bytes16 Load16(const char* at) {
  Bytes16 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

bool AnySet(Bytes16 bytes) {
  uint64_t halves[2];
  std::memcpy(halves, &bytes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Lanes set where the byte is a line feed and the byte after it is `next`.
Bytes16 LineFeedsBefore(const char* at, Bytes16 lineFeeds, Bytes16 nexts) {
  return (Load16(at) == lineFeeds) & (Load16(at + 1) == nexts);
}

// The first line feed at or after `from` that `next` follows or that ends
// the buffer; `length` when there is none. Part data holds line feeds every
// few hundred bytes, which a search for the line feed alone stops at; the
// pair is rare outside a delimiter line, so 64 bytes are passed at a step.
size_t FindLineFeedBefore(const char* buffer, size_t from, size_t length, char next) {
  constexpr size_t kBlock = sizeof(Bytes16);
  Bytes16 lineFeeds;
  Bytes16 nexts;
  for (size_t k = 0; k < kBlock; ++k) {
    lineFeeds[k] = '\n';
    nexts[k] = static_cast<uint8_t>(next);
  }
  size_t i = from;
  // Each step reads one byte past its block, which must lie in the buffer.
  while (i + 4 * kBlock < length) {
    const char* at = buffer + i;
    const Bytes16 found = LineFeedsBefore(at, lineFeeds, nexts) | LineFeedsBefore(at + kBlock, lineFeeds, nexts) |
                          LineFeedsBefore(at + 2 * kBlock, lineFeeds, nexts) |
                          LineFeedsBefore(at + 3 * kBlock, lineFeeds, nexts);
    if (AnySet(found)) break;
    i += 4 * kBlock;
  }
  for (; i < length; ++i)
    if (buffer[i] == '\n' && (i + 1 == length || buffer[i + 1] == next)) return i;
  return length;
}

}  // namespace

MultipartEngine* MultipartEngine::Create(std::string_view delimiter, const MultipartCallbacks* callbacks) {
  // Without a delimiter the matcher would read past its storage.
  if (delimiter.empty()) return nullptr;
  const size_t length = delimiter.size();
  void* block = ::operator new(sizeof(MultipartEngine) + LookBehindCapacity(length) + length, std::nothrow);
  if (block == nullptr) return nullptr;
  auto* engine = new (block) MultipartEngine(length, callbacks);
  std::memcpy(engine->LookBehind() + LookBehindCapacity(length), delimiter.data(), length);
  return engine;
}

void MultipartEngine::Free(MultipartEngine* engine) {
  if (engine == nullptr) return;
  engine->~MultipartEngine();
  ::operator delete(engine);
}

MultipartEngine::Match MultipartEngine::Step(DelimiterMatcher& matcher, char c) {
  const Match match = Advance(matcher, c);
  if (match == Match::kMismatch && matcher.phase != MatchPhase::kDelimiter) sawDelimiterPrefixLine_ = true;
  return match;
}

MultipartEngine::Match MultipartEngine::Advance(DelimiterMatcher& matcher, char c) {
  switch (matcher.phase) {
    case MatchPhase::kDelimiter:
      if (c != Delimiter()[matcher.index]) return Match::kMismatch;
      if (++matcher.index == delimiterLength_) {
        matcher.phase = MatchPhase::kPadding;
        matcher.index = 0;
      }
      return Match::kPending;
    case MatchPhase::kPadding:
      if (c == '\n') return Match::kOpen;
      if (c == '\r') {
        matcher.phase = MatchPhase::kLineEndCr;
        return Match::kPending;
      }
      if (c == '-' && matcher.index == 0) {
        matcher.phase = MatchPhase::kHyphen;
        return Match::kPending;
      }
      if (IsBlank(c) && ++matcher.index <= kMaxPadding) return Match::kPending;
      return Match::kMismatch;
    case MatchPhase::kLineEndCr:
      return c == '\n' ? Match::kOpen : Match::kMismatch;
    case MatchPhase::kHyphen:
      return c == '-' ? Match::kClose : Match::kMismatch;
  }
  return Match::kMismatch;
}

MultipartEngine::Match MultipartEngine::MatchInBuffer(DelimiterMatcher& matcher, const char* buffer, size_t length,
                                                      size_t& i) {
  while (i < length) {
    const Match match = Step(matcher, buffer[i]);
    if (match == Match::kMismatch) return match;
    ++i;
    if (match != Match::kPending) return match;
  }
  return Match::kPending;
}

bool MultipartEngine::BeginPart() {
  matcher_ = {};
  seenHeader_ = false;
  state_ = State::kHeaderLineStart;
  return Notify(callbacks_->onPartDataBegin) == 0;
}

bool MultipartEngine::EndPart(Match match, bool afterCrLf) {
  matcher_ = {};
  held_ = 0;
  delimiterAfterCrLf_ = afterCrLf;
  if (Notify(callbacks_->onPartDataEnd) != 0) return false;
  if (match == Match::kOpen) return BeginPart();
  state_ = State::kSkipLineToBetween;
  return Notify(callbacks_->onBodyEnd) == 0;
}

size_t MultipartEngine::Execute(const char* buffer, size_t length) {
  if (length == 0) return 0;
  char* lookBehind = LookBehind();
  // Start of the content run to report next.
  size_t mark = 0;
  // Where the bytes held back in kDelimiterMatch begin in this buffer; the
  // look-behind holds those of earlier buffers.
  size_t heldFrom = 0;
  const auto malformed = [&] {
    state_ = State::kSkipHeaderLine;
    return Notify(callbacks_->onMalformedHeader) == 0;
  };
  const auto beginContent = [&](size_t at) {
    // The first content bytes may already be a delimiter line: an empty part
    // written without the line end before its delimiter, which readers that
    // want CR LF there do not take as a delimiter.
    mark = at;
    heldFrom = at;
    held_ = 0;
    heldAfterCr_ = false;
    matcher_ = {};
    state_ = State::kDelimiterMatch;
    return Notify(callbacks_->onHeadersComplete) == 0;
  };

  size_t i = 0;
  while (i < length) {
    const char c = buffer[i];
    switch (state_) {
      case State::kBetweenParts: {
        const Match match = MatchInBuffer(matcher_, buffer, length, i);
        if (match == Match::kPending) return length;
        if (match == Match::kOpen) NoteOpeningLine(matcher_);
        matcher_ = {};
        if (match == Match::kMismatch) {
          state_ = State::kBetweenPartsLine;
        } else if (match == Match::kOpen) {
          if (!BeginPart()) return i - 1;
        } else {
          // A close delimiter before any part opens one too: the lines after
          // it are read as a part's headers, as line-based servers read them.
          state_ = State::kSkipLineToHeaders;
        }
        continue;
      }

      case State::kBetweenPartsLine:
      case State::kSkipLineToBetween:
        i = FindLineFeed(buffer, i, length);
        if (i == length) return length;
        ++i;
        state_ = State::kBetweenParts;
        continue;

      case State::kSkipLineToHeaders:
        i = FindLineFeed(buffer, i, length);
        if (i == length) return length;
        if (!BeginPart()) return i;
        ++i;
        continue;

      case State::kHeaderLineStart:
        if (c == '\r') {
          state_ = State::kBlankLineCr;
        } else if (c == '\n') {
          if (!beginContent(i + 1)) return i;
        } else if (IsBlank(c) && seenHeader_) {
          // A folded line continues the value before it, joined by one space.
          if (Report(callbacks_->onHeaderValue, kSpace, 1) != 0) return i;
          state_ = State::kHeaderValueStart;
        } else if (c == '-') {
          matcher_ = {};
          state_ = State::kHeaderLineDash;
          continue;
        } else if (IsTokenByte(c)) {
          mark = i;
          state_ = State::kHeaderName;
          continue;
        } else {
          if (!malformed()) return i;
          continue;
        }
        break;

      case State::kHeaderLineDash: {
        const Match match = MatchInBuffer(matcher_, buffer, length, i);
        if (match == Match::kPending) return length;
        if (match != Match::kMismatch) {
          // A delimiter line among the headers ends a part without content.
          if (match == Match::kOpen) NoteOpeningLine(matcher_);
          if (!EndPart(match, false)) return i - 1;
          continue;
        }
        // Not a delimiter: the bytes matched so far begin a header name.
        const MatchPhase phase = matcher_.phase;
        const size_t matched = phase == MatchPhase::kDelimiter ? matcher_.index : delimiterLength_;
        const bool padded = phase == MatchPhase::kPadding && matcher_.index != 0;
        matcher_ = {};
        if (phase == MatchPhase::kLineEndCr) {
          if (!malformed()) return i;
          continue;
        }
        if (Report(callbacks_->onHeaderField, Delimiter(), matched) != 0) return i;
        if (phase == MatchPhase::kHyphen && Report(callbacks_->onHeaderField, kHyphen, 1) != 0) return i;
        mark = i;
        state_ = padded ? State::kHeaderNameSpace : State::kHeaderName;
        continue;
      }

      case State::kHeaderName:
        if (IsTokenByte(c)) {
          if (i + 1 == length && Report(callbacks_->onHeaderField, buffer + mark, length - mark) != 0) return i;
          break;
        }
        if (Report(callbacks_->onHeaderField, buffer + mark, i - mark) != 0) return i;
        if (c == ':') {
          seenHeader_ = true;
          state_ = State::kHeaderValueStart;
        } else if (IsBlank(c)) {
          state_ = State::kHeaderNameSpace;
        } else {
          if (!malformed()) return i;
          continue;
        }
        break;

      case State::kHeaderNameSpace:
        if (c == ':') {
          seenHeader_ = true;
          state_ = State::kHeaderValueStart;
        } else if (!IsBlank(c)) {
          if (!malformed()) return i;
          continue;
        }
        break;

      case State::kHeaderValueStart:
        if (IsBlank(c)) break;
        mark = i;
        state_ = State::kHeaderValue;
        continue;

      case State::kHeaderValue:
        if (c == '\r' || c == '\n') {
          if (Report(callbacks_->onHeaderValue, buffer + mark, i - mark) != 0) return i;
          state_ = c == '\r' ? State::kHeaderValueCr : State::kHeaderLineStart;
        } else if (i + 1 == length && Report(callbacks_->onHeaderValue, buffer + mark, length - mark) != 0) {
          return i;
        }
        break;

      case State::kHeaderValueCr:
        if (c == '\n') {
          state_ = State::kHeaderLineStart;
          break;
        }
        // A CR alone stays in the value.
        if (Report(callbacks_->onHeaderValue, kCarriageReturn, 1) != 0) return i;
        mark = i;
        state_ = State::kHeaderValue;
        continue;

      case State::kBlankLineCr:
        if (c == '\n') {
          if (!beginContent(i + 1)) return i;
          break;
        }
        if (!malformed()) return i;
        continue;

      case State::kSkipHeaderLine:
        i = FindLineFeed(buffer, i, length);
        if (i == length) return length;
        state_ = State::kHeaderLineStart;
        break;

      case State::kPartData: {
        // Content runs to a line end that a delimiter line follows; line ends
        // whose fate the buffer already shows are passed over unreported.
        const size_t lineFeed = FindLineFeedBefore(buffer, i, length, Delimiter()[0]);
        if (lineFeed == length) {
          // A CR at the buffer's end may begin the line end of a delimiter.
          const bool holdCr = length > mark && buffer[length - 1] == '\r';
          const size_t end = holdCr ? length - 1 : length;
          if (Report(callbacks_->onPartData, buffer + mark, end - mark) != 0) return length - 1;
          if (holdCr) {
            lookBehind[0] = '\r';
            held_ = 1;
            state_ = State::kHeldCr;
          }
          return length;
        }
        const bool afterCr = lineFeed > mark && buffer[lineFeed - 1] == '\r';
        const size_t heldStart = afterCr ? lineFeed - 1 : lineFeed;
        DelimiterMatcher matcher;
        size_t next = lineFeed + 1;
        const Match match = MatchInBuffer(matcher, buffer, length, next);
        if (match == Match::kMismatch) {
          i = next;
          continue;
        }
        if (Report(callbacks_->onPartData, buffer + mark, heldStart - mark) != 0) return heldStart;
        if (match == Match::kPending) {
          held_ = length - heldStart;
          std::memcpy(lookBehind, buffer + heldStart, held_);
          heldAfterCr_ = afterCr;
          matcher_ = matcher;
          state_ = State::kDelimiterMatch;
          return length;
        }
        i = next;
        if (!EndPart(match, afterCr)) return i - 1;
        continue;
      }

      case State::kHeldCr:
        if (c == '\n') {
          heldFrom = i;
          heldAfterCr_ = true;
          matcher_ = {};
          state_ = State::kDelimiterMatch;
          break;
        }
        if (Report(callbacks_->onPartData, lookBehind, held_) != 0) return i;
        held_ = 0;
        mark = i;
        state_ = State::kPartData;
        continue;

      case State::kDelimiterMatch: {
        const Match match = MatchInBuffer(matcher_, buffer, length, i);
        if (match == Match::kPending) {
          std::memcpy(lookBehind + held_, buffer + heldFrom, length - heldFrom);
          held_ += length - heldFrom;
          return length;
        }
        if (match != Match::kMismatch) {
          if (!EndPart(match, heldAfterCr_)) return i - 1;
          continue;
        }
        // Not a delimiter: what was held is content, the bytes of earlier
        // buffers from the look-behind and the rest where they stand.
        if (held_ != 0 && Report(callbacks_->onPartData, lookBehind, held_) != 0) return i;
        held_ = 0;
        matcher_ = {};
        mark = heldFrom;
        state_ = State::kPartData;
        continue;
      }
    }
    ++i;
  }
  if (state_ == State::kDelimiterMatch && heldFrom < length) {
    std::memcpy(lookBehind + held_, buffer + heldFrom, length - heldFrom);
    held_ += length - heldFrom;
  }
  return length;
}
