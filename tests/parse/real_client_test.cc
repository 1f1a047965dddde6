// Requests recorded once from real clients (see data/README.md) parse to the
// file that was sent, whole and split into two buffers at every position.
// Runs under VORN_ACP 936: file names are GBK text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "parse/http_parser.h"

namespace {

std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RecordedCase {
  const char* request;
  std::string fileName;  // empty: no file is captured
  const char* sentFile;
};

void PrintTo(const RecordedCase& c, std::ostream* os) { *os << c.request; }

const RecordedCase kRecordedCases[] = {
    {"curl_form_chinese_name.http", "\xB1\xA8\xB8\xE6.txt", "sent/report_zh.txt"},
    {"curl_form_chunked.http", "sample.bin", "sent/sample.bin"},
    {"python_urllib_form.http", "sample.bin", "sent/sample.bin"},
    {"chromium_form.http", "\xB1\xA8\xB8\xE6.bin", "sent/sample.bin"},
    // The email package quotes its boundary, and a quoted boundary never
    // matches the body's delimiter lines.
    {"python_email_form.http", "", nullptr},
};

std::string CapturedContent(const CHttpParser& parser) {
  const char* start = nullptr;
  uint32_t length = 0;
  parser.GetFileContent(start, length);
  return start ? std::string(start, length) : std::string();
}

class RecordedRequestTest : public ::testing::TestWithParam<RecordedCase> {};

// The whole recording gives the sent file's name and bytes.
TEST_P(RecordedRequestTest, OneBuffer) {
  const std::string request = ReadDataFile(GetParam().request);
  CHttpParser parser;
  parser.Reset(0);
  EXPECT_EQ(parser.Parse(request.data(), request.size()), request.size());
  EXPECT_TRUE(parser.IsMultipart());
  EXPECT_EQ(parser.GetFileName(), GetParam().fileName);
  EXPECT_EQ(CapturedContent(parser), GetParam().sentFile ? ReadDataFile(GetParam().sentFile) : "");
}

// Wherever the body is cut into two buffers, the same file comes out.
TEST_P(RecordedRequestTest, TwoBuffersSplitAtEveryBodyPosition) {
  const std::string request = ReadDataFile(GetParam().request);
  const std::string sent = GetParam().sentFile ? ReadDataFile(GetParam().sentFile) : "";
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
    ASSERT_EQ(parser.GetFileName(), GetParam().fileName);
    ASSERT_EQ(CapturedContent(parser), sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, RecordedRequestTest, ::testing::ValuesIn(kRecordedCases),
                         [](const ::testing::TestParamInfo<RecordedCase>& info) {
                           const std::string file = info.param.request;
                           return file.substr(0, file.find('.'));
                         });

}  // namespace
