#pragma once
// Files that travel unlabelled: a body, form value, JSON string or multipart
// field whose bytes are a file although nothing names one.
//
// JudgeContent is the one rule: content is a file when it is binary (a NUL
// byte, or not valid UTF-8 where the text is UTF-8), or when its true type
// (true_type.h) is neither plain text nor the structured text the request
// declares (for a form value or multipart field: nor any text, JSON or
// XML, as what people type into forms is). A text whose true type libmagic
// cannot tell (its "application/octet-stream") is text.
//
// The carrier scanners read the values a server decodes and stores: a
// string of at least CarrierMinBytes that is wholly base64, a data: URL, a
// form value as percent-decoded, a multipart field's content; each decoded
// carrier the rule calls a file is named by a sibling member or field
// (filename, fileName, name, title, in that order), else by its own member
// or field name and its true type's first extension.
//
// Bounds: JSON nested deeper than kMaxJsonDepth, more than kMaxCarriers
// carriers, or more than the decoding limit of decoded bytes leave the scan
// beyond its bounds, and the caller judges the whole body as a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/true_type.h"

inline constexpr size_t kDefaultCarrierMinBytes = 1024;

struct CarrierSettings {
  // Text values shorter than this are judged by the binary test alone, and
  // only base64 text of at least this length is decoded.
  size_t carrierMinBytes = kDefaultCarrierMinBytes;
  size_t decodingLimit = 256u * 1024 * 1024;  // decoded bytes of all carriers of one request
  // JSON bodies up to this size are read by simdjson, whose index of a body
  // takes a few times its size and is kept for the next; longer ones, and
  // any simdjson rejects, by RapidJSON's streaming reader.
  size_t simdJsonMaxBytes = 256u * 1024;
};

// The media type the request declares for its text (lower case, no
// parameters) and whether its charset is UTF-8 (absent, utf-8 or us-ascii).
struct DeclaredText {
  std::string mediaType;
  bool utf8 = true;
  // A value typed into a form (a form value, a multipart field): every text
  // type, JSON and XML are text; only binary bytes or another type make a file.
  bool anyText = false;
};
DeclaredText DeclaredTextOf(std::string_view contentType);

std::span<const uint8_t> BytesOf(std::string_view text);

struct ContentJudgement {
  bool isFile = false;
  TrueType type;  // known when the classifier was asked
};
// Text of at least `sniffFloor` bytes is shown to the classifier; shorter
// text is a file only when binary.
ContentJudgement JudgeContent(std::span<const uint8_t> content, const DeclaredText& declared, size_t sniffFloor);

// One file a carrier holds.
struct CarrierFile {
  std::string name;  // normalised
  std::vector<uint8_t> bytes;
  TrueType type;
  bool partial = false;  // decoded only up to the limit
};

enum class ScanStatus {
  kRead,          // the body was read as its syntax; `files` holds what it carries
  kNotSyntax,     // not JSON (or not a form): judge the body as it is, and the files read before the error
  kBeyondBounds,  // judge the whole body as a file
};

struct CarrierScan {
  ScanStatus status = ScanStatus::kRead;
  std::vector<CarrierFile> files;
};

// The body read as JSON; every string value is a candidate. A body that is
// not JSON (kNotSyntax) still yields the carriers read before the error.
inline constexpr size_t kMaxJsonDepth = 64;
inline constexpr size_t kMaxCarriers = 256;
CarrierScan ScanJsonCarriers(std::string_view body, const CarrierSettings& settings);

// An application/x-www-form-urlencoded body; every value is a candidate and
// is judged itself as well.
CarrierScan ScanFormCarriers(std::string_view body, const CarrierSettings& settings);

enum class CarrierEncoding { kNone, kDataUrl, kBase64 };
// A data: URL, or base64 text of at least CarrierMinBytes that holds
// capitals, small letters and digits.
CarrierEncoding EncodingOf(std::string_view value, const CarrierSettings& settings);

// Whether a value carries a file, and which: a data: URL or long base64
// text decoded, else (with `judgeItself`) the value itself. `budget` is the
// decoded bytes still allowed, lowered by what is decoded.
std::optional<CarrierFile> ReadCarrier(std::string_view value, bool judgeItself, const CarrierSettings& settings,
                                       size_t& budget);

// The name of a carrier file: the sibling's when there is one, else the
// field's with the true type's first extension ("upload" without a field name).
std::string CarrierName(std::string_view siblingName, std::string_view fieldName, const TrueType& type);

// The sibling names that name a carrier, in the order they count.
inline constexpr std::string_view kSiblingNames[] = {"filename", "fileName", "name", "title"};
// A sibling longer than this names no file.
inline constexpr size_t kMaxSiblingBytes = 1024;
// The rank of a member or field name among kSiblingNames; nullopt when it is none of them.
std::optional<size_t> SiblingRank(std::string_view name);

// A quoted-printable text decoded (RFC 2045: "=XX", soft line breaks "=" CR LF).
std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text);
