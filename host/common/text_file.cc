#include "host/common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorn_host {

bool ReadTextFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return false;
  text = bytes.str();
  return true;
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

}  // namespace vorn_host
