// Loading the webmail settings from the framework's base directory: the file
// "vorn\VornWebFlowOutFileCtrl_Webmail.ini" there, and the defaults while the
// framework gives no base directory. The framework stays loaded once loaded,
// so the scenario runs in order in one test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "extract/upload_extractor.h"
#include "platform/code_page.h"
#include "tests/extract/webmail_request.h"
#include "tests/support/framework_double.h"

namespace {

std::string MovedServiceChunk(const std::string& host) {
  return BuildRequest(
      "POST", host, "/up",
      {{"Content-Type", "application/octet-stream"}, {"Mail-Upload-name", "mail.txt"}, {"Mail-Upload-size", "3"}},
      "abc");
}

// Whether the extractor takes a complete 163 Mail chunk to the host (as a
// raw upload it would be named after its path).
bool TakenAs163Mail(UploadExtractor& extractor, const std::string& host) {
  ParsedRequest parsed(MovedServiceChunk(host));
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  return files.size() == 1 && files[0].name == "mail.txt";
}

// The settings file under the base directory replaces the defaults; without
// a framework or a base directory the defaults stay.
TEST(WebmailSettingsLoadTest, ReadsTheFileUnderTheBaseDirectory) {
  UploadExtractor extractor;
  extractor.LoadSettings();
  EXPECT_TRUE(TakenAs163Mail(extractor, "mail.163.com")) << "no framework";

  ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
  ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
  extractor.LoadSettings();
  EXPECT_TRUE(TakenAs163Mail(extractor, "mail.163.com")) << "no base directory";

  const std::filesystem::path base =
      std::filesystem::path(testing::TempDir()) / ("webmail_settings_load_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "vorn");
  std::ofstream(base / "vorn" / "VornWebFlowOutFileCtrl_Webmail.ini") << "[Webmail]\nMail163Host=webmail.example.cn\n";
  const std::u16string baseText = platform::BytesToUtf16(platform::kCodePageUtf8, base.string());
  FrameworkDoubleSetPath(kPathBaseDirectory, baseText.c_str());
  extractor.LoadSettings();
  EXPECT_FALSE(TakenAs163Mail(extractor, "mail.163.com"));
  EXPECT_TRUE(TakenAs163Mail(extractor, "webmail.example.cn"));
}

}  // namespace
