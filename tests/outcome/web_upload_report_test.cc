#include "outcome/web_upload_report.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/code_page.h"
#include "tests/outcome/outcome_doubles.h"
#include "tests/support/framework_double.h"

namespace {

constexpr int64_t kFixedTime = 1700000000;
int64_t FixedClock() { return kFixedTime; }

std::u16string Utf16(const std::string& text) { return platform::BytesToUtf16(platform::kCodePageUtf8, text); }

std::vector<std::u16string> ReportLines() {
  std::vector<std::u16string> lines;
  for (const auto& line : framework_double::LoggedLines())
    if (line.text.find(u"CWebUploadReport::Report") != std::u16string::npos) lines.push_back(line.text);
  return lines;
}

CWebUploadReport MakeReport(std::string url, std::string fileName, bool result) {
  CWebUploadReport report;
  report.url = std::move(url);
  report.fileName = std::move(fileName);
  report.result = result;
  report.currentTime = &FixedClock;
  return report;
}

class WebUploadReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameworkDoubleReset();
    outcome_double::Doubles() = {};
    ASSERT_TRUE(framework_double::LoadAll());
  }
  static void LoadAuditService() { ASSERT_TRUE(FrameworkDoubleLoad("module.framework.external")); }
};

struct DocumentCase {
  const char* name;
  bool allowed;
  const char* expected;
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class ReportDocumentTest : public WebUploadReportTest, public ::testing::WithParamInterface<DocumentCase> {};

// The record lists the five fields in their order, compactly, with the
// result as 1 or 0, and is logged as sent.
TEST_P(ReportDocumentTest, SubmitsTheExactDocument) {
  LoadAuditService();
  MakeReport("files.example.com/upload?id=1", "plan.docx", GetParam().allowed).Report();

  const auto& submissions = outcome_double::Doubles().submissions;
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].logType, "web_upload_log");
  EXPECT_EQ(submissions[0].document, GetParam().expected);
  EXPECT_EQ(submissions[0].reserved, 0);
  const auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"reportlog is:success, detail:" + Utf16(GetParam().expected) + u" "), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ReportDocumentTest,
    ::testing::Values(
        DocumentCase{"Allowed", true,
                     R"({"fields":[{"name":"report_time","value_type":10,"single_int64":1700000000},)"
                     R"({"name":"file_name","value_type":0,"single_string":"plan.docx"},)"
                     R"({"name":"upload_url","value_type":0,"single_string":"files.example.com/upload?id=1"},)"
                     R"({"name":"send_way","value_type":0,"single_string":"web_upload"},)"
                     R"({"name":"result","value_type":2,"single_integer":1}]})"},
        DocumentCase{"Forbidden", false,
                     R"({"fields":[{"name":"report_time","value_type":10,"single_int64":1700000000},)"
                     R"({"name":"file_name","value_type":0,"single_string":"plan.docx"},)"
                     R"({"name":"upload_url","value_type":0,"single_string":"files.example.com/upload?id=1"},)"
                     R"({"name":"send_way","value_type":0,"single_string":"web_upload"},)"
                     R"({"name":"result","value_type":2,"single_integer":0}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  std::string url;
  std::string fileName;
  std::string urlInDocument;   // UTF-8, as submitted
  std::string nameInDocument;  // UTF-8, as submitted
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReportTextTest : public WebUploadReportTest, public ::testing::WithParamInterface<TextCase> {};

// Field texts are escaped by the JSON writer and reach the service and the
// log line in UTF-8 / UTF-16, with '%' signs left alone.
TEST_P(ReportTextTest, CarriesTheTextsConvertedAndEscaped) {
  const TextCase& c = GetParam();
  LoadAuditService();
  MakeReport(c.url, c.fileName, true).Report();

  const auto& submissions = outcome_double::Doubles().submissions;
  ASSERT_EQ(submissions.size(), 1u);
  const std::string& document = submissions[0].document;
  EXPECT_NE(document.find(R"("single_string":")" + c.nameInDocument + R"("})"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("single_string":")" + c.urlInDocument + R"("})"), std::string::npos) << document;
  const auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"detail:" + Utf16(document) + u" "), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReportTextTest,
                         ::testing::Values(TextCase{"QuoteAndBackslash", "example.com/up\"load\\x", "a.txt",
                                                    R"(example.com/up\"load\\x)", "a.txt"},
                                           TextCase{"Cp936FileName", "example.com/u", "\xC4\xE3\xBA\xC3.txt",
                                                    "example.com/u", "\xE4\xBD\xA0\xE5\xA5\xBD.txt"},
                                           TextCase{"PercentSigns", "example.com/a%20b?q=%s%d", "100%.txt",
                                                    "example.com/a%20b?q=%s%d", "100%.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A service that refuses the record makes the log line say "fail".
TEST_F(WebUploadReportTest, LogsFailWhenTheServiceRefuses) {
  LoadAuditService();
  outcome_double::Doubles().submitCode = 7;
  MakeReport("example.com/u", "a.txt", false).Report();
  EXPECT_EQ(outcome_double::Doubles().submissions.size(), 1u);
  const auto lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"reportlog is:fail, detail:{\"fields\":"), std::u16string::npos);
}

// Without a clock of its own the record carries the current time in seconds since the epoch.
TEST(WebUploadReportDocument, StampsTheCurrentTime) {
  // The clock the record reads: std::time may lag it by a tick at a second's turn.
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  CWebUploadReport report;
  const int64_t before = now();
  const std::string document = report.BuildDocument();
  const int64_t after = now();
  const std::string key = R"("single_int64":)";
  const size_t at = document.find(key);
  ASSERT_NE(at, std::string::npos);
  const int64_t stamped = std::stoll(document.substr(at + key.size()));
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

}  // namespace

// A file whose bytes were classified carries its true type as a sixth field
// after the five, which keep their order.
TEST(WebUploadReportDocument, NamesTheTrueTypeAfterTheFiveFields) {
  CWebUploadReport report;
  report.currentTime = [] { return int64_t{1700000000}; };
  report.fileName = "notes.txt";
  report.fileType = "application/pdf";
  const std::string document = report.BuildDocument();
  EXPECT_NE(document.find(R"("single_integer":0},{"name":"file_type","value_type":0,)"
                          R"("single_string":"application/pdf"}]})"),
            std::string::npos)
      << document;
}
