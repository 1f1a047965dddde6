#pragma once
// A streaming walker over a multipart/form-data body. It recognises the
// delimiter lines, the part headers and the part content and reports them as
// byte ranges through a table of callbacks; it copies nothing but the few
// bytes it must hold back while it decides whether a CR LF starts a delimiter.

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
  MultipartDataCallback onHeaderField;     // bytes of a part header name
  MultipartDataCallback onHeaderValue;     // bytes of a part header value
  MultipartDataCallback onPartData;        // bytes of a part's content
  MultipartNotifyCallback onPartDataBegin;    // a part begins after a delimiter line
  MultipartNotifyCallback onHeadersComplete;  // the blank line after a part's headers
  MultipartNotifyCallback onPartDataEnd;      // a delimiter has matched after a part's content
  MultipartNotifyCallback onBodyEnd;          // the closing "--" after a delimiter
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

  // Walks the bytes in order, keeping its state for the next call, so a body
  // may come in several buffers. Returns the length when every byte was
  // consumed, otherwise the position of the byte that its state does not
  // allow or at which a callback stopped it (that byte is not consumed).
  //
  // Content is reported in pieces, possibly empty: the run before each CR,
  // the held-back bytes of a CR that did not start a delimiter, and the run up
  // to the end of the buffer. Held-back bytes are reported where they stand
  // in this buffer; only bytes held over from an earlier buffer are reported
  // from the engine's own look-behind, valid during the callback alone.
  size_t Execute(const char* buffer, size_t length);

  MultipartEngine(const MultipartEngine&) = delete;
  MultipartEngine& operator=(const MultipartEngine&) = delete;

 private:
  // A part's content ends only at CR LF and the full delimiter; nothing but
  // "--" or CR LF may follow a delimiter; header lines are not folded.
  enum class State : uint8_t {
    kStart,              // nothing seen yet
    kOpeningDelimiter,   // the body's first line: the delimiter, CR, LF (index counts them)
    kHeaderNameStart,    // a header line or the blank line ending the headers begins
    kHeaderName,         // letters and '-' up to ':'
    kHeadersEnding,      // CR of the blank line seen; LF expected
    kHeaderValueStart,   // spaces after ':' are skipped
    kHeaderValue,        // up to CR
    kHeaderValueEnding,  // CR seen; LF expected
    kPartDataStart,      // the first content byte, or the CR of an empty part
    kPartData,           // content up to a CR
    kPossibleDelimiter,  // CR held back; LF would continue a delimiter
    kDelimiterMatch,     // CR LF and index delimiter bytes held back
    kAfterDelimiter,     // '-' closes the body, CR ends the delimiter line
    kPartEnd,            // CR seen after the delimiter; LF expected
    kClosingHyphen,      // first '-' of the closing "--" seen
    kEnd,                // everything after the closing delimiter is ignored
  };

  MultipartEngine(size_t delimiterLength, const MultipartCallbacks* callbacks)
      : callbacks_(callbacks), delimiterLength_(delimiterLength) {}

  // Storage after the record: look-behind (delimiter length + 2), delimiter.
  char* LookBehind() { return reinterpret_cast<char*>(this + 1); }
  const char* Delimiter() { return LookBehind() + delimiterLength_ + 2; }

  int Report(MultipartDataCallback callback, const char* data, size_t length) {
    return callback == nullptr ? 0 : callback(this, data, length);
  }
  int Notify(MultipartNotifyCallback callback) { return callback == nullptr ? 0 : callback(this); }

  void* owner_ = nullptr;
  const MultipartCallbacks* callbacks_;
  size_t index_ = 0;
  size_t delimiterLength_;
  State state_ = State::kStart;
};

struct MultipartEngineDeleter {
  void operator()(MultipartEngine* engine) const { MultipartEngine::Free(engine); }
};
using MultipartEnginePtr = std::unique_ptr<MultipartEngine, MultipartEngineDeleter>;
