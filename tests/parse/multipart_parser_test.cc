#include "parse/multipart_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"

namespace {

using Kind = ContentTypeAnalysis::Kind;

// Any multipart media type with a boundary, read as RFC 9110 writes
// parameters; a value that servers could read two ways is doubtful.
TEST(AnalyzeContentType, FindsTheKindAndTheDelimiter) {
  struct Case {
    std::string value;
    Kind kind;
    std::string delimiter;
    bool doubtful;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX", Kind::kMultipart, "------WebKitFormBoundaryX", false},
      {"Multipart/Form-Data;boundary=abc", Kind::kMultipart, "--abc", false},
      {" multipart/form-data \t; boundary=abc \r\n", Kind::kMultipart, "--abc", false},
      {"multipart/form-data; boundary=\"quoted\"", Kind::kMultipart, "--quoted", false},
      {"multipart/form-data; boundary=\"a=b;c\"", Kind::kMultipart, "--a=b;c", false},
      {"multipart/form-data; boundary=abc; charset=utf-8", Kind::kMultipart, "--abc", false},
      {"multipart/form-data; boundary=", Kind::kMultipart, "--", false},
      {"multipart/form-data; charset=utf-8; boundary=abc", Kind::kMultipart, "--abc", false},
      {"multipart/form-data; Boundary=abc", Kind::kMultipart, "--abc", false},
      {"multipart/form-data; BOUNDARY = abc", Kind::kMultipart, "--abc", false},
      {"multipart/form-data; boundary=abc; boundary=def", Kind::kMultipart, "--abc", true},
      {"multipart/form-data; xboundary=abc; boundary=def", Kind::kMultipart, "--def", true},
      {"multipart/form-data boundary=abc", Kind::kMultipart, "--abc", true},
      {"multipart/form-data; boundary=\"abc", Kind::kMultipart, "--abc", true},
      {"multipart/form-data", Kind::kOther, "", false},
      {"multipart/mixed; boundary=abc", Kind::kMultipart, "--abc", false},
      {"multipart/related; type=\"text/xml\"; boundary=abc", Kind::kMultipart, "--abc", false},
      {"Application/Octet-Stream", Kind::kOctetStream, "", false},
      {"application/octet-stream; name=x", Kind::kOctetStream, "", false},
      {"text/plain; boundary=abc", Kind::kOther, "", false},
      {"multipartx/form-data; boundary=abc", Kind::kOther, "", false},
      {"", Kind::kOther, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ContentTypeAnalysis analysis = AnalyzeContentType(c.value);
    EXPECT_EQ(analysis.kind, c.kind);
    EXPECT_EQ(analysis.delimiter, c.delimiter);
    EXPECT_EQ(analysis.doubtful, c.doubtful);
  }
}

// Drives a capture the way the parser does for one part at depth 0.
void Headers(MultipartFileCapture& capture,
             std::initializer_list<std::pair<std::string, std::vector<std::string>>> headers, uint8_t depth = 0) {
  capture.OnPartDataBegin(depth);
  for (const auto& [field, valuePieces] : headers) {
    capture.OnHeaderField(depth, field.data(), field.size());
    for (const std::string& piece : valuePieces) capture.OnHeaderValue(depth, piece.data(), piece.size());
  }
  capture.OnHeadersComplete(depth, true);
}

struct NameCase {
  const char* title;
  std::vector<std::string> dispositions;
  bool file;
  std::string name;
  std::vector<std::string> otherNames;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.title; }

const NameCase kNameCases[] = {
    {"field part", {"form-data; name=\"title\""}, false, "", {}},
    {"file name last", {"form-data; name=\"f\"; filename=\"a.txt\""}, true, "a.txt", {}},
    {"file name first", {"form-data; filename=\"plain.txt\"; name=\"upload\""}, true, "plain.txt", {}},
    {"decoy parameter after the name", {"form-data; filename=\"secret.bin\"; x=.txt"}, true, "secret.bin", {}},
    {"parameter names in capitals", {"form-data; NAME=\"f\"; FileName=\"c.txt\""}, true, "c.txt", {}},
    {"empty file name is still a file", {"form-data; name=\"f\"; filename=\"\""}, true, "", {}},
    {"extended name wins for the user",
     {"form-data; name=\"f\"; filename*=UTF-8''%E4%BD%A0.doc; filename=\"n.doc\""},
     true,
     "\xC4\xE3.doc",
     {"n.doc"}},
    {"percent-encoded name keeps its written form",
     {"form-data; filename=\"%E4%BD%A0.bin\""},
     true,
     "\xC4\xE3.bin",
     {"%E4%BD%A0.bin"}},
    {"client path as the name",
     {"form-data; name=\"f\"; filename=\"C:\\Users\\me\\r.xls\""},
     true,
     "C:\\Users\\me\\r.xls",
     {"C:Usersmer.xls"}},
    {"escaped quote", {"form-data; filename=\"say \\\"hi\\\".txt\""}, true, "say \\\"hi\\\".txt", {"say \"hi\".txt"}},
    {"continued name",
     {"form-data; filename*0=\"sec\"; filename*1=\"ret.bin\""},
     true,
     "secret.bin",
     {"sec", "ret.bin"}},
    {"two dispositions are both read",
     {"form-data; name=\"f\"; filename=\"ok.txt\"", "attachment; filename=\"x.exe\""},
     true,
     "ok.txt",
     {"x.exe"}},
    {"malformed disposition is judged", {"form-data; name=\"f\"; filename"}, true, "", {}},
};

class CaptureNameTest : public testing::TestWithParam<NameCase> {};

// Every file-name parameter, in any position and letter case, of every
// Content-Disposition field names the part; nothing of one part carries over
// to the next.
TEST_P(CaptureNameTest, NamesThePart) {
  const NameCase& c = GetParam();
  MultipartFileCapture capture;
  Headers(capture, {{"Content-Disposition", {"form-data; name=\"before\"; filename=\"before.txt\""}}});
  capture.OnPartDataEnd(0, true, true);
  capture.OnPartDataBegin(0);
  for (const std::string& value : c.dispositions) {
    capture.OnHeaderField(0, "Content-Disposition", 19);
    capture.OnHeaderValue(0, value.data(), value.size());
  }
  capture.OnHeadersComplete(0, true);
  ASSERT_EQ(capture.Files().size(), c.file ? 2u : 1u);
  if (!c.file) return;
  EXPECT_EQ(capture.Files()[1].name, c.name);
  EXPECT_EQ(capture.Files()[1].otherNames, c.otherNames);
}

INSTANTIATE_TEST_SUITE_P(Dispositions, CaptureNameTest, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return CaseName(info.param.title); });

// A value in pieces is read whole; only Content-Disposition names a file,
// whatever else a header value holds.
TEST(MultipartFileCapture, ReadsValuesWholeAndOnlyDispositions) {
  MultipartFileCapture capture;
  Headers(capture, {{"X-Note", {"filename=\"x.exe\""}},
                    {"content-disposition", {"form-data; name=\"f\"; file", "name=%22a", ".txt%22"}},
                    {"Content-Type", {"text/plain"}}});
  ASSERT_EQ(capture.Files().size(), 1u);
  EXPECT_EQ(capture.Files()[0].name, "a.txt");
}

// A part that cannot be read for sure is a file: a skipped header line, a
// header past the bound.
TEST(MultipartFileCapture, UnreadablePartsAreFiles) {
  MultipartFileCapture malformed;
  malformed.OnPartDataBegin(0);
  malformed.OnMalformedHeader(0);
  malformed.OnHeadersComplete(0, true);
  EXPECT_EQ(malformed.Files().size(), 1u);

  MultipartFileCapture oversized;
  const std::string huge(MultipartFileCapture::kMaxHeaderBytes + 1, 'x');
  Headers(oversized, {{"Content-Disposition", {"form-data; name=\"", huge}}});
  EXPECT_EQ(oversized.Files().size(), 1u);
}

// A multipart part is descended into while depth allows; at the deepest
// level it is judged as one file.
TEST(MultipartFileCapture, NestedBodiesAreDescendedToTheLimit) {
  MultipartFileCapture capture;
  capture.OnPartDataBegin(0);
  const std::string type = "multipart/mixed; boundary=\"inner\"";
  capture.OnHeaderField(0, "Content-Type", 12);
  capture.OnHeaderValue(0, type.data(), type.size());
  EXPECT_EQ(capture.OnHeadersComplete(0, true), "--inner");
  EXPECT_TRUE(capture.Files().empty());
  capture.OnPartDataBegin(0);
  capture.OnHeaderField(0, "Content-Type", 12);
  capture.OnHeaderValue(0, type.data(), type.size());
  EXPECT_EQ(capture.OnHeadersComplete(0, false), "");
  EXPECT_EQ(capture.Files().size(), 1u);
}

// Content is the range from the first piece to the end of the last, each
// part's own; an empty file part keeps no content of a later part.
TEST(MultipartFileCapture, KeepsEachPartsOwnContent) {
  MultipartFileCapture capture;
  capture.OnPartData(0, 0, 4);  // preamble side: no part yet
  Headers(capture, {{"Content-Disposition", {"form-data; filename=a.txt"}}});
  capture.OnPartData(0, 90, 0);
  capture.OnPartDataEnd(0, true, true);  // a named part with empty content
  Headers(capture, {{"Content-Disposition", {"form-data; name=note"}}});
  capture.OnPartData(0, 100, 7);
  capture.OnPartDataEnd(0, true, true);
  Headers(capture, {{"Content-Disposition", {"form-data; filename=b.txt"}}});
  capture.OnPartData(0, 150, 4);
  capture.OnPartData(0, 154, 0);
  capture.OnPartData(0, 154, 2);
  capture.OnPartDataEnd(0, true, true);
  capture.OnPartData(0, 200, 4);  // after the end: ignored
  ASSERT_EQ(capture.Files().size(), 2u);
  EXPECT_EQ(capture.Files()[0].length, 0u);
  EXPECT_EQ(capture.Files()[1].offset, 150u);
  EXPECT_EQ(capture.Files()[1].length, 6u);
  EXPECT_EQ(capture.FirstFileName(), "a.txt");

  capture.Clear();
  EXPECT_TRUE(capture.Files().empty());
  EXPECT_EQ(capture.FirstFileName(), "");
}

// A file part that a bare-LF delimiter ends inside a CR LF body is kept a
// second time, running on to the next CR LF delimiter.
TEST(MultipartFileCapture, BareLfDelimiterInCrLfBodyKeepsTheLongerReading) {
  MultipartFileCapture capture;
  Headers(capture, {{"Content-Disposition", {"form-data; filename=a.bin"}}});
  capture.OnPartData(0, 100, 10);
  capture.OnPartDataEnd(0, false, true);
  Headers(capture, {{"Content-Disposition", {"form-data; name=hidden"}}});
  capture.OnPartData(0, 140, 20);
  capture.OnPartDataEnd(0, true, true);
  ASSERT_EQ(capture.Files().size(), 2u);
  EXPECT_EQ(capture.Files()[0].length, 10u);
  EXPECT_EQ(capture.Files()[1].offset, 100u);
  EXPECT_EQ(capture.Files()[1].length, 60u);
}

// Past kMaxFiles the capture keeps no more and is doubtful.
TEST(MultipartFileCapture, BoundedNumberOfFiles) {
  MultipartFileCapture capture;
  for (size_t i = 0; i <= MultipartFileCapture::kMaxFiles; ++i) {
    Headers(capture, {{"Content-Disposition", {"form-data; filename=f.bin"}}});
    capture.OnPartDataEnd(0, true, true);
  }
  EXPECT_EQ(capture.Files().size(), MultipartFileCapture::kMaxFiles);
  EXPECT_TRUE(capture.Doubtful());
}

}  // namespace
