#include "host/common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorn_host {

bool ReadTextFile(const std::string& path, std::string& text, std::string* error) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  if (file) bytes << file.rdbuf();
  if (!file || file.bad()) {
    if (error != nullptr) *error = errno != 0 ? std::strerror(errno) : "it cannot be read";
    return false;
  }
  text = bytes.str();
  return true;
}

bool WriteTextFile(const std::string& path, std::string_view text, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (close(fd) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool ReadRegularFile(const std::string& path, std::string& content, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool read = fstat(fd, &info) == 0;
  if (read && S_ISDIR(info.st_mode)) {
    error = "it is a directory";
    read = false;
  } else if (read && !S_ISREG(info.st_mode)) {
    error = "it is not a regular file";
    read = false;
  }
  content.clear();
  char buffer[65536];
  for (ssize_t n = 0; read && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      read = false;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return read;
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string& error) {
  const std::string fresh = path + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = written && fsync(fd) == 0;
  if (!written) error = "cannot write " + fresh + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  if (written && std::rename(fresh.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + fresh + " to " + path + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) unlink(fresh.c_str());
  return written;
}

}  // namespace vorn_host
