#pragma once
// One file found in a request.
//
// The content is a view: of the request body, which the parser keeps until
// the next request and so outlives the decision, or of bytes the record holds
// itself (a webmail collection, which goes on changing after hand-over).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "extract/true_type.h"

struct UploadedFile {
  std::string name;  // ANSI code page, normalised; never empty in a record that was added
  // Every other name a server could store the file under (each file-name
  // parameter as written and normalised, a query "filename"); the type rule
  // allows the file only when all of them have an allowed type.
  std::vector<std::string> otherNames;
  std::span<const uint8_t> content;                     // never empty in a record that was added
  std::shared_ptr<const std::vector<uint8_t>> storage;  // holds the content when it is no view of the request
  // A webmail upload judged before its last chunk: the size its collection
  // announced, of which `content` is the first bytes; 0 when `content` is
  // all there is of the file.
  uint64_t announcedSize = 0;
  // The content is only the head of what the server reads (a body that
  // decodes past the bound, or whose decoding breaks off): never allowed.
  bool partial = false;
  // What the bytes are; an empty MIME type when they were not classified.
  TrueType trueType;

  // Content viewed where it lies; the bytes must outlive the record's use.
  static UploadedFile View(std::string name, const uint8_t* data, size_t length) {
    UploadedFile file;
    file.name = std::move(name);
    file.content = std::span<const uint8_t>(data, length);
    return file;
  }
  static UploadedFile Owning(std::string name, std::vector<uint8_t> bytes) {
    UploadedFile file;
    file.name = std::move(name);
    auto storage = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    file.content = std::span<const uint8_t>(*storage);
    file.storage = std::move(storage);
    return file;
  }
};

using FileArray = std::vector<UploadedFile>;
