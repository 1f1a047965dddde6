#pragma once
// One file found in a request.

#include <cstdint>
#include <string>
#include <vector>

struct UploadedFile {
  std::string name;              // ANSI code page, normalised; never empty in a record that was added
  std::vector<uint8_t> content;  // the file's own copy of its bytes; never empty in a record that was added
  // The content is only the head of what the server reads (a body that
  // decodes past the bound, or whose decoding breaks off): never allowed.
  bool partial = false;
};

using FileArray = std::vector<UploadedFile>;
