#include "extract/carrier_scan.h"

// RapidJSON's SSE2 paths skip white space and scan strings 16 bytes at a
// step; SSE2 is part of every x86-64 processor. Only this file's reader
// uses them, over a buffer of its own padded for their aligned loads.
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#include <emmintrin.h>
#endif
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "extract/raw_upload.h"
#include "parse/media_type.h"
#include "text/base64.h"
#include "text/text_utils.h"

namespace {

constexpr std::string_view kDataScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64";
constexpr char kUnnamed[] = "upload";
// Room after a body copied for parsing: simdjson reads up to 64 bytes past
// the end, RapidJSON's SSE2 scans up to 16 bytes.
constexpr size_t kSimdPadding = simdjson::SIMDJSON_PADDING;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The offset of the first byte from `at` on that is not ASCII, read eight at a step.
size_t SkipAscii(std::span<const uint8_t> bytes, size_t at) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  for (uint64_t word; at + sizeof word <= bytes.size(); at += sizeof word) {
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (word & kHighBits) break;
  }
  while (at < bytes.size() && bytes[at] < 0x80) ++at;
  return at;
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t lead = bytes[at];
    if (lead < 0x80) {
      at = SkipAscii(bytes, at + 1);
      continue;
    }
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (at + length > bytes.size() || bytes[at + 1] < low || bytes[at + 1] > high) return false;
    for (size_t i = 2; i < length; ++i)
      if ((bytes[at + i] & 0xC0) != 0x80) return false;
    at += length;
  }
  return true;
}

bool IsBinary(std::span<const uint8_t> content, bool utf8) {
  if (std::find(content.begin(), content.end(), 0) != content.end()) return true;
  return utf8 && !IsValidUtf8(content);
}

// Plain text, and the structured texts the request itself declares; for a
// value typed into a form, any text.
bool IsTextType(std::string_view trueType, const DeclaredText& declaredText) {
  const std::string_view declared = declaredText.mediaType;
  if (trueType == "text/plain") return true;
  if (declaredText.anyText)
    return StartsWith(trueType, "text/") || trueType == "application/json" || trueType == "application/xml";
  if (trueType == "application/json") return IsJsonMediaType(declared);
  if (trueType == "text/xml" || trueType == "application/xml") return IsXmlMediaType(declared);
  if (trueType == "text/html") return declared == "text/html";
  return false;
}

// Base64 of a kilobyte of any file holds capitals, small letters and
// digits; a long hex digest, a word repeated or a run of one letter is
// wholly base64 too but holds not all three.
bool MixesLettersAndDigits(std::string_view text) {
  bool upper = false;
  bool lower = false;
  bool digit = false;
  for (const char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
    if (upper && lower && digit) return true;
  }
  return false;
}

// A form value as servers decode it: '+' a space, then percent escapes.
std::string FormDecode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return PercentDecode(spaced);
}

// The data: URL's payload decoded (base64 or percent escapes); nullopt
// when the URL is malformed (no comma, or base64 that does not decode).
std::optional<Base64Decoding> DecodeDataUrl(std::string_view value, size_t limit) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view meta = value.substr(kDataScheme.size(), comma - kDataScheme.size());
  const std::string_view payload = value.substr(comma + 1);
  if (EndsWithNoCase(meta, kBase64Marker)) {
    Base64Decoding decoding = DecodeBase64(PercentDecode(payload), limit);
    if (decoding.status == Base64Status::kInvalid) return std::nullopt;
    return decoding;
  }
  const std::string decoded = PercentDecode(payload);
  Base64Decoding decoding;
  decoding.status = decoded.size() > limit ? Base64Status::kOverLimit : Base64Status::kComplete;
  decoding.bytes.assign(decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(std::min(decoded.size(), limit)));
  return decoding;
}

