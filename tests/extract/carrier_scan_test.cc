// The carrier scanners on bad input: every bound ends the scan as beyond
// its bounds (the body is then judged whole), malformed carriers are judged
// as they are, and the content rule tells text from files.

#include "extract/carrier_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/extract/carrier_test_support.h"
#include "tests/support/case_name.h"

namespace {

using carrier_test::Base64;
using carrier_test::Pdf;
using carrier_test::RandomBytes;

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct JudgeCase {
  const char* title;
  std::string content;
  std::string contentType;
  bool isFile;
};
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.title; }

const JudgeCase kJudgeCases[] = {
    {"document", Pdf(), "text/plain", true},
    {"random bytes", RandomBytes(2000), "text/plain", true},
    {"NUL in text", std::string("text\0more text", 14), "text/plain", true},
    {"invalid UTF-8", "caf\xE9 au lait", "text/plain", true},
    {"Latin-1 in its declared charset", "caf\xE9 au lait", "text/plain; charset=ISO-8859-1", false},
    {"plain text", "a note\nwith two lines\n", "text/plain", false},
    {"one letter, which no magic knows", "x", "text/plain", false},
    {"UTF-8 text", "\xE4\xBD\xA0\xE5\xA5\xBD, world\n", "text/plain", false},
    {"declared HTML", "<html><body>hi</body></html>", "text/html", false},
    {"HTML declared as plain text", "<html><body>hi</body></html>", "text/plain", true},
    {"declared XML", "<?xml version=\"1.0\"?><a/>", "application/xml", false},
};

class JudgeContentTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeContentTest, TellsTextFromFiles) {
  const JudgeCase& c = GetParam();
  EXPECT_EQ(JudgeContent(Bytes(c.content), DeclaredTextOf(c.contentType), 1).isFile, c.isFile);
}

INSTANTIATE_TEST_SUITE_P(Contents, JudgeContentTest, testing::ValuesIn(kJudgeCases),
                         [](const testing::TestParamInfo<JudgeCase>& info) { return CaseName(info.param.title); });

struct JsonCase {
  const char* title;
  std::string body;
  ScanStatus status;
  size_t files;
};
void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.title; }

