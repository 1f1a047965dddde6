// The extraction dispatcher: the order of the sources, the upload name of
// raw and multipart uploads, and the records it adds.

#include "extract/upload_extractor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/extract/webmail_request.h"

namespace {

enum class Body { kOctetStream, kMultipart, kPlain };

constexpr char kBoundary[] = "XbOuNdArYx";

std::string MultipartBody(const std::string& partFileName, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         partFileName + "\"\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

std::string UploadRequest(const std::string& method, const std::string& target, Body kind,
                          const std::string& partFileName, const std::string& content,
                          const std::string& host = "upload.example.com") {
  switch (kind) {
    case Body::kOctetStream:
      return BuildRequest(method, host, target, {{"Content-Type", "application/octet-stream"}}, content);
    case Body::kMultipart:
      return BuildRequest(method, host, target,
                          {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}},
                          MultipartBody(partFileName, content));
    case Body::kPlain:
      break;
  }
  return BuildRequest(method, host, target, {{"Content-Type", "text/plain"}}, content);
}

// Checks the invariant of every list the extractor fills.
void ExpectNoEmptyRecord(const FileArray& files) {
  for (const UploadedFile& file : files) {
    EXPECT_FALSE(file.name.empty());
    EXPECT_FALSE(file.content.empty());
  }
}

// As the pipeline does, with a decision that allows every file. Records view
// the request they came from, which goes with `parsed`: the ones returned
// hold copies.
FileArray Extract(UploadExtractor& extractor, const std::string& request) {
  ParsedRequest parsed(request);
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  ExpectNoEmptyRecord(files);
  if (!files.empty()) extractor.RecordVerdict(kVerdictAllowed);
  OwnContent(files);
  return files;
}

std::string Content(const UploadedFile& file) { return std::string(file.content.begin(), file.content.end()); }

struct NameCase {
  const char* title;
  const char* method;
  const char* target;
  Body kind;
  const char* partFileName;
  const char* expectedName;  // empty: no file
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.title; }

const NameCase kNameCases[] = {
    {"part name wins over the url", "POST", "/up?filename=url.txt", Body::kMultipart, "part.txt", "part.txt"},
    {"blob part takes path", "POST", "/up?path=p.txt", Body::kMultipart, "blob", "p.txt"},
    {"blob part filename before path", "POST", "/up?filename=f.txt&path=p.txt", Body::kMultipart, "blob", "f.txt"},
    {"blob part path before filename", "POST", "/up?path=p.txt&filename=f.txt", Body::kMultipart, "blob", "p.txt"},
    {"blob part without keys takes the path segment", "POST", "/up?x=1&y=2", Body::kMultipart, "blob", "up"},
    {"blob part without query takes the path segment", "POST", "/up/blob.txt", Body::kMultipart, "blob", "blob.txt"},
    {"blob part without any name is an upload", "POST", "/", Body::kMultipart, "blob", "upload"},
    {"nameless part is an upload", "POST", "/", Body::kMultipart, "", "upload"},
    {"blob part put path", "PUT", "/up/put.txt", Body::kMultipart, "blob", "put.txt"},
    {"raw path is only for blob parts", "POST", "/up?path=p.txt&filename=f.txt", Body::kOctetStream, "", "f.txt"},
    {"raw path key is no name: the path segment is", "POST", "/up?path=p.txt", Body::kOctetStream, "", "up"},
    {"query key in capitals", "POST", "/up?FileName=Upper.TXT", Body::kOctetStream, "", "Upper.TXT"},
    {"empty pieces and pieces without equals are skipped", "POST", "/up?&&flag&filename=f.txt", Body::kOctetStream, "",
     "f.txt"},
    {"value is normalised", "POST", "/up?filename=%22q%20r.txt%22", Body::kOctetStream, "", "q r.txt"},
    {"post without query takes the last path segment", "POST", "/dir/name.bin", Body::kOctetStream, "", "name.bin"},
    {"put takes the last path segment", "PUT", "/dir/sub/name.bin", Body::kOctetStream, "", "name.bin"},
    {"put to a directory is named upload", "PUT", "/dir/", Body::kOctetStream, "", "upload"},
    {"put takes the segment before the query", "PUT", "/dir/name.bin?x=1", Body::kOctetStream, "", "name.bin"},
    {"put ignores slashes in the query", "PUT", "/dir/name.bin?next=/a/b.txt", Body::kOctetStream, "", "name.bin"},
    {"put query filename wins", "PUT", "/dir/name.bin?filename=q.bin", Body::kOctetStream, "", "q.bin"},
    {"put segment is normalised", "PUT", "/dir/%22n%20m.bin%22", Body::kOctetStream, "", "n m.bin"},
    {"put of plain text is raw", "PUT", "/dir/name.bin?filename=f.txt", Body::kPlain, "", "f.txt"},
    {"post of plain text is neither raw nor multipart", "POST", "/dir/name.bin?filename=f.txt", Body::kPlain, "", ""},
};

class UploadNameTest : public testing::TestWithParam<NameCase> {};

// Each way of naming a raw or multipart upload gives its name, or no file at all.
TEST_P(UploadNameTest, ResolvesTheUploadName) {
  const NameCase& param = GetParam();
  UploadExtractor extractor;
  const FileArray files =
      Extract(extractor, UploadRequest(param.method, param.target, param.kind, param.partFileName, "payload"));
  if (*param.expectedName == '\0') {
    EXPECT_TRUE(files.empty());
    return;
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, param.expectedName);
  EXPECT_EQ(Content(files[0]), "payload");
}

INSTANTIATE_TEST_SUITE_P(Names, UploadNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return CaseName(info.param.title); });

