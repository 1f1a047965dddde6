// Requests recorded once from real clients, and written in the shapes other
// browsers send (see data/README.md), parse to every file that was sent,
// whole and split into two buffers at every position.
// Runs under VORN_ACP 936: file names are GBK text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "parse/http_parser.h"

namespace {

std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file the recording carries: its name and either the file sent (in
// data/sent) or its content.
struct SentFile {
  std::string name;
  const char* sentFile;
  std::string content;
};

struct RecordedCase {
  const char* request;
  std::vector<SentFile> files;  // every file part, in body order
};

void PrintTo(const RecordedCase& c, std::ostream* os) { *os << c.request; }

const RecordedCase kRecordedCases[] = {
    {"curl_form_chinese_name.http", {{"\xB1\xA8\xB8\xE6.txt", "sent/report_zh.txt", ""}}},
    {"curl_form_chunked.http", {{"sample.bin", "sent/sample.bin", ""}}},
    {"python_urllib_form.http", {{"sample.bin", "sent/sample.bin", ""}}},
    {"chromium_form.http", {{"\xB1\xA8\xB8\xE6.bin", "sent/sample.bin", ""}}},
    // FormData with a decoy first, a field, a file without a name and a Blob.
    {"chromium_files_form.http",
     {{"notes.txt", nullptr, "approved decoy\n"},
      {"\xB1\xA8\xB8\xE6.bin", "sent/sample.bin", ""},
      {"", nullptr, "nameless\n"},
      {"blob", nullptr, "blob content\n"}}},
    // The email package quotes its boundary and sends the file in base64,
    // which servers store as it came (RFC 7578 does not use the encoding).
    {"python_email_form.http", {{"sample.bin", "sent/sample.bin.base64", ""}}},
    // Quotes in the name written as %22.
    {"firefox_form.http", {{"\"q\" sample.bin", "sent/sample.bin", ""}}},
    {"firefox_old_form.http", {{"\xB1\xA8\xB8\xE6.txt", "sent/report_zh.txt", ""}}},
    {"safari_form.http", {{"sample.bin", "sent/sample.bin", ""}, {"", nullptr, ""}}},
    {"ie_form.http", {{"C:\\Documents and Settings\\user\\Desktop\\sample.bin", "sent/sample.bin", ""}}},
};

using Captured = std::vector<std::pair<std::string, std::string>>;

Captured CapturedFiles(const CHttpParser& parser) {
  Captured files;
  for (const CapturedFile& file : parser.GetFiles()) {
    const char* start = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(file, start, length);
    files.emplace_back(file.name, start ? std::string(start, length) : std::string());
  }
  return files;
}

Captured Expected(const RecordedCase& c) {
  Captured files;
  for (const SentFile& file : c.files)
    files.emplace_back(file.name, file.sentFile != nullptr ? ReadDataFile(file.sentFile) : file.content);
  return files;
}

class RecordedRequestTest : public ::testing::TestWithParam<RecordedCase> {};

// The whole recording gives the sent file's name and bytes.
TEST_P(RecordedRequestTest, OneBuffer) {
  const std::string request = ReadDataFile(GetParam().request);
  CHttpParser parser;
  parser.Reset(0);
  EXPECT_EQ(parser.Parse(request.data(), request.size()), request.size());
  EXPECT_TRUE(parser.IsMultipart());
  EXPECT_FALSE(parser.IsMultipartDoubtful());
  EXPECT_EQ(CapturedFiles(parser), Expected(GetParam()));
}

// Wherever the body is cut into two buffers, the same file comes out.
TEST_P(RecordedRequestTest, TwoBuffersSplitAtEveryBodyPosition) {
  const std::string request = ReadDataFile(GetParam().request);
  const Captured sent = Expected(GetParam());
  const size_t bodyStart = request.find("\r\n\r\n") + 4;
  for (size_t cut = bodyStart; cut <= request.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Separate allocations, alive until the capture was read.
    const std::unique_ptr<char[]> first(new char[cut]);
    const std::unique_ptr<char[]> second(new char[request.size() - cut + 1]);
    request.copy(first.get(), cut);
    request.copy(second.get(), request.size() - cut, cut);
    CHttpParser parser;
    parser.Reset(0);
    parser.Parse(first.get(), cut);
    parser.Parse(second.get(), request.size() - cut);
    ASSERT_EQ(CapturedFiles(parser), sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, RecordedRequestTest, ::testing::ValuesIn(kRecordedCases),
                         [](const ::testing::TestParamInfo<RecordedCase>& info) {
                           const std::string file = info.param.request;
                           return file.substr(0, file.find('.'));
                         });

}  // namespace
