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

std::optional<std::u16string> FindValue(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view path) {
  const std::optional<std::string> file = ReadWholeFile(path);
  if (!file) return std::nullopt;
  const std::u16string text = DecodeProfileText(*file);
  std::optional<std::u16string> found;
  ForEachProfileLine(text, [&](const ProfileLine& line) {
    if (line.kind != ProfileLine::Kind::kEntry || !line.inSection) return true;
    if (!ProfileNamesEqual(line.section, section) || !ProfileNamesEqual(line.key, key)) return true;
    found.emplace(line.value);
    return false;
  });
  return found;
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

bool ProfileNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Settings files are read as UTF-8, or as the active code page when they are
// not valid UTF-8 (BytesToUtf16 then marks invalid bytes).
std::u16string DecodeProfileText(const std::string& bytes) {
  std::string_view view(bytes);
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  return BytesToUtf16(kCodePageUtf8, view);
}

void ForEachProfileLine(std::u16string_view text, const std::function<bool(const ProfileLine&)>& visit) {
  std::u16string_view section;
  bool inSection = false;
  size_t start = 0;
  for (size_t number = 1; start <= text.size(); ++number) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view body = Trim(text.substr(start, end - start));
    start = end + 1;
    ProfileLine line;
    line.number = number;
    if (body.empty() || body.front() == u';') {
      line.kind = ProfileLine::Kind::kBlank;
    } else if (body.front() == u'[') {
      const size_t close = body.find(u']');
      line.kind = ProfileLine::Kind::kSection;
      line.malformed = close == std::u16string_view::npos;
      inSection = !line.malformed;
      section = line.malformed ? body.substr(1) : Trim(body.substr(1, close - 1));
      line.section = section;
    } else if (const size_t equals = body.find(u'='); equals != std::u16string_view::npos) {
      line.kind = ProfileLine::Kind::kEntry;
      line.section = section;
      line.key = Trim(body.substr(0, equals));
      std::u16string_view value = Trim(body.substr(equals + 1));
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      line.value = value;
    } else {
      line.kind = ProfileLine::Kind::kOther;
      line.section = section;
    }
    if (line.kind != ProfileLine::Kind::kSection) line.inSection = inSection;
    if (!visit(line)) return;
  }
}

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