// Decoded bytes the rule calls a file become a carrier file; the budget
// pays for them either way.
std::optional<CarrierFile> DecodedCarrier(Base64Decoding decoding, size_t& budget) {
  budget -= std::min(budget, decoding.bytes.size());
  CarrierFile file;
  file.partial = decoding.status == Base64Status::kOverLimit;
  const ContentJudgement judgement = JudgeContent(decoding.bytes, DeclaredText{}, 1);
  if (!judgement.isFile && !file.partial) return std::nullopt;
  file.type = judgement.type.mimeType.empty() ? SniffTrueType(decoding.bytes) : judgement.type;
  file.bytes = std::move(decoding.bytes);
  return file;
}

CarrierFile WholeValue(std::string_view value, TrueType type) {
  CarrierFile file;
  file.bytes.assign(value.begin(), value.end());
  file.type = std::move(type);
  return file;
}

// What one JSON object or array holds of carriers, and the siblings that may
// name them. The names are views into the buffer parsed in place.
struct JsonFrame {
  bool isObject = false;
  std::string_view key;        // the member being read
  std::string_view fieldName;  // an array's: the member that holds it
  std::array<std::string_view, std::size(kSiblingNames)> siblings;
  struct Pending {
    std::string member;
    CarrierFile file;
  };
  std::vector<Pending> pending;
};

class JsonCarrierHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonCarrierHandler> {
 public:
  explicit JsonCarrierHandler(const CarrierSettings& settings) : settings_(settings), budget_(settings.decodingLimit) {}

  bool Default() { return true; }
  // Numbers are read as their text (never converted): no number carries a file.
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ > 0) Top().key = std::string_view(text, length);
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view value(text, length);
    if (depth_ == 0) return AddTopLevel(value);
    JsonFrame& frame = Top();
    // Most strings are short text: only a possible carrier is read further.
    if (EncodingOf(value, settings_) != CarrierEncoding::kNone) {
      std::optional<CarrierFile> file = ReadCarrier(value, false, settings_, budget_);
      if (file) {
        if (frame.pending.size() + files_.size() >= kMaxCarriers) return Beyond();
        frame.pending.push_back({std::string(frame.isObject ? frame.key : frame.fieldName), std::move(*file)});
      }
      return budget_ > 0 || Beyond();
    }
    if (frame.isObject && value.size() <= kMaxSiblingBytes) {
      if (const std::optional<size_t> rank = SiblingRank(frame.key)) frame.siblings[*rank] = value;
    }
    return budget_ > 0 || Beyond();
  }
  bool StartObject() { return Open(true); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(false); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool beyondBounds() const { return beyondBounds_; }
  std::vector<CarrierFile>& Files() { return files_; }
  // After a syntax error: the carriers of the objects still open are named
  // by the siblings read so far.
  void CloseOpenFrames() {
    while (depth_ > 0) Close();
  }

 private:
  bool Beyond() {
    beyondBounds_ = true;
    return false;
  }
  bool AddTopLevel(std::string_view value) {
    std::optional<CarrierFile> file = ReadCarrier(value, false, settings_, budget_);
    if (file) {
      file->name = CarrierName({}, {}, file->type);
      files_.push_back(std::move(*file));
    }
    return budget_ > 0 || Beyond();
  }
  JsonFrame& Top() { return frames_[depth_ - 1]; }
  // The frames of closed objects are reused: most bodies open many small ones.
  bool Open(bool isObject) {
    if (depth_ >= kMaxJsonDepth) return Beyond();
    const std::string_view fieldName = depth_ == 0 ? std::string_view() : Top().isObject ? Top().key : Top().fieldName;
    if (depth_ == frames_.size()) frames_.emplace_back();
    JsonFrame& frame = frames_[depth_++];
    frame.isObject = isObject;
    frame.key = {};
    frame.fieldName = fieldName;
    frame.siblings.fill({});
    frame.pending.clear();
    return true;
  }
  // A carrier is named once its object has shown all its siblings; its own
  // member names no sibling of its own.
  bool Close() {
    JsonFrame& frame = Top();
    for (JsonFrame::Pending& pending : frame.pending) {
      std::string_view sibling;
      for (size_t rank = 0; rank < frame.siblings.size() && sibling.empty(); ++rank)
        if (kSiblingNames[rank] != pending.member) sibling = frame.siblings[rank];
      pending.file.name = CarrierName(sibling, pending.member, pending.file.type);
      files_.push_back(std::move(pending.file));
    }
    frame.pending.clear();
    --depth_;
    return true;
  }

  const CarrierSettings& settings_;
  size_t budget_;
  std::vector<JsonFrame> frames_;
  size_t depth_ = 0;  // frames_ in use
  std::vector<CarrierFile> files_;
  bool beyondBounds_ = false;
};