std::string Mail163Chunk(const std::string& target, const std::string& size, const std::string& body) {
  return BuildRequest("POST", "mail.163.com", target,
                      {{"Content-Type", "application/octet-stream"},
                       {"Mail-Upload-name", "mail.txt"},
                       {"Mail-Upload-size", size},
                       {"Mail-Upload-cmc", "tag"}},
                      body);
}

// A request the 163 Mail analyser takes yields nothing from the raw body,
// though it names a file in its URL: its first chunk the file's first bytes,
// its last the whole file.
TEST(UploadExtractorTest, Mail163ComesBeforeTheRawBody) {
  UploadExtractor extractor;
  const FileArray head = Extract(extractor, Mail163Chunk("/up?filename=raw.txt", "6", "abc"));
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].name, "mail.txt");
  EXPECT_EQ(Content(head[0]), "abc");
  EXPECT_EQ(head[0].announcedSize, 6u);
  const FileArray files = Extract(extractor, Mail163Chunk("/up?filename=raw.txt", "6", "def"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "mail.txt");
  EXPECT_EQ(Content(files[0]), "abcdef");
}

// A request the QQ Mail analyser takes yields nothing from the raw body either.
TEST(UploadExtractorTest, QQMailComesBeforeTheRawBody) {
  UploadExtractor extractor;
  EXPECT_TRUE(
      Extract(extractor, BuildRequest("GET", "mail.qq.com", "/cgi-bin/ftnCreatefile?path=qq.txt&md5=M&size=6", {}, ""))
          .empty());
  const auto chunk = [](const std::string& data) {
    return BuildRequest("PUT", "sz.mail.ftn.qq.com", "/ftn_handler/raw.txt?filename=raw.txt",
                        {{"Content-Type", "application/octet-stream"}, {"DATA-MD5", "M"}},
                        std::string(kQQChunkHeaderAfterUrl, 'H') + data);
  };
  const FileArray head = Extract(extractor, chunk("abc"));
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].name, "qq.txt");
  EXPECT_EQ(head[0].announcedSize, 6u);
  const FileArray files = Extract(extractor, chunk("def"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "qq.txt");
  EXPECT_EQ(Content(files[0]), "abcdef");
}

