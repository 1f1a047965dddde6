#pragma once
// A streaming walker over a multipart body (RFC 2046, RFC 7578) that reads
// what server-side parsers read: it recognises the delimiter lines, the part
// headers and the part content and reports them as byte ranges through a
// table of callbacks; it copies nothing but the few bytes it must hold back
// while it decides whether a line end starts a delimiter.
//
// Lenient where servers are: a preamble (and an epilogue) may hold any bytes,
// delimiters stand at the start of any line, line ends may be CR LF or a bare
// LF, transport padding may follow a delimiter, header names are any token
// characters with optional whitespace before the colon, and folded header
// lines are unfolded. A header line it cannot read is reported and skipped;
// the engine never stops at a byte it does not expect.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class MultipartEngine;

// Every callback returns 0 to let the engine go on; any other value stops it
// at the current byte.
using MultipartDataCallback = int (*)(MultipartEngine* engine, const char* data, size_t length);
using MultipartNotifyCallback = int (*)(MultipartEngine* engine);

// The engine's events; an absent entry is skipped.
struct MultipartCallbacks {
  MultipartDataCallback onHeaderField;        // bytes of a part header name
  MultipartDataCallback onHeaderValue;        // bytes of a part header value; a folded line adds one space
  MultipartDataCallback onPartData;           // bytes of a part's content
  MultipartNotifyCallback onPartDataBegin;    // a part begins after a delimiter line
  MultipartNotifyCallback onHeadersComplete;  // the blank line after a part's headers
  MultipartNotifyCallback onPartDataEnd;      // a delimiter has matched after a part's content or headers
  MultipartNotifyCallback onBodyEnd;          // the closing "--" after a delimiter
  MultipartNotifyCallback onMalformedHeader;  // a part header line that could not be read was skipped
};

class MultipartEngine {
 public:
  // One allocation holds the engine, its look-behind and its copy of the
  // delimiter ("--" and the boundary); null when memory runs out or the
  // delimiter is empty. The table must outlive the engine.
  static MultipartEngine* Create(std::string_view delimiter, const MultipartCallbacks* callbacks);
  static void Free(MultipartEngine* engine);

  void SetOwner(void* owner) { owner_ = owner; }
  void* GetOwner() const { return owner_; }
  // How deep this body lies inside other multipart bodies; 0 for a request's own.
  void SetDepth(uint8_t depth) { depth_ = depth; }
  uint8_t Depth() const { return depth_; }
  // During onPartDataEnd: whether the delimiter's line end before it was
  // CR LF (false for a bare LF, or a delimiter among a part's headers).
  bool DelimiterAfterCrLf() const { return delimiterAfterCrLf_; }
  // Whether the first delimiter line that opened a part ended with CR LF:
  // the body is then written with CR LF line ends.
  bool LinesEndWithCrLf() const { return linesEndWithCrLf_; }
  // Whether a line began with the whole delimiter and went on with other
  // bytes ("--boundaryX", "--boundary-x"). This engine reads such a line as
  // content, while readers that compare only the line's start with the
  // delimiter (RFC 2046 allows that) take it for a delimiter line.
  bool SawDelimiterPrefixLine() const { return sawDelimiterPrefixLine_; }

  // Walks the bytes in order, keeping its state for the next call, so a body
  // may come in several buffers. Returns the length, or the position of the
  // byte at which a callback stopped it (that byte is not consumed).
  //
  // Content is reported in pieces, possibly empty: runs of the buffer, and
  // held-back line-end and delimiter bytes that turned out to be content.
  // Held-back bytes are reported where they stand in this buffer; only bytes
  // held over from an earlier buffer are reported from the engine's own
  // look-behind, valid during the callback alone.
  size_t Execute(const char* buffer, size_t length);

  MultipartEngine(const MultipartEngine&) = delete;
  MultipartEngine& operator=(const MultipartEngine&) = delete;

 private:
  // Which bytes may follow a line end for it to be a delimiter line:
  // "--boundary", then either "--" (the close delimiter; the rest of the line
  // is ignored) or at most kMaxPadding spaces and tabs and a line end.
  enum class Match : uint8_t { kPending, kMismatch, kOpen, kClose };
  enum class MatchPhase : uint8_t { kDelimiter, kPadding, kLineEndCr, kHyphen };
  struct DelimiterMatcher {
    MatchPhase phase = MatchPhase::kDelimiter;
    size_t index = 0;  // delimiter bytes matched, then padding bytes
  };
  static constexpr size_t kMaxPadding = 32;

