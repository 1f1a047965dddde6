// The file part captured from a multipart request must be exactly the part's
// content however the body reaches the parser: in one buffer, split into two
// buffers at every position, one byte per buffer, or as chunks split anywhere.
// Runs under VORN_ACP 936.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "parse/http_parser.h"
#include "tests/parse/chunked_body.h"
#include "tests/support/case_name.h"

namespace {

struct CaptureCase {
  const char* name;
  std::string contentType;
  std::string body;
  std::string fileName;  // empty: nothing captured
  std::string content;
  bool multipart = true;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

const char kType[] = "multipart/form-data; boundary=xYz123";

std::string Part(const std::string& disposition, const std::string& content) {
  return "--xYz123\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" +
         content + "\r\n";
}
std::string FileBody(const std::string& content) {
  return Part("name=\"file\"; filename=\"a.txt\"", content) + "--xYz123--\r\n";
}

std::string AllByteValues() {
  std::string bytes;
  for (int round = 0; round < 2; ++round)
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

const CaptureCase kCaptureCases[] = {
    {"plain", kType, FileBody("hello world"), "a.txt", "hello world"},
    {"content begins with CR", kType, FileBody("\rhello"), "a.txt", "\rhello"},
    {"content begins with CR LF", kType, FileBody("\r\nhello"), "a.txt", "\r\nhello"},
    {"content begins with CR LF and part of the delimiter", kType, FileBody("\r\n--xYz12!rest"), "a.txt",
     "\r\n--xYz12!rest"},
    {"content ends with CR", kType, FileBody("data\r"), "a.txt", "data\r"},
    {"content is a lone CR", kType, FileBody("\r"), "a.txt", "\r"},
    {"content holds a partial delimiter", kType, FileBody("a\r\n--xYz12\r\nb"), "a.txt", "a\r\n--xYz12\r\nb"},
    {"every byte value", kType, FileBody(AllByteValues()), "a.txt", AllByteValues()},
    {"CR LF before the delimiter is not content", kType, FileBody("abc"), "a.txt", "abc"},
    {"capitalised media type", "Multipart/Form-Data; boundary=xYz123", FileBody("caps"), "a.txt", "caps"},
    {"quoted boundary does not match the body", "multipart/form-data; boundary=\"xYz123\"", FileBody("q"), "", ""},
    {"charset before the boundary", "multipart/form-data; charset=utf-8; boundary=xYz123", FileBody("c"), "", "",
     false},
    {"empty file name, then the next part", kType,
     Part("name=\"a\"; filename=\"\"", "skipped") + Part("name=\"b\"; filename=\"b.txt\"", "second") + "--xYz123--",
     "b.txt", "second"},
    {"field part, then the file part", kType,
     Part("name=\"title\"", "a title") + Part("name=\"f\"; filename=\"f.bin\"", "file") + "--xYz123--", "f.bin",
     "file"},
    {"two file parts: the first is captured", kType,
     Part("name=\"f\"; filename=\"one.txt\"", "1") + Part("name=\"g\"; filename=\"two.txt\"", "2") + "--xYz123--",
     "one.txt", "1"},
    {"empty file part: the next content is captured under its name", kType,
     Part("name=\"f\"; filename=\"empty.txt\"", "") + Part("name=\"note\"", "later") + "--xYz123--", "empty.txt",
     "later"},
    {"UTF-8 file name", kType, Part("name=\"f\"; filename=\"\xE4\xBD\xA0\xE5\xA5\xBD.txt\"", "x") + "--xYz123--",
     "\xC4\xE3\xBA\xC3.txt", "x"},
    {"percent-encoded file name", kType, Part("name=\"f\"; filename=\"%E4%BD%A0.doc\"", "y") + "--xYz123--",
     "\xC4\xE3.doc", "y"},
};

// Rejected by the engine; parsed whole only, since a later buffer resumes
// from the state the engine stopped in.
const CaptureCase kRejectedCases[] = {
    {"header name with a digit", kType,
     "--xYz123\r\nContent-MD5: x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nz\r\n"
     "--xYz123--",
     "", ""},
    {"preamble before the first delimiter", kType, "\r\n" + FileBody("p"), "", ""},
};

std::string Head(const std::string& contentType, const std::string& framing) {
  return "POST /upload HTTP/1.1\r\nHost: up.example\r\nContent-Type: " + contentType + "\r\n" + framing + "\r\n\r\n";
}

std::string WithLength(const CaptureCase& c) {
  return Head(c.contentType, "Content-Length: " + std::to_string(c.body.size())) + c.body;
}

// Parses the pieces, each copied into its own allocation so that no two are
// adjacent in memory; all of them stay alive until the result was read.
class PieceFeeder {
 public:
  void Parse(CHttpParser& parser, const std::vector<std::string>& pieces) {
    parser.Reset(0);
    for (const std::string& piece : pieces) {
      buffers_.push_back(std::make_unique<char[]>(piece.size() + 1));
      std::copy(piece.begin(), piece.end(), buffers_.back().get());
      parser.Parse(buffers_.back().get(), piece.size());
    }
  }

 private:
  std::vector<std::unique_ptr<char[]>> buffers_;
};

void ExpectCapture(const CHttpParser& parser, const CaptureCase& c) {
  EXPECT_EQ(parser.IsMultipart(), c.multipart);
  EXPECT_EQ(parser.GetFileName(), c.fileName);
  const char* start = nullptr;
  uint32_t length = 0;
  parser.GetFileContent(start, length);
  EXPECT_EQ(start ? std::string(start, length) : std::string(), c.content);
}

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {};

// In one buffer the content is captured as a view into that buffer.
TEST_P(CaptureTest, OneBuffer) {
  const CaptureCase& c = GetParam();
  const std::string request = WithLength(c);
  CHttpParser parser;
  parser.Reset(0);
  ASSERT_EQ(parser.Parse(request.data(), request.size()), request.size());
  ExpectCapture(parser, c);
  const char* start = nullptr;
  uint32_t length = 0;
  parser.GetFileContent(start, length);
  if (length != 0) {
    EXPECT_GE(start, request.data());
    EXPECT_LE(start + length, request.data() + request.size());
  }
}

// The request parsed in two calls, the body split at every position.
TEST_P(CaptureTest, TwoBuffersSplitAtEveryPosition) {
  const CaptureCase& c = GetParam();
  const std::string head = Head(c.contentType, "Content-Length: " + std::to_string(c.body.size()));
  for (size_t cut = 0; cut <= c.body.size(); ++cut) {
    SCOPED_TRACE(cut);
    CHttpParser parser;
    PieceFeeder feeder;
    feeder.Parse(parser, {head + c.body.substr(0, cut), c.body.substr(cut)});
    ExpectCapture(parser, c);
  }
}

// The request parsed one body byte per call.
TEST_P(CaptureTest, ByteByByte) {
  const CaptureCase& c = GetParam();
  std::vector<std::string> pieces = {Head(c.contentType, "Content-Length: " + std::to_string(c.body.size()))};
  for (const char byte : c.body) pieces.emplace_back(1, byte);
  CHttpParser parser;
  PieceFeeder feeder;
  feeder.Parse(parser, pieces);
  ExpectCapture(parser, c);
}

// A chunked body in one buffer, its two chunks split at every position.
TEST_P(CaptureTest, ChunkedSplitAtEveryPosition) {
  const CaptureCase& c = GetParam();
  for (size_t cut = 1; cut < c.body.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string request = Head(c.contentType, "Transfer-Encoding: chunked") +
                                ChunkedBody({c.body.substr(0, cut), c.body.substr(cut)});
    CHttpParser parser;
    parser.Reset(0);
    ASSERT_EQ(parser.Parse(request.data(), request.size()), request.size());
    ExpectCapture(parser, c);
    const char* body = nullptr;
    uint32_t length = 0;
    parser.GetBody(body, length);
    EXPECT_EQ(std::string(body, length), c.body);
  }
}

// A chunked body of one-byte chunks.
TEST_P(CaptureTest, OneByteChunks) {
  const CaptureCase& c = GetParam();
  std::vector<std::string> chunks;
  for (const char byte : c.body) chunks.emplace_back(1, byte);
  const std::string request = Head(c.contentType, "Transfer-Encoding: chunked") + ChunkedBody(chunks);
  CHttpParser parser;
  parser.Reset(0);
  ASSERT_EQ(parser.Parse(request.data(), request.size()), request.size());
  ExpectCapture(parser, c);
}

INSTANTIATE_TEST_SUITE_P(Bodies, CaptureTest, ::testing::ValuesIn(kCaptureCases),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) { return CaseName(info.param.name); });

// A body the engine rejects captures nothing after the offending byte.
TEST(MultipartCapture, RejectedBodiesCaptureNothing) {
  for (const CaptureCase& c : kRejectedCases) {
    SCOPED_TRACE(c.name);
    const std::string request = WithLength(c);
    CHttpParser parser;
    parser.Reset(0);
    parser.Parse(request.data(), request.size());
    ExpectCapture(parser, c);
  }
}

}  // namespace
