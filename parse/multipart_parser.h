#pragma once
// The multipart side of request parsing: CMultipartParser turns the engine's
// callbacks into virtual notifications and reads nested multipart bodies,
// AnalyzeContentType decides from a request's Content-Type whether its body
// is multipart (and with which delimiter) or a raw octet stream, and
// MultipartFileCapture keeps every file part of the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/multipart_engine.h"

class CMultipartParser {
 public:
  // Levels of multipart bodies inside a part below the request's own body;
  // a part at the deepest level is not descended into.
  static constexpr uint8_t kMaxNesting = 8;

  CMultipartParser() = default;
  CMultipartParser(const CMultipartParser&) = delete;
  CMultipartParser& operator=(const CMultipartParser&) = delete;

  // Replaces the engines with one for the delimiter ("--" and the boundary).
  // False, and no engine, for an empty delimiter or when memory runs out.
  bool SetBoundary(std::string_view delimiter);
  // Hands body bytes to the engine; nothing without one. `offset` is where
  // the bytes begin in the body stream (the body bytes in the order they
  // reach the engine); content is reported with its offsets in that stream.
  void Feed(const char* data, size_t length, size_t offset = 0);
  // Since SetBoundary, an engine at some level met a line that readers could
  // take for a delimiter line or for content (MultipartEngine::SawDelimiterPrefixLine).
  bool SawDelimiterPrefixLine() const { return sawDelimiterPrefixLine_; }

 protected:
  // Never destroyed through this type.
  ~CMultipartParser() = default;

  // During OnHeadersComplete: the part's content is a multipart body of its
  // own, read by another engine whose events come with its depth. False at
  // the deepest level or when memory runs out.
  bool OpenNested(MultipartEngine* engine, std::string_view delimiter);

  // The engines' events, in this slot order; each returns 0 to go on.
  virtual int OnHeaderField(MultipartEngine* engine, const char* data, size_t length);              // slot 0
  virtual int OnHeaderValue(MultipartEngine* engine, const char* data, size_t length);              // slot 1
  virtual int OnHeadersComplete(MultipartEngine* engine);                                           // slot 2
  virtual int OnPartDataBegin(MultipartEngine* engine);                                             // slot 3
  virtual int OnPartData(MultipartEngine* engine, const char* data, size_t length, size_t offset);  // slot 4
  virtual int OnPartDataEnd(MultipartEngine* engine);                                               // slot 5
  virtual int OnBodyEnd(MultipartEngine* engine);                                                   // slot 6
  virtual int OnMalformedHeader(MultipartEngine* engine);                                           // slot 7

 private:
  // The bytes being fed to one level's engine and where they begin in the
  // body stream.
  struct Level {
    MultipartEnginePtr engine;
    const char* fedStart = nullptr;
    size_t fedLength = 0;
    size_t fedOffset = 0;
  };

  static const MultipartCallbacks kCallbacks;

  int DeliverPartData(MultipartEngine* engine, const char* data, size_t length);
  // The part at this engine's level ended or began: bodies inside it are done.
  void CloseNestedBelow(MultipartEngine* engine);
  size_t Execute(Level& level, const char* data, size_t length, size_t offset);

  Level levels_[kMaxNesting + 1];
  bool sawDelimiterPrefixLine_ = false;
};

// What a request's Content-Type says about its body.
struct ContentTypeAnalysis {
  enum class Kind { kOther, kOctetStream, kMultipart };
  Kind kind = Kind::kOther;
  std::string delimiter;  // "--" and the boundary; multipart only
  // The value could be read more than one way (malformed, or two different
  // boundaries): the body is judged whole besides its parts.
  bool doubtful = false;
};

// Any multipart media type with a boundary parameter, read as RFC 9110
// writes parameters (any position, any letter case, quoted or not).
ContentTypeAnalysis AnalyzeContentType(std::string_view value);

// One file part: the names a server could store it under and where its
// content lies in the body stream.
struct CapturedFile {
  // The name shown to the user, normalised: the RFC 8187 filename* when the
  // part has one, else its filename; may be empty or "blob".
  std::string name;
  // Every other name a server could give the file: each file-name
  // parameter of each Content-Disposition field, as written and normalised.
  std::vector<std::string> otherNames;
  size_t offset = 0;
  size_t length = 0;
  // The part's own Content-Transfer-Encoding, as written; empty when none.
  std::string transferEncoding;
  // A field part (no file part): its Content-Disposition name parameter.
  std::string fieldName;
};

