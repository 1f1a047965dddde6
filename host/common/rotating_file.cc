#include "host/common/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace vorn_host {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RotatingFile::~RotatingFile() { Close(); }

bool RotatingFile::Open(const std::string& path, uint64_t maxBytes, const std::string& what, std::string& error) {
  path_ = path;
  maxBytes_ = maxBytes;
  what_ = what;
  return Reopen(error);
}

bool RotatingFile::Reopen(std::string& error) {
  Close();
  if (path_.empty()) return true;
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd_ >= 0) return true;
  error = "cannot open the " + what_ + " " + path_ + ": " + std::strerror(errno);
  return false;
}

bool RotatingFile::Append(const std::string& bytes) {
  if (fd_ < 0) return false;
  // The size is asked each time: a file truncated under us (copytruncate)
  // starts again from nothing. The end's offset tells it without fstat,
  // which reads the file's times and so makes the kernel stamp the next
  // write with a fine-grained time, an inode update per line (a third of a
  // judged 1 KiB upload's time went to it).
  const off_t end = lseek(fd_, 0, SEEK_END);
  const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
  if (maxBytes_ > 0 && size > 0 && size + bytes.size() > maxBytes_) {
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    std::string error;
    if (!Reopen(error)) {
      std::cerr << "vorn-host: " << error << std::endl;
      return false;
    }
  }
  return WriteAll(fd_, bytes);
}

void RotatingFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace vorn_host
