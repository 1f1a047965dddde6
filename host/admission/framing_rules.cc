#include "host/admission/framing_rules.h"

namespace vorn_admission {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsToken(std::string_view text) {
  for (const char c : text)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

std::string_view TrimOptionalWhitespace(std::string_view text) {
  while (!text.empty() && IsOptionalWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOptionalWhitespace(text.back())) text.remove_suffix(1);
  return text;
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
  if (!IsToken(line.substr(0, colon))) return false;
  name = line.substr(0, colon);
  value = TrimOptionalWhitespace(line.substr(colon + 1));
  return true;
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

}  // namespace vorn_admission
