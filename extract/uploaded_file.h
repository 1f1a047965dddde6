#pragma once
// One file found in a request.

#include <cstdint>
#include <string>
#include <vector>

struct UploadedFile {
  std::string name;              // ANSI code page, normalised; never empty in a record that was added
  std::vector<uint8_t> content;  // the file's own copy of its bytes; never empty in a record that was added
  // A webmail upload judged before its last chunk: the size its collection
  // announced, of which `content` is the first bytes; 0 when `content` is
  // all there is of the file.
  uint64_t announcedSize = 0;
};

using FileArray = std::vector<UploadedFile>;
