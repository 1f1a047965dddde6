// Raw uploads by method and media type, their names, and encoded bodies:
// gzip and deflate bodies are judged decoded, a body past the bound or cut
// short is one partial file, other codings are judged as sent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extract/raw_upload.h"
#include "extract/upload_extractor.h"
#include "tests/extract/webmail_request.h"
#include "tests/support/deflate.h"

namespace {

constexpr char kFile[] = "%PDF-1.7\n\x01\x02 binary bytes of a document\n";

struct RawCase {
  const char* title;
  const char* method;
  std::optional<std::string> contentType;  // none: no Content-Type field
  std::string body;
  bool raw;
};
void PrintTo(const RawCase& c, std::ostream* out) { *out << c.title; }

const RawCase kRawCases[] = {
    {"post without a type", "POST", std::nullopt, kFile, true},
    {"put without a type", "PUT", std::nullopt, kFile, true},
    {"patch without a type", "PATCH", std::nullopt, kFile, true},
    {"post with an empty type", "POST", "", kFile, true},
    {"empty body is nothing", "PUT", std::nullopt, "", false},
    {"get without a type is nothing", "GET", std::nullopt, kFile, false},
    {"octet stream", "POST", "application/octet-stream", kFile, true},
    {"octet stream in capitals with parameters", "POST", "Application/Octet-Stream; name=a.bin", kFile, true},
    {"octet stream on any method", "DELETE", "application/octet-stream", kFile, true},
    {"pdf", "POST", "application/pdf", kFile, true},
    {"pdf with blanks and parameters", "POST", " APPLICATION/PDF ; x=1", kFile, true},
    {"word", "POST", "application/msword", kFile, true},
    {"excel by the vnd.ms wildcard", "POST", "application/vnd.ms-excel", kFile, true},
    {"docx by the openxml wildcard", "PATCH", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     kFile, true},
    {"odt", "POST", "application/vnd.oasis.opendocument.text", kFile, true},
    {"png by image wildcard", "POST", "image/png", kFile, true},
    {"svg is an image though xml", "POST", "image/svg+xml", "<svg/>", true},
    {"video", "POST", "video/mp4", kFile, true},
    {"csv", "POST", "text/csv", "a,b\n1,2\n", true},
    {"zip", "POST", "application/zip", kFile, true},
    {"curl data-binary of a text file", "POST", "application/x-www-form-urlencoded", "secret plans\nline two\n", true},
    {"form label on bytes outside the form alphabet", "POST", "application/x-www-form-urlencoded", kFile, true},
    {"form label without any name=value", "POST", "application/x-www-form-urlencoded", "justsometoken", true},
    {"form label with only an empty name", "POST", "application/x-www-form-urlencoded", "=value", true},
    {"well-formed form", "POST", "application/x-www-form-urlencoded", "title=report&file=a%20b+c&flag", false},
    {"well-formed form with charset", "POST", "application/x-www-form-urlencoded; charset=UTF-8", "a=1", false},
    {"well-formed form put", "PUT", "application/x-www-form-urlencoded", "a=1&b=2", false},
    {"json post", "POST", "application/json", R"({"a":1})", false},
    {"json put", "PUT", "application/json; charset=utf-8", R"({"a":1})", false},
    {"json suffix put", "PUT", "application/vnd.api+json", R"({"a":1})", false},
    {"xml put", "PUT", "text/xml", "<a/>", false},
    {"xml suffix post", "POST", "application/atom+xml", "<a/>", false},
    {"script post", "POST", "application/javascript", "f()", false},
    {"script put", "PUT", "text/javascript", "f()", true},
    {"plain text post", "POST", "text/plain", "hello", false},
    {"plain text put", "PUT", "text/plain", "hello", true},
    {"unlisted type put", "PUT", "application/x-custom", kFile, true},
    {"unlisted type post", "POST", "application/x-custom", kFile, false},
    {"uncollected resumable piece patch", "PATCH", "application/offset+octet-stream", kFile, true},
    {"uncollected resumable piece post", "POST", "application/offset+octet-stream", kFile, true},
    {"multipart is its own branch", "PUT", "multipart/form-data; boundary=b", kFile, false},
};

class RawUploadTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawUploadTest, JudgesByMethodAndType) {
  const RawCase& c = GetParam();
  std::vector<Header> headers;
  if (c.contentType) headers.push_back({"Content-Type", *c.contentType});
  ParsedRequest parsed(BuildRequest(c.method, "files.example.com", "/store/doc.pdf", headers, c.body));
  EXPECT_EQ(IsRawUpload(*parsed.parser(), WebmailSettings().rawUploadTypes), c.raw);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RawUploadTest, testing::ValuesIn(kRawCases),
                         [](const testing::TestParamInfo<RawCase>& info) { return CaseName(info.param.title); });