// An announced name that normalises to nothing still names a file, so the
// collected bytes are judged.
TEST(UploadExtractorTest, NamelessWebmailUploadIsNamedAndJudged) {
  UploadExtractor extractor;
  EXPECT_TRUE(
      Extract(extractor, BuildRequest("GET", "mail.qq.com", "/cgi-bin/ftnCreatefile?path=%5C&md5=M&size=6", {}, ""))
          .empty());
  const FileArray head =
      Extract(extractor, BuildRequest("PUT", "sz.mail.ftn.qq.com", "/ftn_handler/",
                                      {{"Content-Type", "application/octet-stream"}, {"DATA-MD5", "M"}},
                                      std::string(kQQChunkHeaderAfterUrl, 'H') + "abc"));
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].name, "upload");
  EXPECT_EQ(Content(head[0]), "abc");
}

// A request the analysers refuse still yields its raw body: a QQ Mail chunk
// while nothing is announced is an ordinary raw upload.
TEST(UploadExtractorTest, RefusedWebmailRequestFallsThroughToTheRawBody) {
  UploadExtractor extractor;
  const FileArray files =
      Extract(extractor, BuildRequest("POST", "sz.mail.ftn.qq.com", "/ftn_handler/?filename=r.bin",
                                      {{"Content-Type", "application/octet-stream"}, {"DATA-MD5", "M"}}, "raw"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "r.bin");
}

std::string FilePart(const std::string& disposition, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content +
         "\r\n";
}
std::string Closed(const std::string& parts) { return parts + "--" + kBoundary + "--\r\n"; }

using NamedContents = std::vector<std::pair<std::string, std::string>>;

struct MultiFileCase {
  const char* title;
  std::string target;
  std::string contentType;
  std::string body;
  NamedContents files;  // name, content; the whole body when empty in the content
};

void PrintTo(const MultiFileCase& c, std::ostream* out) { *out << c.title; }

const std::string kFormType = std::string("multipart/form-data; boundary=") + kBoundary;

const MultiFileCase kMultiFileCases[] = {
    {"decoy first, secret second",
     "/up",
     kFormType,
     Closed(FilePart("name=\"a\"; filename=\"approved.txt\"", "decoy") +
            FilePart("name=\"b\"; filename=\"secret.bin\"", "secret")),
     {{"approved.txt", "decoy"}, {"secret.bin", "secret"}}},
    {"no name carried over from an earlier part",
     "/up",
     kFormType,
     Closed(FilePart("filename=\"plain.txt\"; name=\"upload\"", "one") + FilePart("name=\"n\"; filename=\"\"", "two")),
     {{"plain.txt", "one"}, {"up", "two"}}},
    {"three files with an empty-name and a blob part",
     "/files/",
     kFormType,
     Closed(FilePart("name=\"a\"; filename=\"a.txt\"", "1") + FilePart("name=\"b\"; filename=\"\"", "2") +
            FilePart("name=\"c\"; filename=\"blob\"", "3")),
     {{"a.txt", "1"}, {"upload", "2"}, {"upload", "3"}}},
    {"fields and empty file inputs add nothing",
     "/up",
     kFormType,
     Closed(FilePart("name=\"title\"", "t") + FilePart("name=\"f\"; filename=\"\"", "") +
            FilePart("name=\"g\"; filename=\"g.txt\"", "g")),
     {{"g.txt", "g"}}},
    {"a body read two ways is judged whole too",
     "/up",
     kFormType + "; boundary=other",
     Closed(FilePart("name=\"a\"; filename=\"a.txt\"", "1")),
     {{"a.txt", "1"}, {"up", ""}}},
    {"a multipart body without a part is judged whole", "/up", kFormType, "no parts at all", {{"up", ""}}},
};

class MultiFileTest : public testing::TestWithParam<MultiFileCase> {};

// Every file part is a record, in body order, each under its own name, its
// content a view of the request body.
TEST_P(MultiFileTest, AddsEveryFilePart) {
  const MultiFileCase& c = GetParam();
  UploadExtractor extractor;
  const std::string request =
      BuildRequest("POST", "upload.example.com", c.target, {{"Content-Type", c.contentType}}, c.body);
  ParsedRequest parsed(request);
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  NamedContents found;
  for (const UploadedFile& file : files) {
    const std::string content = Content(file);
    found.emplace_back(file.name, content == c.body ? std::string() : content);
    EXPECT_EQ(file.storage, nullptr) << "a view, not a copy";
  }
  EXPECT_EQ(found, c.files);
  ExpectNoEmptyRecord(files);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MultiFileTest, testing::ValuesIn(kMultiFileCases),
                         [](const testing::TestParamInfo<MultiFileCase>& info) { return CaseName(info.param.title); });

// With both Content-Type flags set, the raw body is taken, not the multipart
// part (whose captured name still comes first as the name).
TEST(UploadExtractorTest, RawBodyComesBeforeTheMultipartPart) {
  UploadExtractor extractor;
  const std::string body = MultipartBody("part.txt", "inner");
  const FileArray files =
      Extract(extractor, BuildRequest("POST", "upload.example.com", "/up?filename=raw.bin",
                                      {{"Content-Type", "application/octet-stream"},
                                       {"content-type", std::string("multipart/form-data; boundary=") + kBoundary}},
                                      body));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "part.txt");
  EXPECT_EQ(Content(files[0]), body);
}

