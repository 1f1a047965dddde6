#include "parse/multipart_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>


namespace {

using Kind = ContentTypeAnalysis::Kind;

// Only the media type ignores letter case; the boundary must be the first parameter, named exactly.
TEST(AnalyzeContentType, FindsTheKindAndTheDelimiter) {
  struct Case {
    std::string value;
    Kind kind;
    std::string delimiter;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX", Kind::kMultipart, "------WebKitFormBoundaryX"},
      {"Multipart/Form-Data;boundary=abc", Kind::kMultipart, "--abc"},
      {" multipart/form-data \t; boundary=abc \r\n", Kind::kMultipart, "--abc"},
      {"multipart/form-data; boundary=\"quoted\"", Kind::kMultipart, "--\"quoted\""},
      {"multipart/form-data; boundary=abc; charset=utf-8", Kind::kMultipart, "--abc"},
      {"multipart/form-data; boundary=", Kind::kMultipart, "--"},
      {"multipart/form-data; charset=utf-8; boundary=abc", Kind::kOther, ""},
      {"multipart/form-data; Boundary=abc", Kind::kOther, ""},
      {"multipart/form-data", Kind::kOther, ""},
      {"multipart/mixed; boundary=abc", Kind::kOther, ""},
      {"Application/Octet-Stream", Kind::kOctetStream, ""},
      {"application/octet-stream; name=x", Kind::kOctetStream, ""},
      {"text/plain", Kind::kOther, ""},
      {"", Kind::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ContentTypeAnalysis analysis = AnalyzeContentType(c.value);
    EXPECT_EQ(analysis.kind, c.kind);
    EXPECT_EQ(analysis.delimiter, c.delimiter);
  }
}

// The name runs from "filename=" to the value's end or its first '|', quotes and later parameters kept.
TEST(ExtractFileName, TakesTheTextAfterFilename) {
  const std::pair<std::string, std::string> cases[] = {
      {"form-data; name=\"file\"; filename=\"a.txt\"", "\"a.txt\""},
      {"form-data; filename=a.txt; size=3", "a.txt; size=3"},
      {"form-data; filename=\"a|b.txt\"", "\"a"},
      {"form-data; filename=\"\"", "\"\""},
      {"form-data; FileName=\"a.txt\"", ""},
      {"text/plain", ""},
      {"attachment; filename*=UTF-8''a.txt; filename=b.txt", "b.txt"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(ExtractFileName(value), name);
}

// Each header value is examined once complete; the first non-empty name is kept.
TEST(MultipartFileCapture, KeepsTheFirstNonEmptyNameOfACompleteValue) {
  MultipartFileCapture capture;
  const auto header = [&capture](std::initializer_list<std::string> valuePieces) {
    capture.OnHeaderField();
    for (const std::string& piece : valuePieces) capture.OnHeaderValue(piece.data(), piece.size());
  };
  header({"form-data; name=\"field\""});
  header({"form-data; name=\"f\"; filename=\"\""});
  capture.OnHeadersComplete();
  EXPECT_EQ(capture.FileName(), "");
  header({"form-data; name=\"f\"; file", "name=%22a", ".txt%22"});
  EXPECT_EQ(capture.FileName(), "");  // not examined before the value is known to be complete
  header({"form-data; filename=\"b.txt\""});
  EXPECT_EQ(capture.FileName(), "a.txt");
  capture.OnHeadersComplete();
  EXPECT_EQ(capture.FileName(), "a.txt");
}

struct Range {
  bool captured;
  size_t offset;
  size_t length;
  bool operator==(const Range&) const = default;
};

Range ContentRange(const MultipartFileCapture& capture) {
  Range range{false, 0, 0};
  range.captured = capture.GetContentRange(range.offset, range.length);
  return range;
}

MultipartFileCapture NamedCapture() {
  MultipartFileCapture capture;
  const std::string named = "filename=a.txt";
  capture.OnHeaderValue(named.data(), named.size());
  capture.OnHeadersComplete();
  return capture;
}

// Content counts only under a name and up to the end of its part; an empty part does not end the capture.
TEST(MultipartFileCapture, KeepsTheContentOfTheFirstPartThatDeliversAny) {
  MultipartFileCapture capture;
  capture.OnPartData(0, 4);  // no name yet
  const std::string named = "filename=a.txt";
  capture.OnHeaderValue(named.data(), named.size());
  capture.OnHeadersComplete();
  capture.OnPartData(90, 0);
  capture.OnPartDataEnd();  // a named part with empty content
  capture.OnPartData(100, 7);
  capture.OnPartData(107, 3);
  capture.OnPartDataEnd();
  capture.OnPartData(150, 4);  // after the end: ignored
  EXPECT_EQ(ContentRange(capture), (Range{true, 100, 10}));

  capture.Clear();
  EXPECT_EQ(ContentRange(capture), (Range{false, 0, 0}));
  EXPECT_EQ(capture.FileName(), "");
}

// Replayed held-back bytes continue the stream after the piece before them,
// also when they are the part's first content (then an empty piece marks the place).
TEST(MultipartFileCapture, ReplayedBytesContinueTheStream) {
  MultipartFileCapture first = NamedCapture();
  first.OnPartData(40, 0);  // the part's content begins with a CR that the engine holds back
  first.OnPartData(std::nullopt, 3);
  first.OnPartData(43, 5);
  EXPECT_EQ(ContentRange(first), (Range{true, 40, 8}));

  MultipartFileCapture later = NamedCapture();
  later.OnPartData(40, 6);
  later.OnPartData(std::nullopt, 1);
  later.OnPartData(47, 2);
  EXPECT_EQ(ContentRange(later), (Range{true, 40, 9}));
}

}  // namespace
