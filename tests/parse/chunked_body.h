#pragma once
// Request bodies in chunked transfer coding, for the parser tests.

#include <cstdio>
#include <string>
#include <vector>

// One chunk per piece, then the last chunk and an empty trailer.
inline std::string ChunkedBody(const std::vector<std::string>& chunks) {
  std::string body;
  char size[16];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    body += size + chunk + "\r\n";
  }
  return body + "0\r\n\r\n";
}