// The patterns of the setting replace the default list.
TEST(RawUploadTest, TypesFollowTheSetting) {
  ParsedRequest pdf(BuildRequest("POST", "h", "/u", {{"Content-Type", "application/pdf"}}, kFile));
  EXPECT_FALSE(IsRawUpload(*pdf.parser(), {}));
  ParsedRequest custom(BuildRequest("POST", "h", "/u", {{"Content-Type", "Application/X-Custom"}}, kFile));
  EXPECT_TRUE(IsRawUpload(*custom.parser(), ReadMediaTypePatterns(" application/x-* ,,")));
  EXPECT_TRUE(IsRawUpload(*custom.parser(), ReadMediaTypePatterns("*")));
}

FileArray Extract(UploadExtractor& extractor, const std::string& request) {
  ParsedRequest parsed(request);
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  OwnContent(files);
  return files;
}

std::string Content(const UploadedFile& file) { return std::string(file.content.begin(), file.content.end()); }

struct NameCase {
  const char* title;
  const char* method;
  const char* target;
  const char* name;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.title; }

const NameCase kNameCases[] = {
    {"query filename", "POST", "/up/x.bin?filename=q.pdf", "q.pdf"},
    {"post path segment", "POST", "/up/report.pdf", "report.pdf"},
    {"patch path segment before the query", "PATCH", "/up/report.pdf?v=2", "report.pdf"},
    {"put path segment", "PUT", "/dav/report.pdf", "report.pdf"},
    {"directory", "POST", "/up/", "upload"},
    {"root", "PUT", "/", "upload"},
    {"only a query", "POST", "/?a=1", "upload"},
};

class RawUploadNameTest : public testing::TestWithParam<NameCase> {};

// A raw upload always gets a name, so it is always judged.
TEST_P(RawUploadNameTest, NeverGoesWithoutAName) {
  UploadExtractor extractor;
  const FileArray files = Extract(extractor, BuildRequest(GetParam().method, "h", GetParam().target, {}, kFile));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, GetParam().name);
  EXPECT_EQ(Content(files[0]), kFile);
  EXPECT_FALSE(files[0].partial);
}

INSTANTIATE_TEST_SUITE_P(Names, RawUploadNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return CaseName(info.param.title); });

// The server may store a raw upload under its path while the query names
// another file: the type rule hears every name.
TEST(RawUploadNameTest, QueryAndPathNamesBothReachTheTypeRule) {
  UploadExtractor extractor;
  const FileArray files = Extract(extractor, BuildRequest("PUT", "h", "/dav/secret.bin?filename=notes.txt", {}, kFile));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "notes.txt");
  EXPECT_EQ(files[0].otherNames, std::vector<std::string>{"secret.bin"});
}

std::string Secret() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "confidential figures row " + std::to_string(i) + "\n";
  return text;
}

std::string MultipartBody(const std::string& content) {
  return "--XbX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"figures.csv\"\r\n\r\n" + content +
         "\r\n--XbX--\r\n";
}

std::string EncodedRequest(const std::string& method, const std::string& contentType, const std::string& coding,
                           const std::string& body) {
  std::vector<Header> headers{{"Content-Encoding", coding}};
  if (!contentType.empty()) headers.push_back({"Content-Type", contentType});
  return BuildRequest(method, "files.example.com", "/up/figures.csv", headers, body);
}

