#pragma once
// A log file that lines are appended to with O_APPEND (so logrotate's
// copytruncate is safe), moved to PATH.1 when a line would take it past its
// size, and opened anew on Reopen (after logrotate moved it away). Not
// locked: its owner serialises the calls.

#include <cstdint>
#include <string>

namespace vorn_host {

class RotatingFile {
 public:
  RotatingFile() = default;
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // `maxBytes` 0: never moved. An empty path writes nothing. False with
  // `error` set (naming the file as `what`) when it cannot be opened.
  bool Open(const std::string& path, uint64_t maxBytes, const std::string& what, std::string& error);
  bool Reopen(std::string& error);
  // False when the bytes could not all be written (or no file is open).
  bool Append(const std::string& bytes);
  void Close();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  uint64_t maxBytes_ = 0;
  std::string what_;
  int fd_ = -1;
};

}  // namespace vorn_host
