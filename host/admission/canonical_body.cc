#include "host/admission/canonical_body.h"

#include <charconv>

namespace vorn_admission {

void AppendChunk(std::string& body, std::string_view data) {
  if (data.empty()) return;
  char size[sizeof(size_t) * 2];
  const auto [end, failure] = std::to_chars(size, size + sizeof(size), data.size(), 16);
  (void)failure;  // the buffer holds every size_t
  body.append(size, end).append("\r\n").append(data).append("\r\n");
}

void AppendLastChunk(std::string& body, const std::vector<HeaderField>& trailers) {
  body.append("0\r\n");
  for (const HeaderField& field : trailers) {
    if (IsForwardedTrailerField(field.name)) AppendFieldLine(body, field.name, field.value);
  }
  body.append("\r\n");
}

bool ParseTrailerSection(std::string_view section, std::vector<HeaderField>& trailers) {
  trailers.clear();
  CrlfLines lines(section);
  std::string_view line;
  bool ended = false;
  while (!ended && lines.Next(line)) {
    ended = line.empty();
    HeaderField field;
    if (!ended && !ParseFieldLine(line, field.name, field.value)) return false;
    if (!ended) trailers.push_back(field);
  }
  return ended && !lines.Next(line) && !lines.Failed();
}

bool IsForwardedTrailerField(std::string_view name) {
  return !IsSingletonField(name) && !IsFrameworkOnlyField(name) && !IsHopByHopField(name);
}

}  // namespace vorn_admission
