#pragma once
// What a run of bytes is, read from its first bytes by libmagic: its MIME
// type and the file-name extensions that type usually has. The compiled
// magic database is read once per process; each thread asks through a
// classifier of its own opened over that one copy, since a classifier is
// not safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The classifier reads at most this many first bytes: enough for every
// container's signature, while the cost of a large body stays that of its head.
inline constexpr size_t kTrueTypePrefixBytes = 16 * 1024;

struct TrueType {
  // "application/pdf"; "application/octet-stream" when nothing is known,
  // also when the classifier could not be opened.
  std::string mimeType;
  // "pdf"; in libmagic's order, its usual one first; empty when it knows none.
  std::vector<std::string> extensions;
};

// The type of the content's first kTrueTypePrefixBytes bytes.
TrueType SniffTrueType(std::span<const uint8_t> content);
