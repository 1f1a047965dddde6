#include "host/proxy/framing_rules.h"

#include <charconv>

namespace vorn_proxy {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimOptionalWhitespace(std::string_view text) {
  while (!text.empty() && IsOptionalWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOptionalWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only: from_chars takes no sign, space or list.
bool ParseContentLength(std::string_view value, uint64_t& length) {
  const char* last = value.data() + value.size();
  const auto [end, failure] = std::from_chars(value.data(), last, length);
  return failure == std::errc() && end == last;
}

// Counts and values of the fields that frame a request.
struct FieldTally {
  int contentLengthFields = 0;
  int transferEncodingFields = 0;
  int hostFields = 0;
  std::string_view contentLength;
  std::string_view transferEncoding;
  std::string_view host;
  bool expectsContinue = false;

  void Count(std::string_view name, std::string_view value) {
    if (EqualsIgnoringCase(name, "Content-Length")) {
      ++contentLengthFields;
      contentLength = value;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      ++transferEncodingFields;
      transferEncoding = value;
    } else if (EqualsIgnoringCase(name, "Host")) {
      ++hostFields;
      host = value;
    } else if (EqualsIgnoringCase(name, "Expect")) {
      expectsContinue = EqualsIgnoringCase(value, "100-continue");
    }
  }

  int Judge(FramingHeaders& headers) const {
    if (contentLengthFields > 1 || transferEncodingFields > 1 || hostFields > 1) return kStatusBadRequest;
    if (contentLengthFields == 1 && transferEncodingFields == 1) return kStatusBadRequest;
    if (transferEncodingFields == 1 && !EqualsIgnoringCase(transferEncoding, "chunked")) return kStatusBadRequest;
    if (contentLengthFields == 1) {
      uint64_t length = 0;
      if (!ParseContentLength(contentLength, length)) return kStatusBadRequest;
      headers.contentLength = length;
    }
    headers.chunked = transferEncodingFields == 1;
    headers.expectsContinue = expectsContinue;
    if (hostFields == 1) headers.host = std::string(host);
    return kStatusOk;
  }
};

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool CrlfLines::Next(std::string_view& line) {
  if (failed_ || rest_.empty()) return false;
  const size_t end = rest_.find_first_of(std::string_view("\r\n\0", 3));
  if (end == std::string_view::npos || rest_[end] != '\r' || end + 1 >= rest_.size() || rest_[end + 1] != '\n') {
    failed_ = true;
    return false;
  }
  line = rest_.substr(0, end);
  rest_.remove_prefix(end + 2);
  return true;
}

bool ParseFieldLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!IsTokenChar(static_cast<unsigned char>(line[i]))) return false;
  name = line.substr(0, colon);
  value = TrimOptionalWhitespace(line.substr(colon + 1));
  return true;
}

int ReadFramingHeaders(std::string_view headerSection, FramingHeaders& headers) {
  CrlfLines lines(headerSection);
  std::string_view line;
  if (!lines.Next(line) || line.empty()) return kStatusBadRequest;  // the request line
  FieldTally tally;
  bool ended = false;
  while (!ended && lines.Next(line)) {
    if (line.empty()) {
      ended = true;
      continue;
    }
    std::string_view name, value;
    if (!ParseFieldLine(line, name, value)) return kStatusBadRequest;
    tally.Count(name, value);
  }
  if (!ended || lines.Next(line) || lines.Failed()) return kStatusBadRequest;
  return tally.Judge(headers);
}

bool IsStrictChunkGap(std::string_view gap, bool followsData, bool endsBody) {
  CrlfLines lines(gap);
  std::string_view line;
  if (followsData && (!lines.Next(line) || !line.empty())) return false;
  if (!lines.Next(line) || line.empty()) return false;  // the chunk-size line
  if (endsBody) {
    bool ended = false;
    while (!ended && lines.Next(line)) {
      std::string_view name, value;
      ended = line.empty();
      if (!ended && !ParseFieldLine(line, name, value)) return false;
    }
    if (!ended) return false;
  }
  return !lines.Next(line) && !lines.Failed();
}

}  // namespace vorn_proxy