std::string Repeated(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string EscapeSlashes(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  return escaped;
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<JsonCase> JsonCases() {
  const std::string pdf64 = Base64(Pdf());
  std::string manyCarriers = "[";
  for (size_t i = 0; i <= kMaxCarriers; ++i) manyCarriers += (i ? ",\"" : "\"") + Base64(RandomBytes(800)) + "\"";
  manyCarriers += "]";
  return {
      {"nested 10,000 deep", Nested(10000), ScanStatus::kBeyondBounds, 0},
      {"nested to the bound", Nested(kMaxJsonDepth), ScanStatus::kRead, 0},
      {"not JSON", "{\"a\":", ScanStatus::kNotSyntax, 0},
      {"JSON that a NUL byte ends before the body does", std::string("{}\0", 3) + Pdf(), ScanStatus::kNotSyntax, 0},
      {"truncated base64 is text", "{\"a\":\"" + pdf64.substr(0, pdf64.size() - 3) + "\"}", ScanStatus::kRead, 0},
      {"base64 with a stray character is text", "{\"a\":\"" + pdf64 + "!\"}", ScanStatus::kRead, 0},
      {"base64 shorter than the minimum is text", "{\"a\":\"" + Base64(RandomBytes(600)) + "\"}", ScanStatus::kRead, 0},
      {"data: URL without a comma, long, is judged as it is", "{\"a\":\"data:application/pdf;base64" + pdf64 + "\"}",
       ScanStatus::kRead, 1},
      {"data: URL without a comma, short, is text", "{\"a\":\"data:nothing\"}", ScanStatus::kRead, 0},
      {"data: URL of invalid base64, long, is judged as it is",
       "{\"a\":\"data:application/pdf;base64,!" + pdf64 + "\"}", ScanStatus::kRead, 1},
      {"data: URL of percent escapes", "{\"a\":\"data:,%00%01%02binary\"}", ScanStatus::kRead, 1},
      {"a very long string of text", "{\"a\":\"" + std::string(8 << 20, 'a') + "!\"}", ScanStatus::kRead, 0},
      {"more carriers than the bound", manyCarriers, ScanStatus::kBeyondBounds, 0},
      {"a carrier before trailing bytes still counts", "{\"a\":\"" + pdf64 + "\"} trailing", ScanStatus::kNotSyntax, 1},
      {"a carrier in an object left open still counts", "[{\"name\":\"r.pdf\",\"a\":\"" + pdf64 + "\",",
       ScanStatus::kNotSyntax, 1},
      {"invalid UTF-8 is not JSON", "{\"a\":\"caf\xE9\"}", ScanStatus::kNotSyntax, 0},
      {"a number beyond 64 bits", "{\"n\":123456789012345678901234567890,\"a\":\"" + pdf64 + "\"}", ScanStatus::kRead,
       1},
      {"a data: URL in capitals", "{\"a\":\"DATA:,%00%01binary\"}", ScanStatus::kRead, 1},
      {"a data: URL written with escapes", "{\"a\":\"\\u0064ata:,%00%01binary\"}", ScanStatus::kRead, 1},
      {"base64 with escaped slashes", "{\"a\":\"" + EscapeSlashes(pdf64) + "\"}", ScanStatus::kRead, 1},
      {"a long run of numbers", "[" + Repeated("1,", 1500) + "1]", ScanStatus::kRead, 0},
  };
}

// Both readers give the same scan: simdjson up to its size, RapidJSON's
// streaming reader beyond it and for what simdjson rejects.
class JsonScanTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonScanTest, StaysWithinItsBounds) {
  const JsonCase& c = GetParam();
  CarrierSettings streamed;
  streamed.simdJsonMaxBytes = 0;
  for (const CarrierSettings& settings : {CarrierSettings{}, streamed}) {
    SCOPED_TRACE(settings.simdJsonMaxBytes == 0 ? "streaming reader" : "default readers");
    const CarrierScan scan = ScanJsonCarriers(c.body, settings);
    EXPECT_EQ(scan.status, c.status);
    EXPECT_EQ(scan.files.size(), c.files);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, JsonScanTest, testing::ValuesIn(JsonCases()),
                         [](const testing::TestParamInfo<JsonCase>& info) { return CaseName(info.param.title); });

// The JSON reader looks for possible carriers 16 bytes at a step: one is
// found wherever it starts and however its "data:" or its run of base64
// falls across the steps.
TEST(JsonCarrierPositionTest, ACarrierIsFoundAtEveryOffset) {
  CarrierSettings settings;
  settings.carrierMinBytes = 64;
  const std::string base64 = Base64(RandomBytes(48));  // exactly the minimum
  for (size_t offset = 0; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    const std::string pad(offset, 'p');
    EXPECT_EQ(ScanJsonCarriers("{\"" + pad + "\":\"data:,%00%01binary\"}", settings).files.size(), 1u);
    EXPECT_EQ(ScanJsonCarriers("{\"" + pad + "\":\"" + base64 + "\"}", settings).files.size(), 1u);
    EXPECT_EQ(ScanJsonCarriers("{\"" + pad + "\":\"" + base64.substr(1) + "\"}", settings).files.size(), 0u);
  }
}

// Past the decoding limit a carrier is partial (never allowed); once the
// limit is spent the scan is beyond its bounds.
TEST(CarrierLimitTest, DecodingStopsAtTheLimit) {
  CarrierSettings settings;
  settings.decodingLimit = 1000;
  const CarrierScan scan = ScanJsonCarriers("{\"a\":\"" + Base64(Pdf()) + "\"}", settings);
  EXPECT_EQ(scan.status, ScanStatus::kBeyondBounds);

  size_t budget = 1000;
  const std::optional<CarrierFile> file = ReadCarrier(Base64(Pdf()), false, settings, budget);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->partial);
  EXPECT_EQ(file->bytes.size(), 1000u);
  EXPECT_EQ(budget, 0u);
}

// CarrierMinBytes sets what is long enough to decode.
TEST(CarrierMinimumTest, ShorterBase64IsDecodedBelowALowerMinimum) {
  CarrierSettings settings;
  settings.carrierMinBytes = 16;
  size_t budget = settings.decodingLimit;
  EXPECT_TRUE(ReadCarrier(Base64(RandomBytes(600)), false, settings, budget).has_value());
}

// A carrier's name: sibling, else field with the first extension, else "upload".
TEST(CarrierNameTest, SiblingThenFieldThenFixed) {
  TrueType pdf{"application/pdf", {"pdf"}};
  EXPECT_EQ(CarrierName("r.pdf", "content", pdf), "r.pdf");
  EXPECT_EQ(CarrierName("", "content", pdf), "content.pdf");
  EXPECT_EQ(CarrierName("", "", TrueType{"application/octet-stream", {}}), "upload");
}

TEST(QuotedPrintableTest, DecodesEscapesAndSoftBreaks) {
  const std::vector<uint8_t> decoded = DecodeQuotedPrintable("a=3Db=\r\nc=\nd=zz=");
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "a=bcd=zz=");
}

}  // namespace
