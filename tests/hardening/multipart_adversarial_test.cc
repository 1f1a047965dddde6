// Multipart and HTTP inputs that broke other parsers, through CHttpParser and
// the multipart engine: each gives the same capture whole, split and byte by
// byte, and its work and memory grow linearly with its size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "parse/http_parser.h"
#include "tests/hardening/allocation_probe.h"
#include "tests/support/case_name.h"

namespace {

constexpr char kFileHeader[] = "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n";

// A body of about `size` bytes, built for `boundary`.
using BodyBuilder = std::function<std::string(const std::string& boundary, size_t size)>;

std::string Repeat(const std::string& piece, size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

std::string FilePart(const std::string& boundary, const std::string& content) {
  return "--" + boundary + "\r\n" + kFileHeader + "\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

struct AdversarialCase {
  const char* title;
  std::string boundary;
  BodyBuilder body;
  // Whether the file part is found whatever the size (checked on every size).
  bool capturesFile;
};
void PrintTo(const AdversarialCase& c, std::ostream* out) { *out << c.title; }

// Content that keeps starting the delimiter and breaking off one byte short.
BodyBuilder NearDelimiters() {
  return [](const std::string& boundary, size_t size) {
    return FilePart(boundary, Repeat("\r\n--" + boundary.substr(0, boundary.size() - 1) + "x", size));
  };
}

const AdversarialCase kCases[] = {
    {"thousands of tiny parts", "b",
     [](const std::string& b, size_t size) { return Repeat("--" + b + "\r\n\r\n\r\n", size) + FilePart(b, "x"); },
     true},
    {"many header lines without colon", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n" + Repeat("Content-Disposition form-data\r\n", size) + "\r\nx\r\n--" + b + "--\r\n";
     },
     false},
    {"part header line starting with a blank", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n " + kFileHeader + "\r\n" + Repeat("x", size) + "\r\n--" + b + "--\r\n";
     },
     false},
    {"megabytes of CR before the first delimiter", "b",
     [](const std::string& b, size_t size) { return Repeat("\r", size) + FilePart(b, "x"); }, false},
    {"megabytes of LF before the first delimiter", "b",
     [](const std::string& b, size_t size) { return Repeat("\n", size) + FilePart(b, "x"); }, false},
    {"megabytes of CR inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\r", size)); }, true},
    {"megabytes of LF inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\n", size)); }, true},
    {"megabytes of CR LF inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\r\n", size)); }, true},
    {"boundary of 1 byte", "x", NearDelimiters(), true},
    {"boundary of 70 bytes", std::string(70, 'B'), NearDelimiters(), true},
    {"boundary of 71 bytes", std::string(71, 'B'), NearDelimiters(), true},
    {"boundary of 4096 bytes", std::string(4096, 'C'), NearDelimiters(), true},
    {"boundary of 4097 bytes", std::string(4097, 'C'), NearDelimiters(), true},
    {"self-overlapping boundary", "aaab",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\r\n--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", size)); },
     true},
    {"missing closing delimiter", "b",
     [](const std::string& b, size_t size) { return "--" + b + "\r\n" + kFileHeader + "\r\n" + Repeat("y", size); },
     true},
    {"truncated closing delimiter", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n" + kFileHeader + "\r\n" + Repeat("y", size) + "\r\n--" + b + "-";
     },
     true},
    {"decoy filename inside another parameter's quoted value", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; name=\"x filename=evil.exe\"; filename=\"a.txt\"\r\n\r\n" +
              Repeat("z", size) + "\r\n--" + b + "--\r\n";
     },
     true},
    {"filename star forms", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''na%C3%AFve.txt\r\n\r\n" +
              Repeat("z", size) + "\r\n--" + b + "\r\n" +
              "Content-Disposition: attachment; filename*=UTF-8''a.txt; filename=b.txt\r\n\r\nq\r\n--" + b + "--\r\n";
     },
     true},
    {"a long header value", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; filename=\"" + Repeat("n", size) + "\"\r\n\r\nx\r\n--" + b +
              "--\r\n";
     },
     true},
};

std::string Request(const std::string& boundary, const std::string& body) {
  return "POST /upload HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Capture {
  std::string name;
  std::string content;
  bool operator==(const Capture&) const = default;
};
void PrintTo(const Capture& c, std::ostream* out) { *out << "{" << c.name << ", " << c.content.size() << " bytes}"; }

