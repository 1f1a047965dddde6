// Every file part of a multipart request, through CHttpParser, with a
// Content-Type and split points chosen by the input: the files (names, other
// names, content) and the doubt are the same whether the body comes whole,
// in the chosen pieces, as chunks cut at those points, or (for small bodies)
// one byte at a time; every range lies inside the body.
//
// Input: the Content-Type value up to the first LF, then the split offsets as
// decimal numbers separated by ',' up to the second LF, then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/split_offsets.h"
#include "parse/http_parser.h"

namespace {

constexpr size_t kByteByByteLimit = 2048;

struct Result {
  std::vector<std::string> files;  // name, other names and content of each, in order
  bool doubtful = false;
  bool operator==(const Result&) const = default;
};

Result Read(const CHttpParser& parser) {
  Result result;
  const char* body = nullptr;
  uint32_t bodyLength = 0;
  parser.GetBody(body, bodyLength);
  for (const CapturedFile& file : parser.GetFiles()) {
    const char* start = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(file, start, length);
    if (length != 0 && (start < body || start + length > body + bodyLength)) std::abort();
    std::string entry = file.name + '\0';
    for (const std::string& name : file.otherNames) entry += name + '\0';
    entry.append(start != nullptr ? start : "", length);
    result.files.push_back(std::move(entry));
  }
  result.doubtful = parser.IsMultipartDoubtful();
  return result;
}

std::string Head(std::string_view contentType, const std::string& framing) {
  return "POST /upload?x=1 HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: " + std::string(contentType) + "\r\n" +
         framing + "\r\n\r\n";
}

// Each piece from its own allocation of exactly its size, all alive until
// read; an empty piece would tell the HTTP library the stream ended.
Result ParsePieces(const std::vector<std::string>& pieces) {
  CHttpParser parser;
  parser.Reset(0);
  std::vector<std::unique_ptr<char[]>> buffers;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    buffers.push_back(std::make_unique<char[]>(piece.size()));
    std::copy(piece.begin(), piece.end(), buffers.back().get());
    parser.Parse(buffers.back().get(), piece.size());
  }
  return Read(parser);
}

std::vector<std::string> Cut(std::string_view body, const std::vector<size_t>& cuts) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (const size_t cut : cuts) {
    pieces.emplace_back(body.substr(start, cut - start));
    start = cut;
  }
  pieces.emplace_back(body.substr(start));
  return pieces;
}

std::string Chunked(const std::vector<std::string>& pieces) {
  std::string body;
  char size[24];
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    body += size + piece + "\r\n";
  }
  return body + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t firstLine = input.find('\n');
  if (firstLine == std::string_view::npos) return 0;
  const size_t secondLine = input.find('\n', firstLine + 1);
  if (secondLine == std::string_view::npos) return 0;
  const std::string_view contentType = input.substr(0, firstLine);
  if (contentType.find('\r') != std::string_view::npos) return 0;  // one header value
  const std::string_view body = input.substr(secondLine + 1);
  std::vector<size_t> cuts = ParseCuts(input.substr(firstLine + 1, secondLine - firstLine - 1), body.size());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());  // no empty pieces
  const std::string head = Head(contentType, "Content-Length: " + std::to_string(body.size()));

  const Result whole = ParsePieces({head + std::string(body)});
  std::vector<std::string> pieces = Cut(body, cuts);
  pieces.insert(pieces.begin(), head);
  if (ParsePieces(pieces) != whole) std::abort();
  pieces.erase(pieces.begin());
  if (ParsePieces({Head(contentType, "Transfer-Encoding: chunked") + Chunked(pieces)}) != whole) std::abort();
  if (body.size() <= kByteByByteLimit) {
    std::vector<std::string> bytes{head};
    for (const char byte : body) bytes.emplace_back(1, byte);
    if (ParsePieces(bytes) != whole) std::abort();
  }
  return 0;
}
