// Runs under VORN_ACP 936: decoded URLs are GBK text.

#include "parse/http_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include "tests/parse/chunked_body.h"
#include "tests/support/case_name.h"

namespace {

using Log = std::vector<std::string>;

std::string Bytes(const char* start, uint32_t length) { return start ? std::string(start, length) : std::string(); }

// What the accessors say, one line per non-empty item.
Log Describe(const CHttpParser& parser) {
  Log log;
  if (!parser.GetHost().empty()) log.push_back("host " + parser.GetHost());
  if (!parser.GetUrl().empty()) log.push_back("url " + parser.GetUrl());
  if (!parser.GetFullUrl().empty()) log.push_back("full " + parser.GetFullUrl());
  log.push_back("method " + std::to_string(parser.GetMethod()));
  for (const HttpHeader& header : parser.GetHeaders()) log.push_back("header " + header.name + "=" + header.value);
  const char* start = nullptr;
  uint32_t length = 0;
  parser.GetBody(start, length);
  if (length != 0) log.push_back("body " + Bytes(start, length));
  if (parser.IsMultipart()) log.push_back("multipart");
  if (parser.IsOctetStream()) log.push_back("octet-stream");
  parser.GetFileContent(start, length);
  if (!parser.GetFileName().empty() || length != 0)
    log.push_back("file " + parser.GetFileName() + "=" + Bytes(start, length));
  return log;
}

struct RequestCase {
  const char* name;
  std::string request;
  Log log;
  bool rejected = false;  // otherwise the whole request is consumed
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

const std::string kMultipartBody =
    "--b1\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"r.txt\"\r\n\r\n"
    "report\r\n"
    "--b1--\r\n";

const RequestCase kRequestCases[] = {
    {"Host then X-EXHDR-REQUEST-HOST",
     "POST /upload HTTP/1.1\r\nHost: a.example\r\nX-EXHDR-REQUEST-HOST: b.example\r\nContent-Length: 0\r\n\r\n",
     {"host b.example", "url /upload", "full b.example/upload", "method 3", "header Host=a.example",
      "header X-EXHDR-REQUEST-HOST=b.example"}},
    {"X-EXHDR-REQUEST-HOST then lowercase host",
     "GET /x HTTP/1.1\r\nhost: c.example\r\nX-EXHDR-REQUEST-HOST: b.example\r\n\r\n",
     {"host c.example", "url /x", "full c.example/x", "method 1", "header X-EXHDR-REQUEST-HOST=b.example",
      "header host=c.example"}},
    {"no host header",
     "GET /only/path?q=1 HTTP/1.1\r\nAccept: */*\r\n\r\n",
     {"url /only/path?q=1", "full /only/path?q=1", "method 1"}},
    {"percent-encoded UTF-8 target",
     "GET /files/%E4%BD%A0%E5%A5%BD.txt?n=%E4%BD%A0 HTTP/1.1\r\n\r\n",
     {"url /files/\xC4\xE3\xBA\xC3.txt?n=\xC4\xE3", "full /files/\xC4\xE3\xBA\xC3.txt?n=\xC4\xE3", "method 1"}},
    {"target that is not UTF-8 after decoding",
     "GET /caf%C3%A9 HTTP/1.1\r\n\r\n",
     {"url /caf\xC3\xA9", "full /caf\xC3\xA9", "method 1"}},
    {"duplicate headers keep the first value; names keep their case",
     "GET / HTTP/1.1\r\nDATA-MD5: first\r\nDATA-MD5: second\r\ndata-md5: third\r\n\r\n",
     {"url /", "full /", "method 1", "header DATA-MD5=first", "header data-md5=third"}},
    {"only the headers something reads are kept",
     "POST / HTTP/1.1\r\nAccept: */*\r\nMail-Upload-NAME: n\r\nX-Mail-Upload-name: x\r\nMail-Upload-size: 2\r\n"
     "Mail-Upload-cmc: c\r\nContent-Length: 0\r\n\r\n",
     {"url /", "full /", "method 3", "header Mail-Upload-NAME=n", "header Mail-Upload-cmc=c",
      "header Mail-Upload-size=2"}},
    {"two Content-Type headers are both analysed",
     "POST / HTTP/1.1\r\nContent-Type: application/octet-stream\r\ncontent-type: text/plain\r\n\r\n",
     {"url /", "full /", "method 3", "header Content-Type=application/octet-stream", "header content-type=text/plain",
      "octet-stream"}},
    {"PUT octet stream",
     "PUT /drive/a.bin HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\nhello",
     {"host h", "url /drive/a.bin", "full h/drive/a.bin", "method 4", "header Content-Type=application/octet-stream",
      "header Host=h", "body hello", "octet-stream"}},
    {"chunked octet stream keeps the whole body",
     "POST /up HTTP/1.1\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
         ChunkedBody({"first-", "second-", "third"}),
     {"url /up", "full /up", "method 3", "header Content-Type=application/octet-stream", "body first-second-third",
      "octet-stream"}},
    {"chunked multipart",
     "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b1\r\nTransfer-Encoding: chunked\r\n\r\n" +
         ChunkedBody({kMultipartBody.substr(0, 30), kMultipartBody.substr(30, 47), kMultipartBody.substr(77)}),
     {"url /up", "full /up", "method 3", "header Content-Type=multipart/form-data; boundary=b1",
      "body " + kMultipartBody, "multipart", "file r.txt=report"}},
    {"body shorter than announced",
     "POST /up HTTP/1.1\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\nabcd",
     {"url /up", "full /up", "method 3", "header Content-Type=application/octet-stream", "body abcd", "octet-stream"}},
    {"headers cut off: no header pass",
     "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\nAcc",
     {"url /up", "full /up", "method 3", "header Content-Type=application/octet-stream", "header Host=h"}},
    {"the last request of a buffer is described",
     "POST /a HTTP/1.1\r\nHost: a\r\nContent-Type: application/octet-stream\r\nContent-Length: 1\r\n\r\nA"
     "GET /b HTTP/1.1\r\nHost: b\r\n\r\n",
     {"host b", "url /b", "full b/b", "method 1", "header Host=b"}},
    {"garbage before the method", "\x16\x03\x01\x02POST / HTTP/1.1\r\nHost: h\r\n\r\n", {"method 0"}, true},
};

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

// Each request gives the expected accessors and is consumed whole unless rejected.
TEST_P(RequestTest, ParsesToTheExpectedPieces) {
  const RequestCase& c = GetParam();
  CHttpParser parser;
  parser.Reset(0);
  EXPECT_EQ(parser.Parse(c.request.data(), c.request.size()), c.rejected ? 0 : c.request.size());
  EXPECT_EQ(Describe(parser), c.log);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return CaseName(info.param.name); });

// A body in one run of the request buffer is a view into it, not a copy.
TEST(CHttpParser, OneBufferBodyAndFileAreViews) {
  const std::string request =
      "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
      std::to_string(kMultipartBody.size()) + "\r\n\r\n" + kMultipartBody;
  CHttpParser parser;
  parser.Reset(0);
  ASSERT_EQ(parser.Parse(request.data(), request.size()), request.size());
  const char* body = nullptr;
  uint32_t bodyLength = 0;
  parser.GetBody(body, bodyLength);
  EXPECT_EQ(body, request.data() + request.size() - kMultipartBody.size());
  EXPECT_EQ(bodyLength, kMultipartBody.size());
  const char* file = nullptr;
  uint32_t fileLength = 0;
  parser.GetFileContent(file, fileLength);
  EXPECT_EQ(file, request.data() + request.find("report"));
  EXPECT_EQ(fileLength, 6u);
}

// Reset empties what the previous request left, and a buffer that starts no request leaves it empty.
TEST(CHttpParser, ResetForgetsThePreviousRequest) {
  CHttpParser parser;
  const std::string upload =
      "PUT /f.bin HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
      std::to_string(kMultipartBody.size()) + "\r\n\r\n" + kMultipartBody;
  parser.Reset(0);
  parser.Parse(upload.data(), upload.size());
  EXPECT_EQ(parser.GetFileName(), "r.txt");
  parser.Reset(0);
  const std::string encrypted = "\x17\x03\x03 encrypted";
  EXPECT_EQ(parser.Parse(encrypted.data(), encrypted.size()), 0u);
  EXPECT_EQ(Describe(parser), Log{"method 0"});
}

// Repeated names and a name or value cut anywhere: two calls read as one
// (a target in pieces keeps its last piece, so the cuts start after it).
TEST(CHttpParser, HeadersSplitAnywhereReadAsWhole) {
  const std::string request =
      "POST /up HTTP/1.1\r\nhost: b\r\nHost: a\r\nHost: c\r\nContent-Type: application/octet-stream\r\n"
      "Mail-Upload-name: n.txt\r\nContent-Length: 2\r\n\r\nxy";
  CHttpParser whole;
  whole.Reset(0);
  whole.Parse(request.data(), request.size());
  const Log expected = Describe(whole);
  for (size_t split = request.find('\n') + 1; split < request.size(); ++split) {
    const std::string first = request.substr(0, split);
    const std::string second = request.substr(split);
    CHttpParser parser;
    parser.Reset(0);
    parser.Parse(first.data(), first.size());
    parser.Parse(second.data(), second.size());
    EXPECT_EQ(Describe(parser), expected) << "split at " << split;
  }
}

// A header name cut by the end of one call's buffer is whole in the next
// call, whatever the first buffer holds by then.
TEST(CHttpParser, HeaderNameCutBetweenCallsIsKeptWhole) {
  CHttpParser parser;
  parser.Reset(0);
  std::string first = "POST /up HTTP/1.1\r\nHost: h\r\nMail-Up";
  const std::string second = "load-name: a.txt\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(parser.Parse(first.data(), first.size()), first.size());
  first.assign(first.size(), 'X');
  ASSERT_EQ(parser.Parse(second.data(), second.size()), second.size());
  EXPECT_EQ(Describe(parser),
            (Log{"host h", "url /up", "full h/up", "method 3", "header Host=h", "header Mail-Upload-name=a.txt"}));
}

}  // namespace
