// Files that travel unlabelled: each request shape a client sends a file in
// without naming it a file yields that file, decoded and named as the
// server stores it; ordinary text requests (forms, JSON API calls, GraphQL,
// search) yield none, so they never reach the fingerprint check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/upload_extractor.h"
#include "tests/extract/carrier_test_support.h"
#include "tests/extract/webmail_request.h"

namespace {

using carrier_test::Base64;
using carrier_test::Pdf;
using carrier_test::PercentEncode;
using carrier_test::RandomBytes;

constexpr char kBoundary[] = "----formBoundary7MA4YWxkTrZu0gW";

struct Expected {
  std::string name;
  std::string content;
  std::string trueType;  // empty for a labelled file: the decision classifies it when it needs to
};

struct ShapeCase {
  const char* title;
  std::string request;
  std::vector<Expected> files;
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.title; }

std::string Post(const std::string& contentType, const std::string& body, const std::string& target = "/api") {
  return BuildRequest("POST", "app.example.test", target, {{"Content-Type", contentType}}, body);
}

std::string FieldPart(const std::string& headers, const std::string& content) {
  return std::string("--") + kBoundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

std::string Multipart(const std::string& parts) {
  return Post(std::string("multipart/form-data; boundary=") + kBoundary, parts + "--" + kBoundary + "--\r\n");
}

// The files the extractor finds in the request, holding their own bytes.
FileArray FilesOf(const std::string& request, const WebmailSettings& settings = WebmailSettings()) {
  ParsedRequest parsed(request);
  UploadExtractor extractor;
  extractor.ApplySettings(settings);
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  OwnContent(files);
  return files;
}

// Line breaks inside a JSON string are written as escapes.
std::string JsonEscapedLines(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 4))
    text.replace(at, 2, "\\r\\n");
  return text;
}

std::vector<ShapeCase> FileShapes() {
  const std::string pdf = Pdf();
  const std::string random = RandomBytes(4096);
  const std::string pdf64 = Base64(pdf);
  return {
      {"PDF labelled text/plain", Post("text/plain", pdf), {{"api", pdf, "application/pdf"}}},
      {"PDF labelled JSON", Post("application/json", pdf), {{"api", pdf, "application/pdf"}}},
      {"PDF labelled XML", Post("application/xml", pdf), {{"api", pdf, "application/pdf"}}},
      {"random bytes labelled text/plain, named by the URL's last segment",
       Post("text/plain", random, "/files/"),
       {{"upload", random, "application/octet-stream"}}},
      {"PDF as a percent-encoded form value",
       Post("application/x-www-form-urlencoded", "file=" + PercentEncode(pdf)),
       {{"file.pdf", pdf, "application/pdf"}}},
      {"random bytes as a percent-encoded form value",
       Post("application/x-www-form-urlencoded", "q=x&blob=" + PercentEncode(random)),
       {{"blob", random, "application/octet-stream"}}},
      {"PDF as a multipart field without a file name",
       Multipart(FieldPart("Content-Disposition: form-data; name=\"content\"", pdf)),
       {{"content.pdf", pdf, "application/pdf"}}},
      {"JSON base64 named by its sibling",
       Post("application/json", R"({"name":"report.pdf","content":")" + pdf64 + "\"}"),
       {{"report.pdf", pdf, "application/pdf"}}},
      {"JSON base64 before its sibling, fileName before name",
       Post("application/json", R"({"content":")" + pdf64 + R"(","name":"n.pdf","fileName":"f.pdf"})"),
       {{"f.pdf", pdf, "application/pdf"}}},
      {"JSON base64 without a sibling takes its member name",
       Post("application/json", R"({"meta":{"v":1},"attachment":")" + pdf64 + "\"}"),
       {{"attachment.pdf", pdf, "application/pdf"}}},
      {"JSON base64 in an object after one with a sibling, and a number as its name",
       Post("application/json", R"([{"name":"old.pdf"},{"name":7,"attachment":")" + pdf64 + "\"}]"),
       {{"attachment.pdf", pdf, "application/pdf"}}},
      {"JSON base64 among numbers of every form",
       Post("application/json", R"({"n":[0,-1,2.5e3,1E-400,123456789012345678901234],"doc":")" + pdf64 + "\"}"),
       {{"doc.pdf", pdf, "application/pdf"}}},
      {"JSON URL-safe base64 without padding, with escaped line breaks",
       Post("application/json", R"({"doc":")" + JsonEscapedLines(Base64(pdf, true, 76)) + "\"}"),
       {{"doc.pdf", pdf, "application/pdf"}}},
      {"JSON data: URL, as FileReader.readAsDataURL gives it",
       Post("application/json", R"({"title":"t.pdf","file":"data:application/pdf;base64,)" + pdf64 + "\"}"),
       {{"t.pdf", pdf, "application/pdf"}}},
      {"JSON array of base64 files",
       Post("application/json", R"({"files":[")" + pdf64 + R"(",")" + Base64(random) + "\"]}"),
       {{"files.pdf", pdf, "application/pdf"}, {"files", random, "application/octet-stream"}}},
      {"JSON sent as text/plain still read as JSON",
       Post("text/plain;charset=UTF-8", R"({"content":")" + pdf64 + "\"}"),
       {{"content.pdf", pdf, "application/pdf"}}},
      {"form field of base64 with its sibling",
       Post("application/x-www-form-urlencoded", "filename=r.pdf&data=" + PercentEncode(pdf64)),
       {{"r.pdf", pdf, "application/pdf"}}},
      {"multipart field of base64",
       Multipart(FieldPart("Content-Disposition: form-data; name=\"title\"", "x.pdf") +
                 FieldPart("Content-Disposition: form-data; name=\"payload\"", Base64(pdf, false, 76))),
       {{"x.pdf", pdf, "application/pdf"}}},
      {"file part in base64 transfer encoding is judged decoded",
       Multipart(FieldPart("Content-Disposition: form-data; name=\"f\"; filename=\"a.pdf\"\r\n"
                           "Content-Transfer-Encoding: base64",
                           Base64(pdf, false, 76))),
       {{"a.pdf", pdf, ""}}},
      {"file part in quoted-printable transfer encoding is judged decoded",
       Multipart(FieldPart("Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                           "Content-Transfer-Encoding: quoted-printable",
                           "caf=C3=A9 =\r\nau lait")),
       {{"a.txt", "caf\xC3\xA9 au lait", ""}}},
  };
}

class FileShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(FileShapeTest, YieldsTheFileAsTheServerStoresIt) {
  const ShapeCase& c = GetParam();
  const FileArray files = FilesOf(c.request);
  ASSERT_EQ(files.size(), c.files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, c.files[i].name);
    EXPECT_TRUE(std::string(files[i].content.begin(), files[i].content.end()) == c.files[i].content)
        << files[i].content.size() << " bytes instead of " << c.files[i].content.size();
    EXPECT_EQ(files[i].trueType.mimeType, c.files[i].trueType);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FileShapeTest, testing::ValuesIn(FileShapes()),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return CaseName(info.param.title); });

// Ordinary text requests: none of them yields a file.
std::vector<std::string> TextCorpus() {
  std::string longJson = R"({"items":[)";
  for (int i = 0; i < 20000; ++i)
    longJson += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"label":"item number )" +
                std::to_string(i) + R"( \u00e9t\u00e9","tags":["a","b"],"ok":true})";
  longJson += "]}";
  return {
      Post("application/x-www-form-urlencoded", "user=alice&password=s3cr%C3%A9t&remember=on"),
      Post("application/x-www-form-urlencoded", "comment=" + PercentEncode(std::string(3000, 'x') + " la la")),
      Post("application/json", R"({"query":"query { viewer { login } }","variables":{}})", "/graphql"),
      Post("application/json", longJson),
      Post("application/json; charset=utf-8", R"({"q":"caf\u00e9 near me","page":2,"filters":[]})", "/search"),
      Post("text/plain", "just a note, written by hand\n"),
      Post("application/xml", "<?xml version=\"1.0\"?><order><id>7</id></order>"),
      Post("text/html", "<html><body><p>hello</p></body></html>"),
      Post("application/json", "{\"description\":\"" + std::string(5000, 'a') + "\"}"),
      Multipart(FieldPart("Content-Disposition: form-data; name=\"title\"", "Holiday plans") +
                FieldPart("Content-Disposition: form-data; name=\"body\"", std::string(4000, 'w'))),
      BuildRequest("GET", "app.example.test", "/search?q=report.pdf", {}, ""),
      // GraphQL's multipart request: its operations field is JSON text
      Multipart(FieldPart("Content-Disposition: form-data; name=\"operations\"",
                          R"({"query":"mutation { note(text: \")" + std::string(2000, 'n') + R"(\") { id } }"})")),
      Post("application/x-www-form-urlencoded",
           "snippet=" + PercentEncode("#include <stdio.h>\nint main(void) {\n" + std::string(1500, ' ') +
                                      "printf(\"hi\");\n  return 0;\n}\n")),
      Post("application/x-www-form-urlencoded",
           "body=" + PercentEncode("<html><body><p>" + std::string(2000, 'p') + "</p></body></html>")),
  };
}

TEST(TextCorpusTest, TextStaysText) {
  for (const std::string& request : TextCorpus()) EXPECT_TRUE(FilesOf(request).empty()) << request.substr(0, 200);
}

// With SniffBodies=0 only labelled files are looked for.
TEST(SniffSettingTest, OffLeavesUnlabelledBodiesAlone) {
  WebmailSettings settings;
  settings.sniffBodies = false;
  EXPECT_TRUE(FilesOf(Post("text/plain", Pdf()), settings).empty());
}

}  // namespace