// Parses the request head in one call and its body in pieces of `piece`
// bytes (0: head and body in one call), and reads the capture. The module
// hands the parser whole requests; the body in pieces is what a chunked body
// or a body in several buffers gives the multipart engine.
Capture Parse(const std::string& request, size_t piece) {
  CHttpParser parser;
  parser.Reset(0);
  const size_t bodyStart = piece == 0 ? request.size() : request.find("\r\n\r\n") + 4;
  parser.Parse(request.data(), bodyStart);
  for (size_t at = bodyStart; at < request.size(); at += piece)
    parser.Parse(request.data() + at, std::min(piece, request.size() - at));
  const char* content = nullptr;
  uint32_t length = 0;
  parser.GetFileContent(content, length);
  return {parser.GetFileName(), content ? std::string(content, length) : std::string()};
}

class AdversarialInput : public ::testing::TestWithParam<AdversarialCase> {};

// Where the body's buffers end changes nothing: part header values split
// across buffers are joined, held-back bytes are replayed in order.
TEST_P(AdversarialInput, CapturesTheSameWholeSplitAndByteByByte) {
  const AdversarialCase& c = GetParam();
  const std::string request = Request(c.boundary, c.body(c.boundary, 3000));
  const Capture whole = Parse(request, 0);
  EXPECT_EQ(!whole.name.empty(), c.capturesFile);
  // A byte the engine rejects ends only the buffer it is in, and the next
  // buffer is parsed from the state it stopped in: where the buffers end then
  // decides what follows. Only well-framed bodies must not depend on it.
  if (!c.capturesFile) return;
  for (size_t piece : {1, 2, 3, 7, 64, 1000}) EXPECT_EQ(Parse(request, piece), whole) << "pieces of " << piece;
}

// Process CPU time of the faster of two parses.
double CpuSeconds(const std::string& request, size_t piece) {
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    const std::clock_t start = std::clock();
    Parse(request, piece);
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

// Sixteen times the input takes about sixteen times the work (a quadratic
// walk would take 256 times) and at most a few times its size in memory (a
// file name is converted between code pages with room for four output bytes
// per input byte).
TEST_P(AdversarialInput, WorkAndMemoryGrowLinearly) {
  const AdversarialCase& c = GetParam();
  constexpr size_t kSmall = 1u << 20;
  constexpr size_t kLarge = 16u << 20;
  constexpr size_t kPiece = 64u << 10;
  const std::string small = Request(c.boundary, c.body(c.boundary, kSmall));
  const std::string large = Request(c.boundary, c.body(c.boundary, kLarge));

  const uint64_t smallCallsBefore = allocation_probe::Calls();
  Parse(small, kPiece);
  const uint64_t smallCalls = allocation_probe::Calls() - smallCallsBefore;
  allocation_probe::ResetPeak();
  const size_t before = allocation_probe::LiveBytes();
  const uint64_t largeCallsBefore = allocation_probe::Calls();
  Parse(large, kPiece);
  const uint64_t largeCalls = allocation_probe::Calls() - largeCallsBefore;
  const size_t peak = allocation_probe::PeakBytes() - before;

  EXPECT_LE(largeCalls, 32 * smallCalls + 64) << "allocations: " << smallCalls << " then " << largeCalls;
  EXPECT_LE(peak, 10 * large.size() + (1u << 20)) << "peak bytes for " << large.size() << " input bytes";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' iconv interceptor checks all the input left at every
  // call, which is quadratic in the sanitizer alone: only counts here.
  return;
#endif
  const double smallSeconds = std::max(CpuSeconds(small, kPiece), 1e-3);
  const double largeSeconds = CpuSeconds(large, kPiece);
  EXPECT_LT(largeSeconds / smallSeconds, 64.0) << smallSeconds << " s then " << largeSeconds << " s";
}

std::string TitleName(const ::testing::TestParamInfo<AdversarialCase>& info) { return CaseName(info.param.title); }

INSTANTIATE_TEST_SUITE_P(Shapes, AdversarialInput, ::testing::ValuesIn(kCases), TitleName);

}  // namespace
