#pragma once
// The multipart side of request parsing: CMultipartParser turns the engine's
// callbacks into virtual notifications, AnalyzeContentType decides from a
// request's Content-Type whether its body is multipart (and with which
// delimiter) or a raw octet stream, and MultipartFileCapture keeps the first
// file part of the body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parse/multipart_engine.h"

class CMultipartParser {
 public:
  CMultipartParser() = default;
  CMultipartParser(const CMultipartParser&) = delete;
  CMultipartParser& operator=(const CMultipartParser&) = delete;

  // Replaces the engine with one for the delimiter ("--" and the boundary).
  // False, and no engine, for an empty delimiter or when memory runs out.
  bool SetBoundary(std::string_view delimiter);
  // Hands body bytes to the engine; nothing without one. A byte the engine
  // rejects ends this buffer's parsing.
  void Feed(const char* data, size_t length);

 protected:
  // Never destroyed through this type.
  ~CMultipartParser() = default;

  // The engine's events, in this slot order; each returns 0 to go on.
  virtual int OnHeaderField(MultipartEngine* engine, const char* data, size_t length);  // slot 0
  virtual int OnHeaderValue(MultipartEngine* engine, const char* data, size_t length);  // slot 1
  virtual int OnHeadersComplete(MultipartEngine* engine);                               // slot 2
  virtual int OnPartDataBegin(MultipartEngine* engine);                                 // slot 3
  virtual int OnPartData(MultipartEngine* engine, const char* data, size_t length);     // slot 4
  virtual int OnPartDataEnd(MultipartEngine* engine);                                   // slot 5
  virtual int OnBodyEnd(MultipartEngine* engine);                                       // slot 6

 private:
  static const MultipartCallbacks kCallbacks;

  MultipartEnginePtr engine_;
};

// What a request's Content-Type says about its body.
struct ContentTypeAnalysis {
  enum class Kind { kOther, kOctetStream, kMultipart };
  Kind kind = Kind::kOther;
  std::string delimiter;  // "--" and the boundary as written, quotes included; multipart only
};

// The media type ignores ASCII letter case; the boundary must be the first
// parameter and is named "boundary=" in exactly this case.
ContentTypeAnalysis AnalyzeContentType(std::string_view value);

// The text after the first "filename=" of a part header value, to the value's
// end or its first '|'; empty without "filename=".
std::string ExtractFileName(std::string_view headerValue);

// The first part that carries a non-empty file name and delivers content:
// its normalised name and where its content lies in the body.
//
// A part's content is one run of the body stream (the body bytes in the
// order they reach the engine), so it is kept as a range of that stream
// rather than as pointers: the range stays exact when the body arrives in
// chunks or in several buffers, and when the engine replays bytes it held
// back from an earlier buffer.
class MultipartFileCapture {
 public:
  void Clear();
  // Every part header value is examined, whatever the header is called, until
  // a non-empty name is found. A value may come in pieces when the body comes
  // in several buffers; its pieces are joined and the value is examined when
  // the next header line or the end of the headers shows it complete.
  void OnHeaderField();
  void OnHeaderValue(const char* data, size_t length);
  void OnHeadersComplete();
  // A content piece, possibly empty, at `streamOffset`; held-back bytes that
  // the engine replays from its look-behind have no offset of their own and
  // continue the stream after the piece before them. Inline: it runs for
  // every CR of the content.
  void OnPartData(std::optional<size_t> streamOffset, size_t length) {
    if (complete_) return;
    const size_t offset = streamOffset.value_or(streamEnd_);
    streamEnd_ = offset + length;
    if (length == 0 || fileName_.empty()) return;
    if (!contentOffset_) contentOffset_ = offset;
    contentLength_ += length;
  }
  void OnPartDataEnd();

  const std::string& FileName() const { return fileName_; }
  // False when no content was captured.
  bool GetContentRange(size_t& offset, size_t& length) const;

 private:
  void ExamineHeaderValue();

  std::string fileName_;
  std::string headerValue_;
  std::optional<size_t> contentOffset_;
  size_t contentLength_ = 0;
  size_t streamEnd_ = 0;  // just after the last content piece reported
  bool complete_ = false;
};