// Bodies that server readers split where the module's own reading does not,
// or whose boundary only the first line gives: each part with a file is
// found, and the body is judged whole as well.
struct ReaderCase {
  const char* title;
  std::string contentType;
  std::string body;
  std::vector<std::string> names;  // of the files, the whole body's last
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.title; }

std::vector<ReaderCase> ReaderCases() {
  const std::string parts = FieldPart("Content-Disposition: form-data; name=\"f\"; filename=\"s.bin\"", "secret") +
                            "--" + kBoundary + "--\r\n";
  return {
      {"misspelt boundary parameter",
       "multipart/form-data; bondary=" + std::string(kBoundary),
       parts,
       {"s.bin", "api"}},
      {"no boundary parameter", "multipart/form-data", parts, {"s.bin", "api"}},
      {"mangled media type", "mltipart/form-data; boundary=" + std::string(kBoundary), parts, {"s.bin", "api"}},
      {"text/plain with a boundary", "text/plain; boundary=" + std::string(kBoundary), parts, {"s.bin", "api"}},
      {"delimiter not after a line break",
       "multipart/form-data; boundary=" + std::string(kBoundary),
       FieldPart("Content-Disposition: form-data; name=\"t\"", "x--" + std::string(kBoundary) +
                                                                   "\r\nContent-Disposition: form-data; name=\"g\"; "
                                                                   "filename=\"h.bin\"\r\n\r\nhidden") +
           "--" + kBoundary + "--\r\n",
       {"api"}},
  };
}

class ReaderViewTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderViewTest, FindsThePartsAndJudgesTheBodyWhole) {
  const ReaderCase& c = GetParam();
  const FileArray files = FilesOf(Post(c.contentType, c.body));
  std::vector<std::string> names;
  for (const UploadedFile& file : files) names.push_back(file.name);
  EXPECT_EQ(names, c.names);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back().content.size(), c.body.size()) << "the whole body is judged";
}

INSTANTIATE_TEST_SUITE_P(Bodies, ReaderViewTest, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return CaseName(info.param.title); });

// A text that begins like a delimiter line but has no part headers, or is
// only hyphens (a Markdown rule), stays text.
TEST(ReaderViewTest, TextWithRulesStaysText) {
  for (const std::string& body :
       {std::string("---\r\ntitle: x\r\n---\r\nbody\r\n"), std::string("--note\r\nnot a header\r\n--note\r\n")}) {
    EXPECT_TRUE(FilesOf(Post("text/plain", body)).empty()) << body;
  }
}

// Bad input through the extractor: a body the scan cannot finish within its
// bounds is judged whole; malformed carriers are judged as the text they are.
struct BadInputCase {
  const char* title;
  std::string request;
  size_t files;
};
void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.title; }

std::vector<BadInputCase> BadInputs() {
  const std::string pdf64 = Base64(Pdf());
  return {
      {"JSON nested 10,000 deep is judged whole",
       Post("application/json", std::string(10000, '[') + std::string(10000, ']')), 1},
      {"JSON of truncated base64 is text", Post("application/json", "{\"a\":\"" + pdf64.substr(1) + "\"}"), 0},
      {"JSON of base64 with a stray byte is text", Post("application/json", "{\"a\":\"" + pdf64 + "*\"}"), 0},
      {"data: URL without a comma is judged as it is",
       Post("application/json", "{\"a\":\"data:application/pdf;base64" + pdf64 + "\"}"), 1},
      {"JSON cut short is judged by its bytes", Post("application/json", "{\"a\":\"" + pdf64.substr(0, 2000)), 0},
      {"JSON cut short in a binary string is a file", Post("application/json", "{\"a\":\"" + Pdf()), 1},
      {"JSON carrier before trailing bytes, which a reader of the first value stores",
       Post("application/json", "{\"a\":\"" + pdf64 + "\"}\nmore"), 1},
      {"form of truncated base64 is text",
       Post("application/x-www-form-urlencoded", "a=" + PercentEncode(pdf64.substr(1))), 0},
  };
}

class BadInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, IsJudgedNeverPassedUnread) {
  const BadInputCase& c = GetParam();
  EXPECT_EQ(FilesOf(c.request).size(), c.files);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BadInputTest, testing::ValuesIn(BadInputs()),
                         [](const testing::TestParamInfo<BadInputCase>& info) { return CaseName(info.param.title); });