  // Content ends only at a line end followed by a delimiter line; between a
  // close delimiter and the next delimiter line, bytes are epilogue (and
  // before the first, preamble) and ignored.
  enum class State : uint8_t {
    kBetweenParts,       // at a line start outside any part: a delimiter line may begin
    kBetweenPartsLine,   // inside a preamble or epilogue line: skipped to its LF
    kSkipLineToHeaders,  // rest of a delimiter line that starts a part
    kSkipLineToBetween,  // rest of a close delimiter line after a part
    kHeaderLineStart,    // a header line, a folded continuation, the blank line or a delimiter begins
    kHeaderLineDash,     // a header line starting with '-': a delimiter line or a header name
    kHeaderName,         // token characters up to ':' or whitespace
    kHeaderNameSpace,    // whitespace between the name and ':'
    kHeaderValueStart,   // whitespace after ':' (or at the start of a folded line) is skipped
    kHeaderValue,        // up to the line end
    kHeaderValueCr,      // CR seen in a value; LF ends the line
    kBlankLineCr,        // CR at a line start; LF ends the headers
    kSkipHeaderLine,     // a header line that could not be read, skipped to its LF
    kPartData,           // content up to a line end
    kHeldCr,             // a CR ended the last buffer; LF would continue a delimiter
    kDelimiterMatch,     // [CR] LF and delimiter-line bytes held back in the look-behind
  };

  MultipartEngine(size_t delimiterLength, const MultipartCallbacks* callbacks)
      : callbacks_(callbacks), delimiterLength_(delimiterLength) {}

  // Storage after the record: look-behind, then the delimiter.
  static size_t LookBehindCapacity(size_t delimiterLength) { return delimiterLength + kMaxPadding + 4; }
  char* LookBehind() { return reinterpret_cast<char*>(this + 1); }
  const char* Delimiter() { return LookBehind() + LookBehindCapacity(delimiterLength_); }

  // One byte more for the matcher, noting a line that starts with the whole
  // delimiter and then fails.
  Match Step(DelimiterMatcher& matcher, char c);
  Match Advance(DelimiterMatcher& matcher, char c);
  // Runs the matcher over buffer[i...]; `i` ends at the byte that decided
  // (after it for kOpen and kClose, at it for kMismatch) or at the buffer's end.
  Match MatchInBuffer(DelimiterMatcher& matcher, const char* buffer, size_t length, size_t& i);

  // Events of a delimiter line that ends a part; false when a callback stopped.
  bool EndPart(Match match, bool afterCrLf);
  bool BeginPart();
  // Notes the line end of the first delimiter line that opens a part.
  void NoteOpeningLine(const DelimiterMatcher& matcher) {
    if (opened_) return;
    opened_ = true;
    linesEndWithCrLf_ = matcher.phase == MatchPhase::kLineEndCr;
  }

  int Report(MultipartDataCallback callback, const char* data, size_t length) {
    return callback == nullptr ? 0 : callback(this, data, length);
  }
  int Notify(MultipartNotifyCallback callback) { return callback == nullptr ? 0 : callback(this); }

  void* owner_ = nullptr;
  const MultipartCallbacks* callbacks_;
  size_t delimiterLength_;
  size_t held_ = 0;  // look-behind bytes held over from earlier buffers
  DelimiterMatcher matcher_;
  State state_ = State::kBetweenParts;
  uint8_t depth_ = 0;
  bool heldAfterCr_ = false;  // the held line end began with CR
  bool delimiterAfterCrLf_ = false;
  bool seenHeader_ = false;
  bool opened_ = false;  // a delimiter line has opened a part
  bool sawDelimiterPrefixLine_ = false;
  bool linesEndWithCrLf_ = false;  // a header line of this part was read: a folded line continues it
};

struct MultipartEngineDeleter {
  void operator()(MultipartEngine* engine) const { MultipartEngine::Free(engine); }
};
using MultipartEnginePtr = std::unique_ptr<MultipartEngine, MultipartEngineDeleter>;
