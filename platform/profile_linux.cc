#include <cstdlib>
#include <optional>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/profile.h"

namespace platform {
namespace {

std::u16string_view Trim(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Settings files are read as UTF-8, or as the active code page when they are
// not valid UTF-8 (BytesToUtf16 then marks invalid bytes).
std::u16string DecodeFile(const std::string& bytes) {
  std::string_view view(bytes);
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  return BytesToUtf16(kCodePageUtf8, view);
}

std::optional<std::u16string> FindValue(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view path) {
  const std::optional<std::string> file = ReadWholeFile(path);
  if (!file) return std::nullopt;
  const std::u16string text = DecodeFile(*file);
  bool inSection = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      const size_t close = line.find(u']');
      inSection =
          close != std::u16string_view::npos && EqualsIgnoringAsciiCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos || !EqualsIgnoringAsciiCase(Trim(line.substr(0, equals)), key)) continue;
    std::u16string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::u16string(value);
  }
  return std::nullopt;
}

int32_t ParseProfileInt(std::u16string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  uint32_t value = 0;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    for (i += 2; i < text.size(); ++i) {
      const char16_t c = text[i];
      uint32_t digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        break;
      value = value * 16 + digit;
    }
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                             std::u16string_view path) {
  const std::optional<std::u16string> value = FindValue(section, key, path);
  return value ? ParseProfileInt(*value) : defaultValue;
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view path) {
  const std::optional<std::u16string> value = FindValue(section, key, path);
  return value ? *value : std::u16string(defaultValue);
}

}  // namespace platform
