// Encoded bodies through the whole module: a gzip bomb and a stream that
// breaks off are refused whatever the policy would let pass (a permitted
// large file, a white list allowing every type), while a whole gzip body is
// judged as what it decodes to.

#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/hardening/module_on_host.h"
#include "tests/support/case_name.h"
#include "tests/support/deflate.h"

namespace {

using namespace module_on_host;

constexpr uint32_t kDecodingBound = 8u << 20;

struct PolicyCase {
  const char* title;
  int largeFileMebibytes;
  bool largeFilePermitted;
  const char* whiteList;
};
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.title; }

const PolicyCase kPolicies[] = {
    {"fingerprint check decides", 50, false, "[]"},
    {"large files permitted", 1, true, "[]"},
    {"every type white-listed", 50, false, R"([{"url": "files.example.test", "type": ""}])"},
};

std::string PolicyText(const PolicyCase& c) {
  return std::string(R"({"client_management": {
  "net_protection.web_upload.enabled": true,
  "net_protection.web_upload.large_file.enabled": true,
  "net_protection.web_upload.large_file.max_value": )") +
         std::to_string(c.largeFileMebibytes) + R"(,
  "net_protection.web_upload.large_file.permit": )" +
         (c.largeFilePermitted ? "1" : "0") + R"(,
  "net_protection.web_upload.white_list.list": )" +
         c.whiteList + R"(,
  "net_protection.web_upload.dlp.enabled": true,
  "net_protection.web_upload.log_report.enabled": false,
  "net_protection.web_upload.message.enabled": false,
  "net_protection.web_upload.message": "Blocked."}})";
}

// Eight times the bound in zeros, made once.
const std::string& Bomb() {
  static const std::string bomb = Compress(std::string(size_t{8} * kDecodingBound, '\0'), Wrapper::kGzip, 9);
  return bomb;
}

std::string GzipRequest(const std::string& contentType, const std::string& body) {
  return Request("POST", "files.example.test", "/up/report.pdf",
                 "Content-Type: " + contentType + "\r\nContent-Encoding: gzip\r\n", body);
}

class EncodedBodyOnModuleTest : public testing::TestWithParam<PolicyCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.Ready());
    std::filesystem::create_directories(root_.Path() + "/base/vorn");
    std::ofstream(root_.Path() + "/base/vorn/VornWebFlowOutFileCtrl_Webmail.ini")
        << "[Webmail]\nMaxAccumulatedBytes=" << kDecodingBound << "\n";
    const std::string policy = PolicyText(GetParam());
    root_.WritePolicy(policy);
    host_ = StartModule(policy);
    ASSERT_TRUE(host_);
  }

  int32_t Judge(const std::string& request) { return host_->Judge("10.1.2.3", 80, request); }

  FrameworkRoot root_;
  std::unique_ptr<vorn_host::ModuleHost> host_;
};

TEST_P(EncodedBodyOnModuleTest, BodiesDecodedOnlyInPartAreNeverAllowed) {
  const std::string& bomb = Bomb();
  const std::string text = Compress(std::string(100000, 'x'), Wrapper::kGzip);
  EXPECT_EQ(Judge(GzipRequest("application/json", bomb)), 2);
  EXPECT_EQ(Judge(GzipRequest("multipart/form-data; boundary=b", bomb)), 2);
  EXPECT_EQ(Judge(GzipRequest("application/pdf", text.substr(0, text.size() / 2))), 2);
  EXPECT_EQ(Judge(GzipRequest("application/json", "not gzip")), 2);
}

INSTANTIATE_TEST_SUITE_P(Policies, EncodedBodyOnModuleTest, testing::ValuesIn(kPolicies),
                         [](const testing::TestParamInfo<PolicyCase>& info) { return CaseName(info.param.title); });

// A whole gzip body is the file it decodes to: white-listed, it passes;
// a compressed form is no upload at all.
TEST(EncodedBodyOnModule, WholeBodiesAreJudgedDecoded) {
  FrameworkRoot root;
  ASSERT_TRUE(root.Ready());
  const std::string policy = PolicyText(kPolicies[2]);
  root.WritePolicy(policy);
  const auto host = StartModule(policy);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Judge("10.1.2.3", 80, GzipRequest("application/pdf", Compress("%PDF-1.4 figures", Wrapper::kGzip))),
            1);
  EXPECT_EQ(host->Judge("10.1.2.3", 80,
                        GzipRequest("application/x-www-form-urlencoded", Compress("a=1&b=2", Wrapper::kGzip))),
            0);
}

}  // namespace
