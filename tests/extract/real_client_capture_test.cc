// Uploads recorded from unmodified clients (see data/README.md) give the
// file that was sent, under the name the server would store, whether the
// request comes in one buffer or split into two at any position of its body.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "extract/upload_extractor.h"
#include "parse/http_parser.h"
#include "tests/extract/webmail_request.h"
#include "tests/support/case_name.h"

namespace {

std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CaptureCase {
  const char* shape;
  const char* name;
};
void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.shape; }

const CaptureCase kCaptures[] = {
    {"curl-T", "report.pdf"},
    {"curl-data-binary", "report.pdf"},
    {"curl-F", "upload.pdf"},
    {"curl-gzip-body", "report.pdf"},
    {"wget-post-file", "report.pdf"},
    {"python-urllib", "report.pdf"},
    {"requests-post-file-object", "report.pdf"},
    {"requests-put", "report.pdf"},
    {"requests-files", "report.pdf"},
    {"node-fetch-put", "report.pdf"},
    {"node-fetch-post", "report.pdf"},
    {"node-fetch-form", "report.pdf"},
    {"chromium-fetch-put", "report.pdf"},
    {"chromium-fetch-post-blob", "report.pdf"},
    {"chromium-fetch-post-form", "report.pdf"},
};

class RealClientCaptureTest : public testing::TestWithParam<CaptureCase> {
 protected:
  // The request parsed in two separate allocations, cut at `cut`, both alive
  // while the files are extracted.
  FileArray ExtractSplit(const std::string& request, size_t cut) {
    const std::unique_ptr<char[]> first(new char[cut]);
    const std::unique_ptr<char[]> second(new char[request.size() - cut + 1]);
    request.copy(first.get(), cut);
    request.copy(second.get(), request.size() - cut, cut);
    CHttpParser parser;
    parser.Reset(0);
    parser.Parse(first.get(), cut);
    parser.Parse(second.get(), request.size() - cut);
    FileArray files;
    UploadExtractor().ExtractFiles(&parser, files);
    OwnContent(files);
    return files;
  }

  const std::string request_ = ReadDataFile(std::string(GetParam().shape) + ".http");
  const std::string sent_ = ReadDataFile("sent/upload.pdf");
};

TEST_P(RealClientCaptureTest, GivesTheSentFileWholeAndSplit) {
  const size_t bodyStart = request_.find("\r\n\r\n") + 4;
  ASSERT_GT(bodyStart, 4u);
  for (size_t cut = bodyStart; cut <= request_.size(); ++cut) {
    SCOPED_TRACE(cut);
    const FileArray files = ExtractSplit(request_, cut);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].name, GetParam().name);
    ASSERT_EQ(std::string(files[0].content.begin(), files[0].content.end()), sent_);
    ASSERT_FALSE(files[0].partial);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, RealClientCaptureTest, testing::ValuesIn(kCaptures),
                         [](const testing::TestParamInfo<CaptureCase>& info) { return CaseName(info.param.shape); });

}  // namespace
