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
#include <utility>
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

enum class Judged {
  kFiles,          // the file parts
  kWhole,          // the body as one file: no part could be found in it
  kNothing,        // the parts hold no content at all, as a server reads them
  kFilesAndWhole,  // more file parts than are kept: those kept, and the body as one file
};

struct AdversarialCase {
  const char* title;
  std::string boundary;
  BodyBuilder body;
  // What is judged whatever the size (checked on every size).
  Judged judged;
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
     Judged::kFiles},
    {"many header lines without colon", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n" + Repeat("Content-Disposition form-data\r\n", size) + "\r\nx\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"part header line starting with a blank", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n " + kFileHeader + "\r\n" + Repeat("x", size) + "\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"megabytes of CR before the first delimiter", "b",
     // Lines end only at LF: the file part is preamble here, but readers that
     // search for the delimiter find it after the last CR: judged whole.
     [](const std::string& b, size_t size) { return Repeat("\r", size) + FilePart(b, "x"); }, Judged::kWhole},
    {"megabytes without a delimiter line", "b",
     [](const std::string&, size_t size) { return Repeat("no delimiter here\r\n", size); }, Judged::kWhole},
    {"megabytes of LF before the first delimiter", "b",
     [](const std::string& b, size_t size) { return Repeat("\n", size) + FilePart(b, "x"); }, Judged::kFiles},
    {"megabytes of CR inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\r", size)); }, Judged::kFiles},
    {"megabytes of LF inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\n", size)); }, Judged::kFiles},
    {"megabytes of CR LF inside part data", "b",
     [](const std::string& b, size_t size) { return FilePart(b, Repeat("\r\n", size)); }, Judged::kFiles},
    {"boundary of 1 byte", "x", NearDelimiters(), Judged::kNothing},  // the near-delimiters are delimiters
    {"boundary of 70 bytes", std::string(70, 'B'), NearDelimiters(), Judged::kFiles},
    {"boundary of 71 bytes", std::string(71, 'B'), NearDelimiters(), Judged::kFiles},
    {"boundary of 4096 bytes", std::string(4096, 'C'), NearDelimiters(), Judged::kFiles},
    {"hundreds of thousands of file parts", "b",
     [](const std::string& b, size_t size) {
       const std::string part = "--" + b + "\r\n" + kFileHeader + "\r\nx\r\n";
       return Repeat(part, std::max(size, part.size() * 1000)) + "--" + b + "--\r\n";
     },
     Judged::kFilesAndWhole},
    {"thousands of parameters", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data" + Repeat("; p=\"v\"", std::min<size_t>(size, 12000)) +
              "; filename=\"a.txt\"\r\n\r\n" + Repeat("z", size) + "\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"unterminated quote in the disposition", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; name=\"f; filename=a.txt\r\n\r\n" + Repeat("z", size) +
              "\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"nesting deeper than the parser descends", "b0",
     [](const std::string&, size_t size) {
       std::string body;
       for (int depth = 0; depth < 12; ++depth)
         body += "--b" + std::to_string(depth) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                 std::to_string(depth + 1) + "\r\n\r\n";
       return body + "--b12\r\nContent-Disposition: file; filename=\"deep.bin\"\r\n\r\n" + Repeat("z", size);
     },
     // "--b10" starts with the whole of "--b1": readers that compare only a line's start end b1's part there.
     Judged::kFilesAndWhole},
    {"boundary of 4097 bytes", std::string(4097, 'C'), NearDelimiters(), Judged::kFiles},
    {"self-overlapping boundary", "aaab",
     [](const std::string& b, size_t size) {
       return FilePart(b, Repeat("\r\n--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", size));
     },
     Judged::kFiles},
    {"missing closing delimiter", "b",
     [](const std::string& b, size_t size) { return "--" + b + "\r\n" + kFileHeader + "\r\n" + Repeat("y", size); },
     Judged::kFiles},
    {"truncated closing delimiter", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\n" + kFileHeader + "\r\n" + Repeat("y", size) + "\r\n--" + b + "-";
     },
     Judged::kFiles},
    {"decoy filename inside another parameter's quoted value", "b",
     [](const std::string& b, size_t size) {
       return "--" + b +
              "\r\nContent-Disposition: form-data; name=\"x filename=evil.exe\"; filename=\"a.txt\"\r\n\r\n" +
              Repeat("z", size) + "\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"filename star forms", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''na%C3%AFve.txt\r\n\r\n" +
              Repeat("z", size) + "\r\n--" + b + "\r\n" +
              "Content-Disposition: attachment; filename*=UTF-8''a.txt; filename=b.txt\r\n\r\nq\r\n--" + b + "--\r\n";
     },
     Judged::kFiles},
    {"a long header value", "b",
     [](const std::string& b, size_t size) {
       return "--" + b + "\r\nContent-Disposition: form-data; filename=\"" + Repeat("n", size) + "\"\r\n\r\nx\r\n--" +
              b + "--\r\n";
     },
     Judged::kFiles},
};

std::string Request(const std::string& boundary, const std::string& body) {
  return "POST /upload HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Capture {
  std::vector<std::pair<std::string, std::string>> files;  // with content
  bool doubtful = false;
  bool operator==(const Capture&) const = default;
};
void PrintTo(const Capture& c, std::ostream* out) {
  *out << "{" << c.files.size() << " files" << (c.doubtful ? ", doubtful" : "") << "}";
}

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
  Capture capture;
  for (const CapturedFile& file : parser.GetFiles()) {
    const char* content = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(file, content, length);
    if (length != 0) capture.files.emplace_back(file.name, std::string(content, length));
  }
  capture.doubtful = parser.IsMultipartDoubtful();
  return capture;
}

class AdversarialInput : public ::testing::TestWithParam<AdversarialCase> {};

// Where the body's buffers end changes nothing: part header values split
// across buffers are joined, held-back bytes are replayed in order. Every
// body is judged: a file is found, or the body is doubtful.
TEST_P(AdversarialInput, CapturesTheSameWholeSplitAndByteByByte) {
  const AdversarialCase& c = GetParam();
  const std::string request = Request(c.boundary, c.body(c.boundary, 3000));
  const Capture whole = Parse(request, 0);
  EXPECT_EQ(!whole.files.empty(), c.judged == Judged::kFiles || c.judged == Judged::kFilesAndWhole);
  EXPECT_EQ(whole.doubtful, c.judged == Judged::kWhole || c.judged == Judged::kFilesAndWhole);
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
