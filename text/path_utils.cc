#include "text/path_utils.h"

#include "platform/file_system.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

std::u16string_view StripMatchingQuotes(std::u16string_view text, char16_t quote) {
  if (text.size() > 1 && text.front() == quote && text.back() == quote) return text.substr(1, text.size() - 2);
  return text;
}

// Double quotes around a path, then single quotes inside them.
std::u16string_view StripQuotes(std::u16string_view path) {
  return StripMatchingQuotes(StripMatchingQuotes(path, u'"'), u'\'');
}

// "\\server..." or a drive letter with its root: "C:\...", "C:/...".
bool IsAbsolutePath(std::u16string_view path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return true;
  return path.size() >= 3 && path[1] == u':' && IsSeparator(path[2]);
}

}  // namespace

std::u16string GetFileExtension(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  const std::u16string_view component = separator == std::u16string_view::npos ? path : path.substr(separator);
  const size_t dot = component.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  return std::u16string(component.substr(dot));
}

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) {
  name = StripQuotes(name);
  if (IsAbsolutePath(name)) return std::u16string(name);
  directory = StripQuotes(directory);
  while (!directory.empty() && IsSeparator(directory.back())) directory.remove_suffix(1);
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  if (directory.empty()) return std::u16string(name);
  std::u16string path(directory);
  path.push_back(u'\\');
  path.append(name);
  return path;
}

uint32_t GetFileAttributesLongPath(std::u16string_view path) {
  const uint32_t attributes = platform::GetFileAttributes(path);
  if (attributes != platform::kInvalidFileAttributes) return attributes;
  if (path.size() > 2 && path[1] == u':' && IsAsciiLetter(path[0]))
    return platform::GetFileAttributes(u"\\\\?\\" + std::u16string(path));
  return attributes;
}

bool IsExistingFile(std::u16string_view path) {
  if (path.empty()) return false;
  const uint32_t attributes = GetFileAttributesLongPath(StripQuotes(path));
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) == 0;
}

std::u16string GetCommonAppDataFolder() { return platform::CommonAppDataFolder(); }
