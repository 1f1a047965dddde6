#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace platform {
namespace {

bool MakeDirectories(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteFileWithMode(std::u16string_view path, std::string_view bytes, mode_t mode) {
  const std::string osPath = ToOsPath(path);
  const int fd = open(osPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return false;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(static_cast<uint32_t>(errno));
      close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  close(fd);
  SetLastError(0);
  return true;
}

}  // namespace

std::string ToOsPath(std::u16string_view path) {
  std::string bytes = Utf16ToBytes(kCodePageUtf8, path);
  for (char& c : bytes)
    if (c == '\\') c = '/';
  return bytes;
}

uint32_t GetFileAttributes(std::u16string_view path) {
  struct stat info {};
  if (stat(ToOsPath(path).c_str(), &info) != 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return kInvalidFileAttributes;
  }
  SetLastError(0);
  return S_ISDIR(info.st_mode) ? kFileAttributeDirectory : 0x80u;  // 0x80: a normal file
}

std::u16string PathCombine(std::u16string_view directory, std::u16string_view name) {
  std::u16string result(directory);
  if (!result.empty() && result.back() != u'\\' && result.back() != u'/') result.push_back(u'\\');
  while (!name.empty() && (name.front() == u'\\' || name.front() == u'/')) name.remove_prefix(1);
  result.append(name);
  return result;
}

std::u16string CommonAppDataFolder() {
  const char* configured = std::getenv("VORN_COMMON_APPDATA");
  const std::string folder = (configured && *configured) ? configured : "/var/lib";
  if (!MakeDirectories(folder)) {
    SetLastError(static_cast<uint32_t>(errno));
    return {};
  }
  SetLastError(0);
  return BytesToUtf16(kCodePageUtf8, folder);
}

std::optional<std::string> ReadWholeFile(std::u16string_view path) {
  const std::string osPath = ToOsPath(path);
  const int fd = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(static_cast<uint32_t>(errno));
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  SetLastError(0);
  return content;
}

bool WritePrivateFile(std::u16string_view path, std::string_view bytes) { return WriteFileWithMode(path, bytes, 0600); }

bool WriteWholeFile(std::u16string_view path, std::string_view bytes) { return WriteFileWithMode(path, bytes, 0644); }

}  // namespace platform
