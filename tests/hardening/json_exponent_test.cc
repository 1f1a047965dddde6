// Numbers with a negative exponent of ten or more digits, in every JSON text
// the module parses (its exported reader, the policy's white list, a QQ Mail
// announcement): the text is refused, where RapidJSON 1.1 would read far past
// its table of powers of ten; a nine-digit exponent and a zero with a large
// exponent still read as zero.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/webmail_qq.h"
#include "json/vorn_json.h"
#include "parse/http_parser.h"
#include "policy/white_list.h"
#include "tests/support/case_name.h"

namespace {

const char* const kNumbers[] = {
    "1e-2147483648",
    "37.0952582107481844674E-2147483638",
    "0.0000000000000000001e-0002147483640",
    "123456789012345678901234567890e-2147483640",
};

class HugeExponent : public ::testing::TestWithParam<const char*> {};

TEST_P(HugeExponent, ExportedReaderRefusesTheText) {
  const CVornJSONRead reader(std::string(R"({"tiny":)") + GetParam() + R"(,"next":7})");
  EXPECT_FALSE(reader.IsPrepared());
}

TEST_P(HugeExponent, WhiteListRefusesTheText) {
  std::vector<WhiteListEntry> list;
  EXPECT_FALSE(ParseWhiteList(std::string(R"([{"url":"files.example.test","weight":)") + GetParam() + "}]", list));
  EXPECT_TRUE(list.empty());
}

TEST_P(HugeExponent, QQAnnouncementIsRefused) {
  const std::string body = std::string(R"({"path":"plan.txt","md5":"M5","size":)") + GetParam() + "}";
  const std::string request =
      "POST /cgi-bin/ftnUpload HTTP/1.1\r\nHost: mail.qq.com\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  CHttpParser parser;
  parser.Reset(0);
  parser.Parse(request.data(), request.size());
  CHttpQQMailAttachmentAnalysis analysis;
  EXPECT_EQ(analysis.AnalyzeRequest(&parser, [](const std::string&, const std::string&, std::span<const uint8_t>,
                                                uint64_t) { ADD_FAILURE(); }),
            WebmailTaking::kNotTaken);
}

// The refusal is only for exponents that can overflow, and only outside strings.
TEST(HugeExponent, OtherNumbersAndStringsStillRead) {
  const CVornJSONRead reader(R"({"a":1e-999999999,"b":0e38,"c":"1e-2147483648","d":-5E-0000000007,"next":7})");
  EXPECT_TRUE(reader.IsPrepared());
  EXPECT_EQ(reader.ReadInt("next", -1), 7);
  EXPECT_EQ(reader.ReadString("c"), "1e-2147483648");
}

INSTANTIATE_TEST_SUITE_P(Numbers, HugeExponent, ::testing::ValuesIn(kNumbers),
                         [](const ::testing::TestParamInfo<const char*>& info) { return CaseName(info.param); });

}  // namespace