// Encoded multipart and raw bodies give the decoded file, as the server reads it.
TEST(EncodedBodyTest, GzipAndDeflateAreDecodedBeforeExtraction) {
  const std::string secret = Secret();
  UploadExtractor extractor;
  struct Shape {
    const char* coding;
    Wrapper wrapper;
  };
  for (const Shape& shape : {Shape{"gzip", Wrapper::kGzip}, Shape{"x-gzip", Wrapper::kGzip},
                             Shape{"deflate", Wrapper::kZlib}, Shape{"deflate", Wrapper::kBareDeflate}}) {
    SCOPED_TRACE(shape.coding);
    const FileArray multipart =
        Extract(extractor, EncodedRequest("POST", "multipart/form-data; boundary=XbX", shape.coding,
                                          Compress(MultipartBody(secret), shape.wrapper)));
    ASSERT_EQ(multipart.size(), 1u);
    EXPECT_EQ(multipart[0].name, "figures.csv");
    EXPECT_EQ(Content(multipart[0]), secret);
    EXPECT_FALSE(multipart[0].partial);

    const FileArray raw = Extract(extractor, EncodedRequest("PUT", "", shape.coding, Compress(secret, shape.wrapper)));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(Content(raw[0]), secret);
    EXPECT_FALSE(raw[0].partial);
  }
}

// A well-formed form sent compressed stays a form.
TEST(EncodedBodyTest, DecodedFormIsNoUpload) {
  UploadExtractor extractor;
  EXPECT_TRUE(Extract(extractor, EncodedRequest("POST", "application/x-www-form-urlencoded", "gzip",
                                                Compress("a=1&b=2", Wrapper::kGzip)))
                  .empty());
}

// A body that inflates past the bound, one whose stream breaks off and one
// that is no gzip at all are each one partial file, whatever the type said.
TEST(EncodedBodyTest, BodiesDecodedOnlyInPartArePartialFiles) {
  UploadExtractor extractor;
  constexpr size_t kBound = size_t{64} << 10;
  WebmailSettings settings;
  settings.accumulationLimit = kBound;
  extractor.ApplySettings(settings);
  const std::string bomb = Compress(std::string(16 << 20, 'A'), Wrapper::kGzip, 9);
  const std::string secret = Compress(Secret(), Wrapper::kGzip);
  struct Shape {
    const char* title;
    std::string contentType;
    std::string body;
    size_t size;  // 0: any
  };
  for (const Shape& shape : {Shape{"bomb as json", "application/json", bomb, kBound},
                             Shape{"bomb as multipart", "multipart/form-data; boundary=XbX", bomb, kBound},
                             Shape{"truncated", "application/json", secret.substr(0, secret.size() / 2), 0},
                             Shape{"not gzip", "application/json", "{\"plain\":true}", 0}}) {
    SCOPED_TRACE(shape.title);
    const FileArray files = Extract(extractor, EncodedRequest("POST", shape.contentType, "gzip", shape.body));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].partial);
    EXPECT_EQ(files[0].name, "figures.csv");
    EXPECT_FALSE(files[0].content.empty());
    if (shape.size != 0) {
      EXPECT_EQ(files[0].content.size(), shape.size);
    }
  }
}

// Brotli, unknown and stacked codings, and any coding with decoding
// switched off, are judged on the body as sent, whatever the type.
TEST(EncodedBodyTest, OtherCodingsAreJudgedAsSent) {
  const std::string sent = Compress(MultipartBody(Secret()), Wrapper::kGzip);
  for (const char* coding : {"br", "zstd", "gzip, gzip"}) {
    SCOPED_TRACE(coding);
    UploadExtractor extractor;
    const FileArray files =
        Extract(extractor, EncodedRequest("POST", "multipart/form-data; boundary=XbX", coding, sent));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Content(files[0]), sent);
    EXPECT_FALSE(files[0].partial);
  }
  UploadExtractor extractor;
  WebmailSettings settings;
  settings.decodeContentEncoding = false;
  extractor.ApplySettings(settings);
  const FileArray files = Extract(extractor, EncodedRequest("POST", "application/json", "gzip", sent));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Content(files[0]), sent);
}

// Two Content-Encoding fields are both codings: an identity first hides nothing.
TEST(EncodedBodyTest, EveryContentEncodingFieldCounts) {
  UploadExtractor extractor;
  const std::string request =
      BuildRequest("PUT", "h", "/figures.csv", {{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}},
                   Compress(Secret(), Wrapper::kGzip));
  const FileArray files = Extract(extractor, request);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Content(files[0]), Secret());
}

}  // namespace