// Records are never empty: a raw body of one byte is a file, an empty body,
// an empty part and a 163 Mail chunk without content are not.
TEST(UploadExtractorTest, AddsOnlyRecordsWithNameAndContent) {
  UploadExtractor extractor;
  FileArray files = Extract(extractor, UploadRequest("PUT", "/one.bin", Body::kOctetStream, "", "1"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Content(files[0]), "1");
  EXPECT_TRUE(Extract(extractor, UploadRequest("PUT", "/empty.bin", Body::kOctetStream, "", "")).empty());
  EXPECT_TRUE(Extract(extractor, UploadRequest("POST", "/up", Body::kMultipart, "part.txt", "")).empty());
  EXPECT_TRUE(Extract(extractor, Mail163Chunk("/up", "", "")).empty());
}

// A null parser leaves the list as it was.
TEST(UploadExtractorTest, NullParserAddsNothing) {
  UploadExtractor extractor;
  FileArray files(1);
  extractor.ExtractFiles(nullptr, files);
  EXPECT_EQ(files.size(), 1u);
}

// Host patterns come from the settings: a moved service is followed, and an
// empty pattern matches no host.
TEST(UploadExtractorTest, HostPatternsFollowTheSettings) {
  UploadExtractor extractor;
  WebmailSettings settings;
  settings.mail163Host = "webmail.example.cn";
  settings.qqMailHosts = {"", "", "", ""};
  extractor.ApplySettings(settings);
  // Not taken, this complete chunk is a raw upload named after its path.
  const FileArray raw163 = Extract(extractor, Mail163Chunk("/up", "3", "abc"));
  ASSERT_EQ(raw163.size(), 1u);
  EXPECT_EQ(raw163[0].name, "up");
  const std::string moved = BuildRequest(
      "POST", "webmail.example.cn", "/up",
      {{"Content-Type", "application/octet-stream"}, {"Mail-Upload-name", "moved.txt"}, {"Mail-Upload-size", "3"}},
      "abc");
  const FileArray files = Extract(extractor, moved);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "moved.txt");
  Extract(extractor, BuildRequest("GET", "mail.qq.com", "/cgi-bin/ftnCreatefile?path=q.txt&md5=M&size=3", {}, ""));
  // Had the announcement been taken, this chunk would complete "q.txt".
  const FileArray raw =
      Extract(extractor, BuildRequest("POST", "sz.mail.ftn.qq.com", "/ftn_handler/?filename=r.bin",
                                      {{"Content-Type", "application/octet-stream"}, {"DATA-MD5", "M"}},
                                      std::string(kQQChunkHeaderAfterUrl, 'H') + "abc"));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].name, "r.bin");
}

}  // namespace