// simdjson's tree walked in document order with the events RapidJSON's
// reader gives; false once the handler stops (beyond its bounds).
bool WalkJson(const simdjson::dom::element& element, JsonCarrierHandler& handler) {
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
      if (!handler.StartObject()) return false;
      for (const simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
        handler.Key(field.key.data(), static_cast<rapidjson::SizeType>(field.key.size()), false);
        if (!WalkJson(field.value, handler)) return false;
      }
      return handler.EndObject(0);
    }
    case simdjson::dom::element_type::ARRAY: {
      if (!handler.StartArray()) return false;
      for (const simdjson::dom::element item : simdjson::dom::array(element))
        if (!WalkJson(item, handler)) return false;
      return handler.EndArray(0);
    }
    case simdjson::dom::element_type::STRING: {
      const std::string_view value = element.get_string().value_unsafe();
      return handler.String(value.data(), static_cast<rapidjson::SizeType>(value.size()), false);
    }
    default:
      return true;
  }
}

// simdjson's reader, for bodies whose index (a few times the body's size)
// it keeps; with `mayHoldCarrier` false the body is only checked to be
// JSON, its strings are not read. Nullopt when simdjson refuses the text:
// RapidJSON's reader then decides (both accept the same JSON, but simdjson
// also refuses numbers beyond 64 bits).
std::optional<CarrierScan> ReadJsonTree(const char* text, size_t length, bool mayHoldCarrier,
                                        const CarrierSettings& settings) {
  // One parser per thread keeps its index between bodies: allocating it per
  // body costs more than the parse.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text, length, false).get(root) != simdjson::SUCCESS) return std::nullopt;
  CarrierScan scan;
  JsonCarrierHandler handler(settings);
  if (mayHoldCarrier) WalkJson(root, handler);
  if (handler.beyondBounds())
    scan.status = ScanStatus::kBeyondBounds;
  else
    scan.files = std::move(handler.Files());
  return scan;
}

// Whether any string of a JSON text may be a carrier, by its raw bytes (16
// at a step where SSE2 is there): a carrier is a data: URL or at least
// `minBytes` of base64, so a text without an escape, without "data:" in any
// case and without `minBytes` bytes between two quotes holds none.
bool MayHoldCarrier(std::string_view text, size_t minBytes) {
  constexpr size_t kStep = 16;
  if (minBytes < 2 * kStep) return true;
  // Most colons follow a member name's closing quote.
  const auto isDataColon = [&](size_t at) {
    const auto lower = [&](size_t back) { return static_cast<char>(text[at - back] | 0x20); };
    return at >= 4 && lower(1) == 'a' && lower(2) == 't' && lower(3) == 'a' && lower(4) == 'd';
  };
  size_t sinceQuote = 0;
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i colon = _mm_set1_epi8(':');
  for (; at + kStep <= text.size(); at += kStep) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)) != 0) return true;
    for (unsigned colons = _mm_movemask_epi8(_mm_cmpeq_epi8(block, colon)); colons != 0; colons &= colons - 1)
      if (isDataColon(at + __builtin_ctz(colons))) return true;
    const unsigned quotes = _mm_movemask_epi8(_mm_cmpeq_epi8(block, quote));
    if (quotes == 0) {
      sinceQuote += kStep;
    } else {
      if (sinceQuote + __builtin_ctz(quotes) >= minBytes) return true;
      sinceQuote = kStep - 1 - (31 - __builtin_clz(quotes));
    }
    if (sinceQuote >= minBytes) return true;
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] == '\\' || (text[at] == ':' && isDataColon(at))) return true;
    sinceQuote = text[at] == '"' ? 0 : sinceQuote + 1;
    if (sinceQuote >= minBytes) return true;
  }
  return false;
}

