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
#include <tuple>
#include <utility>
#include <vector>

#include "parse/http_parser.h"
#include "tests/parse/chunked_body.h"
#include "tests/support/case_name.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

struct CaptureCase {
  const char* name;
  std::string contentType;
  std::string body;
  Files files;  // every file part, in body order
  bool multipart = true;
  bool doubtful = false;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

const char kType[] = "multipart/form-data; boundary=xYz123";

std::string Part(const std::string& disposition, const std::string& content) {
  return "--xYz123\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" +
         content + "\r\n";
}
// A field part as browsers send one: no Content-Type of its own.
std::string FieldPart(const std::string& disposition, const std::string& content) {
  return "--xYz123\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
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

// RFC 7578 section 4.3's older form: several files in one multipart/mixed part.
std::string MixedBody(int depth) {
  std::string body = "--m" + std::to_string(depth) + "\r\nContent-Disposition: file; filename=\"d" +
                     std::to_string(depth) + ".bin\"\r\n\r\nat " + std::to_string(depth) + "\r\n";
  if (depth < 9)
    body += "--m" + std::to_string(depth) + "\r\nContent-Type: multipart/mixed; boundary=m" +
            std::to_string(depth + 1) + "\r\n\r\n" + MixedBody(depth + 1) + "\r\n";
  return body + "--m" + std::to_string(depth) + "--";
}

const CaptureCase kCaptureCases[] = {
    {"plain", kType, FileBody("hello world"), {{"a.txt", "hello world"}}},
    {"content begins with CR", kType, FileBody("\rhello"), {{"a.txt", "\rhello"}}},
    {"content begins with CR LF", kType, FileBody("\r\nhello"), {{"a.txt", "\r\nhello"}}},
    {"content begins with CR LF and part of the delimiter",
     kType,
     FileBody("\r\n--xYz12!rest"),
     {{"a.txt", "\r\n--xYz12!rest"}}},
    {"content ends with CR", kType, FileBody("data\r"), {{"a.txt", "data\r"}}},
    {"content is a lone CR", kType, FileBody("\r"), {{"a.txt", "\r"}}},
    {"content holds a partial delimiter", kType, FileBody("a\r\n--xYz12\r\nb"), {{"a.txt", "a\r\n--xYz12\r\nb"}}},
    // Readers that compare only a line's start with the delimiter end the part there.
    {"content holds the delimiter followed by other bytes: doubtful",
     kType,
     FileBody("a\r\n--xYz123x\r\nb"),
     {{"a.txt", "a\r\n--xYz123x\r\nb"}},
     true,
     true},
    {"field content holds a file behind the delimiter and other bytes: doubtful",
     kType,
     FieldPart("name=\"note\"",
               "n\r\n--xYz123x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"s.bin\"\r\n\r\nhid") +
         "--xYz123--",
     {},
     true,
     true},
    {"every byte value", kType, FileBody(AllByteValues()), {{"a.txt", AllByteValues()}}},
    {"CR LF before the delimiter is not content", kType, FileBody("abc"), {{"a.txt", "abc"}}},
    {"capitalised media type", "Multipart/Form-Data; boundary=xYz123", FileBody("caps"), {{"a.txt", "caps"}}},
    {"quoted boundary", "multipart/form-data; boundary=\"xYz123\"", FileBody("q"), {{"a.txt", "q"}}},
    {"charset before the boundary",
     "multipart/form-data; charset=utf-8; boundary=xYz123",
     FileBody("c"),
     {{"a.txt", "c"}}},
    {"boundary name in capitals", "multipart/form-data; BOUNDARY = xYz123", FileBody("B"), {{"a.txt", "B"}}},
    {"preamble of a bare CR LF", kType, "\r\n" + FileBody("p"), {{"a.txt", "p"}}},
    {"text preamble", kType, "This is a preamble.\r\n" + FileBody("t"), {{"a.txt", "t"}}},
    {"close delimiter before the first part", kType, "--xYz123--\r\n" + FileBody("k"), {{"a.txt", "k"}}},
    {"bare LF line ends",
     kType,
     "--xYz123\nContent-Disposition: form-data; name=\"f\"; filename=\"lf.txt\"\n\nline one\nline two\n--xYz123--\n",
     {{"lf.txt", "line one\nline two"}}},
    {"folded part header",
     kType,
     "--xYz123\r\nContent-Disposition: form-data; name=\"f\";\r\n\tfilename=\"fold.txt\"\r\n\r\nf\r\n--xYz123--",
     {{"fold.txt", "f"}}},
    {"odd part header names before the disposition",
     kType,
     "--xYz123\r\nX-Custom_1: x\r\nContent-Disposition : form-data; name=\"f\"; filename=\"o.txt\"\r\n\r\no\r\n"
     "--xYz123--",
     {{"o.txt", "o"}}},
    {"file name before the field name",
     kType,
     Part("filename=\"plain.txt\"; name=\"upload\"", "p") + "--xYz123--",
     {{"plain.txt", "p"}}},
    {"empty file name, then the next part",
     kType,
     Part("name=\"a\"; filename=\"\"", "kept") + Part("name=\"b\"; filename=\"b.txt\"", "second") + "--xYz123--",
     {{"", "kept"}, {"b.txt", "second"}}},
    {"field part, then the file part",
     kType,
     FieldPart("name=\"title\"", "a title") + Part("name=\"f\"; filename=\"f.bin\"", "file") + "--xYz123--",
     {{"f.bin", "file"}}},
    {"a part with a Content-Type of its own is a file, as some readers store it",
     kType,
     Part("name=\"content\"", "typed") + "--xYz123--",
     {{"", "typed"}}},
    {"the word filename anywhere in the disposition makes a file",
     kType,
     FieldPart("name=\"x; filename=secret.bin\"", "hidden") + "--xYz123--",
     {{"", "hidden"}}},
    {"decoy first, secret second",
     kType,
     Part("name=\"f\"; filename=\"one.txt\"", "1") + Part("name=\"g\"; filename=\"two.bin\"", "2") + "--xYz123--",
     {{"one.txt", "1"}, {"two.bin", "2"}}},
    {"three files with an empty-name and a blob part",
     kType,
     Part("name=\"a\"; filename=\"x.txt\"", "first") + Part("name=\"b\"; filename=\"\"", "second") +
         Part("name=\"c\"; filename=\"blob\"", "third") + "--xYz123--",
     {{"x.txt", "first"}, {"", "second"}, {"blob", "third"}}},
    {"empty file part keeps no later content",
     kType,
     Part("name=\"f\"; filename=\"empty.txt\"", "") + FieldPart("name=\"note\"", "later") + "--xYz123--",
     {{"empty.txt", ""}}},
    {"UTF-8 file name",
     kType,
     Part("name=\"f\"; filename=\"\xE4\xBD\xA0\xE5\xA5\xBD.txt\"", "x") + "--xYz123--",
     {{"\xC4\xE3\xBA\xC3.txt", "x"}}},
    {"percent-encoded file name",
     kType,
     Part("name=\"f\"; filename=\"%E4%BD%A0.doc\"", "y") + "--xYz123--",
     {{"\xC4\xE3.doc", "y"}}},
    {"extended file name",
     kType,
     Part("name=\"f\"; filename*=UTF-8''%E4%BD%A0.txt", "e") + "--xYz123--",
     {{"\xC4\xE3.txt", "e"}}},
    {"bare LF delimiter inside a CR LF body keeps both readings",
     kType,
     Part("name=\"f\"; filename=\"ok.txt\"", "ok\n--xYz123\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nhid") +
         "--xYz123--",
     {{"ok.txt", "ok"}, {"ok.txt", "ok\n--xYz123\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nhid"}}},
    {"nested mixed files",
     kType,
     "--xYz123\r\nContent-Disposition: form-data; name=\"files\"\r\nContent-Type: multipart/mixed; boundary=BbC04y\r\n"
     "\r\n--BbC04y\r\nContent-Disposition: file; filename=\"file1.txt\"\r\n\r\none\r\n--BbC04y\r\n"
     "Content-Disposition: file; filename=\"file2.gif\"\r\nContent-Type: image/gif\r\n\r\ntwo\r\n--BbC04y--\r\n"
     "--xYz123\r\nContent-Disposition: form-data; name=\"last\"; filename=\"z.txt\"\r\n\r\nzz\r\n--xYz123--",
     {{"file1.txt", "one"}, {"file2.gif", "two"}, {"z.txt", "zz"}}},
    {"nesting deeper than the parser descends",
     "multipart/form-data; boundary=m0",
     MixedBody(0),
     {{"d0.bin", "at 0"},
      {"d1.bin", "at 1"},
      {"d2.bin", "at 2"},
      {"d3.bin", "at 3"},
      {"d4.bin", "at 4"},
      {"d5.bin", "at 5"},
      {"d6.bin", "at 6"},
      {"d7.bin", "at 7"},
      {"d8.bin", "at 8"},
      {"", "--m9\r\nContent-Disposition: file; filename=\"d9.bin\"\r\n\r\nat 9\r\n--m9--"}}},
    {"header line that cannot be read makes a file",
     kType,
     "--xYz123\r\nContent-Disposition form-data; name=\"f\"; filename=\"n.txt\"\r\n\r\nnn\r\n--xYz123--",
     {{"", "nn"}}},
    {"two boundaries make the body doubtful",
     "multipart/form-data; boundary=xYz123; boundary=other",
     FileBody("d"),
     {{"a.txt", "d"}},
     true,
     true},
};

// Not multipart: the body is not parsed.
const CaptureCase kNotMultipartCases[] = {
    {"no boundary", "multipart/form-data", FileBody("n"), {}, false},
    {"not a multipart type", "text/plain; boundary=xYz123", FileBody("n"), {}, false},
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
  EXPECT_EQ(parser.IsMultipartDoubtful(), c.doubtful);
  Files files;
  for (const CapturedFile& file : parser.GetFiles()) {
    const char* start = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(file, start, length);
    files.emplace_back(file.name, start ? std::string(start, length) : std::string());
  }
  EXPECT_EQ(files, c.files);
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

// The request parsed in two calls, the head (with its Content-Type) split at
// every position.
TEST_P(CaptureTest, HeadSplitAtEveryPosition) {
  const CaptureCase& c = GetParam();
  const std::string request = WithLength(c);
  const size_t headLength = request.size() - c.body.size();
  for (size_t cut = 1; cut < headLength; ++cut) {
    SCOPED_TRACE(cut);
    CHttpParser parser;
    PieceFeeder feeder;
    feeder.Parse(parser, {request.substr(0, cut), request.substr(cut)});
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
    const std::string request =
        Head(c.contentType, "Transfer-Encoding: chunked") + ChunkedBody({c.body.substr(0, cut), c.body.substr(cut)});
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

// A Content-Type that is not multipart leaves the body unparsed.
TEST(MultipartCapture, NotMultipartBodiesAreNotParsed) {
  for (const CaptureCase& c : kNotMultipartCases) {
    SCOPED_TRACE(c.name);
    const std::string request = WithLength(c);
    CHttpParser parser;
    parser.Reset(0);
    parser.Parse(request.data(), request.size());
    ExpectCapture(parser, c);
  }
}

// Field parts are kept apart from file parts, with their name, transfer
// encoding and content, wherever the buffers end.
struct FieldCase {
  const char* title;
  std::string body;
  std::vector<std::tuple<std::string, std::string, std::string>> fields;  // name, transfer encoding, content
};
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.title; }

const FieldCase kFieldCases[] = {
    {"two fields around a file",
     FieldPart("name=\"a\"", "one") + Part("name=\"f\"; filename=\"f.bin\"", "file") + FieldPart("name=\"b\"", "two") +
         "--xYz123--",
     {{"a", "", "one"}, {"b", "", "two"}}},
    {"field with a transfer encoding",
     "--xYz123\r\nContent-Disposition: form-data; name=\"p\"\r\nContent-Transfer-Encoding: base64\r\n\r\naGk=\r\n"
     "--xYz123--",
     {{"p", "base64", "aGk="}}},
    {"empty field", FieldPart("name=\"e\"", "") + "--xYz123--", {{"e", "", ""}}},
};

class FieldPartTest : public ::testing::TestWithParam<FieldCase> {};

std::vector<std::tuple<std::string, std::string, std::string>> FieldsOf(const CHttpParser& parser) {
  std::vector<std::tuple<std::string, std::string, std::string>> fields;
  for (const CapturedFile& field : parser.GetFields()) {
    const char* start = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(field, start, length);
    fields.emplace_back(field.fieldName, field.transferEncoding, start ? std::string(start, length) : std::string());
  }
  return fields;
}

TEST_P(FieldPartTest, KeepsEveryFieldSplitAnywhere) {
  const FieldCase& c = GetParam();
  const std::string head = Head(kType, "Content-Length: " + std::to_string(c.body.size()));
  for (size_t cut = 0; cut <= c.body.size(); ++cut) {
    SCOPED_TRACE(cut);
    CHttpParser parser;
    PieceFeeder feeder;
    feeder.Parse(parser, {head + c.body.substr(0, cut), c.body.substr(cut)});
    EXPECT_EQ(FieldsOf(parser), c.fields);
  }
  std::vector<std::string> bytes{head};
  for (const char byte : c.body) bytes.emplace_back(1, byte);
  CHttpParser parser;
  PieceFeeder feeder;
  feeder.Parse(parser, bytes);
  EXPECT_EQ(FieldsOf(parser), c.fields) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldPartTest, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<FieldCase>& info) { return CaseName(info.param.title); });

}  // namespace