// Every file part of a multipart body, in body order, however deeply nested.
//
// A part is a file part when one of its Content-Disposition fields has a
// filename or filename* parameter (in any position, any letter case), and
// also when the part could not be read for sure: a header line that could
// not be read, a malformed Content-Disposition, a multipart body nested
// deeper than the parser descends; and, as some server readers store it,
// when the word "filename" stands anywhere in a Content-Disposition field or
// the part has a Content-Type of its own (a nested multipart body that is
// descended into excepted). Every other part is a field part, kept apart
// with its content range, for its content to be judged. Content is kept as a range of the body
// stream, never copied; a file part ended by a delimiter that follows a bare
// LF inside a CR LF body is kept a second time with its content running to
// the next CR LF delimiter, as a reader that wants CR LF sees it.
//
// Memory is bounded: header values are read up to kMaxHeaderBytes, at most
// kMaxFiles files are kept; beyond either the capture is doubtful and the
// whole body is to be judged.
class MultipartFileCapture {
 public:
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxDispositions = 8;
  static constexpr size_t kMaxFiles = 256;
  static constexpr size_t kMaxFields = 1024;

  void Clear();
  void OnPartDataBegin(uint8_t depth);
  void OnHeaderField(uint8_t depth, const char* data, size_t length);
  void OnHeaderValue(uint8_t depth, const char* data, size_t length);
  void OnMalformedHeader(uint8_t depth);
  // The part's headers are complete; returns the delimiter of a multipart
  // body the part holds (empty when none), for the parser to descend into.
  std::string OnHeadersComplete(uint8_t depth, bool mayDescend);
  // The nested body the part holds cannot be read: the part is one file.
  void OnNestedBodyUnread(uint8_t depth);
  // Inline: it runs for every content piece.
  void OnPartData(uint8_t depth, size_t offset, size_t length) {
    if (depth >= kLevels) return;
    PartState& part = Level(depth);
    part.contentEnd = offset + length;
    if (length == 0) return;
    if (part.fieldPart != kNoFile) {
      ExtendContent(fields_[part.fieldPart], part, offset, length);
      return;
    }
    if (part.file == kNoFile) return;
    ExtendContent(files_[part.file], part, offset, length);
  }
  void OnPartDataEnd(uint8_t depth, bool afterCrLf, bool bodyUsesCrLf);

  // In body order.
  const std::vector<CapturedFile>& Files() const { return files_; }
  // The field parts, in body order.
  const std::vector<CapturedFile>& Fields() const { return fields_; }
  // Some of the body could not be captured part by part, or no part of it
  // was found at all.
  bool Doubtful() const { return doubtful_ || !partFound_; }
  // The first file, for the accessors of one file.
  const std::string& FirstFileName() const;

 private:
  static constexpr size_t kNoFile = static_cast<size_t>(-1);
  static constexpr uint8_t kLevels = CMultipartParser::kMaxNesting + 1;

  struct PartState {
    std::string field;
    std::string value;
    bool inValue = false;
    bool overflow = false;
    bool malformed = false;
    std::vector<std::string> dispositions;
    std::string contentType;
    std::string transferEncoding;
    size_t file = kNoFile;       // index in files_ of this part's file
    size_t fieldPart = kNoFile;  // index in fields_ of this field part
    bool hasContent = false;
    size_t contentEnd = 0;        // just after the last content piece at this level
    size_t strictFile = kNoFile;  // a file whose content a CR LF reader sees running on
  };

  static void ExtendContent(CapturedFile& file, PartState& part, size_t offset, size_t length) {
    if (!part.hasContent) {
      file.offset = offset;
      part.hasContent = true;
    }
    file.length = offset + length - file.offset;
  }

  // The state of a level below kLevels, which Clear then resets.
  PartState& Level(uint8_t depth) {
    if (depth >= levelsUsed_) levelsUsed_ = static_cast<uint8_t>(depth + 1);
    return parts_[depth];
  }
  void FinishHeader(PartState& part);
  // The part's index in `kept` (files_ or fields_); kNoFile, and the
  // capture doubtful, past `most` (kMaxFiles or kMaxFields).
  size_t Keep(std::vector<CapturedFile>& kept, size_t most, CapturedFile part);

  std::vector<CapturedFile> files_;
  std::vector<CapturedFile> fields_;
  PartState parts_[kLevels];
  uint8_t levelsUsed_ = 0;  // the levels written since Clear; the others are as new
  bool doubtful_ = false;
  bool partFound_ = false;
};