// RapidJSON's SAX reader in place: any JSON, memory of the body's size.
// Carriers read before a syntax error count: a reader that takes the first
// JSON value and leaves the rest (Go's json.Decoder) stores them.
CarrierScan ReadJsonStream(std::string_view body, std::vector<char>& text, JsonCarrierHandler handler) {
  CarrierScan scan;
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text.data());
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
  if (handler.beyondBounds()) {
    scan.status = ScanStatus::kBeyondBounds;
    return scan;
  }
  // A NUL byte ends the text in place: what follows it was never read. JSON
  // is UTF-8 (RFC 8259), which RapidJSON does not check.
  if (result.IsError() || stream.Tell() != body.size() || !IsValidUtf8(BytesOf(body)))
    scan.status = ScanStatus::kNotSyntax;
  handler.CloseOpenFrames();
  scan.files = std::move(handler.Files());
  return scan;
}

struct FormField {
  std::string_view name;
  std::string_view value;
};

}  // namespace

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

DeclaredText DeclaredTextOf(std::string_view contentType) {
  DeclaredText declared;
  const ParameterizedValue parsed = ParseParameterizedValue(contentType);
  declared.mediaType = std::string(parsed.type);
  ToLowerAscii(declared.mediaType);
  if (const HeaderParameter* charset = parsed.Find("charset"))
    declared.utf8 = EqualsNoCase(charset->value, "utf-8") || EqualsNoCase(charset->value, "utf8") ||
                    EqualsNoCase(charset->value, "us-ascii");
  return declared;
}

ContentJudgement JudgeContent(std::span<const uint8_t> content, const DeclaredText& declared, size_t sniffFloor) {
  ContentJudgement judgement;
  if (content.empty()) return judgement;
  if (IsBinary(content, declared.utf8)) {
    judgement.isFile = true;
    judgement.type = SniffTrueType(content);
    return judgement;
  }
  if (content.size() < sniffFloor) return judgement;
  judgement.type = SniffTrueType(content);
  const std::string& type = judgement.type.mimeType;
  judgement.isFile = type != "application/octet-stream" && !IsTextType(type, declared);
  return judgement;
}

CarrierEncoding EncodingOf(std::string_view value, const CarrierSettings& settings) {
  if (value.size() >= kDataScheme.size() && EqualsNoCase(value.substr(0, kDataScheme.size()), kDataScheme))
    return CarrierEncoding::kDataUrl;
  if (value.size() >= settings.carrierMinBytes && MixesLettersAndDigits(value) && IsWhollyBase64(value))
    return CarrierEncoding::kBase64;
  return CarrierEncoding::kNone;
}

std::optional<CarrierFile> ReadCarrier(std::string_view value, bool judgeItself, const CarrierSettings& settings,
                                       size_t& budget) {
  const CarrierEncoding encoding = EncodingOf(value, settings);
  if (encoding == CarrierEncoding::kDataUrl) {
    std::optional<Base64Decoding> decoding = DecodeDataUrl(value, budget);
    if (decoding) return DecodedCarrier(std::move(*decoding), budget);
    // A data: URL no reader decodes is judged as it is, as a file when long.
    if (value.size() >= settings.carrierMinBytes) return WholeValue(value, SniffTrueType(BytesOf(value)));
  } else if (encoding == CarrierEncoding::kBase64) {
    return DecodedCarrier(DecodeBase64(value, budget), budget);
  }
  if (!judgeItself) return std::nullopt;
  DeclaredText typedValue;
  typedValue.anyText = true;
  ContentJudgement judgement = JudgeContent(BytesOf(value), typedValue, settings.carrierMinBytes);
  if (!judgement.isFile) return std::nullopt;
  return WholeValue(value, std::move(judgement.type));
}

