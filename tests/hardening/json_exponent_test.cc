// Numbers whose exponent lies near the 32-bit limit, in every JSON text the
// module parses (its exported reader, the policy's white list, a QQ Mail
// announcement): the text is read, the number counts as tiny, and nothing
// reads past RapidJSON's table of powers of ten.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/webmail_qq.h"
#include "json/vorn_json.h"
#include "pipeline/http_parser.h"
#include "policy/white_list.h"

namespace {

const char* const kNumbers[] = {
    "1e-2147483648",
    "37.0952582107481844674E-2147483638",
    "0.0000000000000000001e-2147483640",
    "123456789012345678901234567890e-2147483640",
};

class HugeExponent : public ::testing::TestWithParam<const char*> {};

TEST_P(HugeExponent, ExportedReaderReadsTheRestOfTheDocument) {
  const CVornJSONRead reader(std::string(R"({"tiny":)") + GetParam() + R"(,"next":7})");
  EXPECT_TRUE(reader.IsPrepared());
  EXPECT_EQ(reader.ReadInt("next", -1), 7);
}

TEST_P(HugeExponent, WhiteListKeepsTheEntry) {
  std::vector<WhiteListEntry> list;
  EXPECT_TRUE(ParseWhiteList(std::string(R"([{"url":"files.example.test","weight":)") + GetParam() + "}]", list));
  EXPECT_EQ(list.size(), 1u);
}

// A size that is not an integer refuses the announcement.
TEST_P(HugeExponent, QQAnnouncementWithSuchASizeIsRefused) {
  const std::string body = std::string(R"({"path":"plan.txt","md5":"M5","size":)") + GetParam() + "}";
  const std::string request = "POST /cgi-bin/ftnUpload HTTP/1.1\r\nHost: mail.qq.com\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  CHttpParser parser;
  parser.Reset(0);
  parser.Parse(request.data(), request.size());
  CHttpQQMailAttachmentAnalysis analysis;
  EXPECT_FALSE(analysis.AnalyzeRequest(&parser, [](const std::string&, const std::string&,
                                                   const std::vector<uint8_t>&) { ADD_FAILURE(); }));
}

INSTANTIATE_TEST_SUITE_P(Numbers, HugeExponent, ::testing::ValuesIn(kNumbers));

}  // namespace