std::string CarrierName(std::string_view siblingName, std::string_view fieldName, const TrueType& type) {
  std::string name(siblingName);
  if (name.empty()) {
    name = fieldName.empty() ? kUnnamed : std::string(fieldName);
    if (!type.extensions.empty()) name += "." + type.extensions.front();
  }
  NormalizeFileName(name);
  return name.empty() ? kUnnamed : name;
}

// Asked for every JSON string: the length and first letter rule out most names
// without a call to compare them.
std::optional<size_t> SiblingRank(std::string_view name) {
  for (size_t rank = 0; rank < std::size(kSiblingNames); ++rank) {
    const std::string_view sibling = kSiblingNames[rank];
    if (name.size() == sibling.size() && name.front() == sibling.front() && name == sibling) return rank;
  }
  return std::nullopt;
}

CarrierScan ScanJsonCarriers(std::string_view body, const CarrierSettings& settings) {
  // Copied with room for the readers' wide loads; RapidJSON parses it in
  // place, so strings are views, never copied again, and the NUL bytes
  // after the body end its text.
  std::vector<char> text;
  text.reserve(body.size() + kSimdPadding);
  text.insert(text.end(), body.begin(), body.end());
  text.resize(body.size() + kSimdPadding, '\0');
  if (body.size() <= settings.simdJsonMaxBytes)
    if (std::optional<CarrierScan> scan =
            ReadJsonTree(text.data(), body.size(), MayHoldCarrier(body, settings.carrierMinBytes), settings))
      return std::move(*scan);
  return ReadJsonStream(body, text, JsonCarrierHandler(settings));
}

CarrierScan ScanFormCarriers(std::string_view body, const CarrierSettings& settings) {
  CarrierScan scan;
  std::vector<FormField> fields;
  std::array<std::string, std::size(kSiblingNames)> siblings;
  for (size_t start = 0; start <= body.size();) {
    const size_t end = std::min(body.find('&', start), body.size());
    const std::string_view field = body.substr(start, end - start);
    const size_t equals = field.find('=');
    if (equals != std::string_view::npos) {
      fields.push_back({field.substr(0, equals), field.substr(equals + 1)});
      const std::string name = FormDecode(fields.back().name);
      if (const std::optional<size_t> rank = SiblingRank(name); rank && siblings[*rank].empty())
        siblings[*rank] = FormDecode(fields.back().value).substr(0, kMaxSiblingBytes);
    }
    start = end + 1;
  }
  size_t budget = settings.decodingLimit;
  for (const FormField& field : fields) {
    // Base64 text is read with '+' as written; the value itself as a server decodes it.
    const std::string written = PercentDecode(field.value);
    std::optional<CarrierFile> file = EncodingOf(written, settings) != CarrierEncoding::kNone
                                          ? ReadCarrier(written, false, settings, budget)
                                          : ReadCarrier(FormDecode(field.value), true, settings, budget);
    if (!file) continue;
    if (scan.files.size() >= kMaxCarriers || budget == 0) {
      scan.status = ScanStatus::kBeyondBounds;
      return scan;
    }
    const std::string name = FormDecode(field.name);
    std::string_view sibling;
    for (size_t rank = 0; rank < siblings.size() && sibling.empty(); ++rank)
      if (kSiblingNames[rank] != name) sibling = siblings[rank];
    file->name = CarrierName(sibling, name, file->type);
    scan.files.push_back(std::move(*file));
  }
  return scan;
}

std::vector<uint8_t> DecodeQuotedPrintable(std::string_view text) {
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '=') {
      bytes.push_back(static_cast<uint8_t>(text[at]));
      continue;
    }
    if (text.substr(at + 1, 2) == "\r\n") {
      at += 2;
    } else if (text.substr(at + 1, 1) == "\n") {
      at += 1;
    } else if (at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
      bytes.push_back(static_cast<uint8_t>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2])));
      at += 2;
    } else {
      bytes.push_back('=');
    }
  }
  return bytes;
}
