// Content-Encoding values and the bounded streaming inflater: every coding
// form decodes whole and fed byte by byte; a body past the bound stops at
// it; truncated, corrupt and trailing input are reported, never complete.

#include "parse/content_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"
#include "tests/support/deflate.h"

namespace {

struct CodingCase {
  const char* title;
  const char* value;
  ContentCoding coding;
};
void PrintTo(const CodingCase& c, std::ostream* out) { *out << c.title; }

const CodingCase kCodingCases[] = {
    {"empty", "", ContentCoding::kIdentity},
    {"identity", "identity", ContentCoding::kIdentity},
    {"gzip", "gzip", ContentCoding::kGzip},
    {"x-gzip", "x-gzip", ContentCoding::kGzip},
    {"letter case", "GZip", ContentCoding::kGzip},
    {"blanks around", " \tdeflate ", ContentCoding::kDeflate},
    {"identity entries ignored", "identity, gzip,,identity", ContentCoding::kGzip},
    {"two fields joined", "deflate,identity", ContentCoding::kDeflate},
    {"two codings", "gzip, deflate", ContentCoding::kUnsupported},
    {"the same coding twice", "gzip, gzip", ContentCoding::kUnsupported},
    {"brotli", "br", ContentCoding::kUnsupported},
    {"unknown", "zstd", ContentCoding::kUnsupported},
    {"parameters are not a coding", "gzip;q=1", ContentCoding::kUnsupported},
};

class ContentCodingTest : public testing::TestWithParam<CodingCase> {};

TEST_P(ContentCodingTest, ReadsTheCoding) { EXPECT_EQ(ReadContentCoding(GetParam().value), GetParam().coding); }

INSTANTIATE_TEST_SUITE_P(Values, ContentCodingTest, testing::ValuesIn(kCodingCases),
                         [](const testing::TestParamInfo<CodingCase>& info) { return CaseName(info.param.title); });

std::string Text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the report\n";
  text.resize(size);
  return text;
}

struct Decoded {
  InflateStatus status;
  std::string output;
};

Decoded InflateWhole(ContentCoding coding, const std::string& body, size_t limit) {
  BodyInflater inflater(coding, limit);
  inflater.Feed(body.data(), body.size());
  const InflateStatus status = inflater.Finish();
  return {status, std::string(inflater.Output())};
}

Decoded InflateByteByByte(ContentCoding coding, const std::string& body, size_t limit) {
  BodyInflater inflater(coding, limit);
  for (char c : body) inflater.Feed(&c, 1);
  const InflateStatus status = inflater.Finish();
  return {status, std::string(inflater.Output())};
}

struct StreamCase {
  const char* title;
  ContentCoding coding;
  std::string body;
  size_t limit;
  InflateStatus status;
  std::string output;
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.title; }

const std::string kText = Text(100000);
const std::string kGzip = Compress(kText, Wrapper::kGzip);
const std::string kZeros(1 << 20, '\0');
const std::string kBomb = Compress(kZeros, Wrapper::kGzip, 9);

std::vector<StreamCase> StreamCases() {
  return {
      {"gzip", ContentCoding::kGzip, kGzip, 1 << 20, InflateStatus::kComplete, kText},
      {"zlib deflate", ContentCoding::kDeflate, Compress(kText, Wrapper::kZlib), 1 << 20, InflateStatus::kComplete,
       kText},
      {"bare deflate", ContentCoding::kDeflate, Compress(kText, Wrapper::kBareDeflate), 1 << 20,
       InflateStatus::kComplete, kText},
      {"zlib stream labelled gzip", ContentCoding::kGzip, Compress(kText, Wrapper::kZlib), 1 << 20,
       InflateStatus::kComplete, kText},
      {"gzip members one after the other", ContentCoding::kGzip,
       Compress("decoy\n", Wrapper::kGzip) + Compress("secret\n", Wrapper::kGzip), 1 << 20, InflateStatus::kComplete,
       "decoy\nsecret\n"},
      {"empty body", ContentCoding::kGzip, "", 1 << 20, InflateStatus::kComplete, ""},
      {"exactly the bound", ContentCoding::kGzip, kGzip, kText.size(), InflateStatus::kComplete, kText},
      {"one byte past the bound", ContentCoding::kGzip, kGzip, kText.size() - 1, InflateStatus::kOverLimit,
       kText.substr(0, kText.size() - 1)},
      {"bomb stops at the bound", ContentCoding::kGzip, kBomb, 4096, InflateStatus::kOverLimit, kZeros.substr(0, 4096)},
      {"truncated stream", ContentCoding::kGzip, kGzip.substr(0, kGzip.size() / 2), 1 << 20, InflateStatus::kTruncated,
       ""},
      {"trailer cut off", ContentCoding::kGzip, kGzip.substr(0, kGzip.size() - 4), 1 << 20, InflateStatus::kTruncated,
       ""},
      {"not gzip at all", ContentCoding::kGzip, "plain text, not compressed", 1 << 20, InflateStatus::kCorrupt, ""},
      {"damaged check value", ContentCoding::kGzip,
       kGzip.substr(0, kGzip.size() - 8) + "XXXX" + kGzip.substr(kGzip.size() - 4), 1 << 20, InflateStatus::kCorrupt,
       ""},
      {"garbage after a gzip member", ContentCoding::kGzip, kGzip + "garbage", 1 << 20, InflateStatus::kCorrupt, ""},
      {"bytes after a deflate stream", ContentCoding::kDeflate, Compress("x", Wrapper::kZlib) + "more", 1 << 20,
       InflateStatus::kCorrupt, ""},
  };
}

class InflateTest : public testing::TestWithParam<StreamCase> {};

// The status and the output are the same whole and fed one byte at a time;
// the output never passes the bound. For broken input only the status is
// checked: how much decodes before the break is zlib's affair.
TEST_P(InflateTest, DecodesWithinTheBound) {
  const StreamCase& c = GetParam();
  for (const Decoded& decoded :
       {InflateWhole(c.coding, c.body, c.limit), InflateByteByByte(c.coding, c.body, c.limit)}) {
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_LE(decoded.output.size(), c.limit);
    if (c.status == InflateStatus::kComplete || c.status == InflateStatus::kOverLimit) {
      EXPECT_EQ(decoded.output, c.output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateTest, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return CaseName(info.param.title); });

// Input after a final status changes nothing.
TEST(InflateTest, InputAfterTheEndIsIgnored) {
  BodyInflater inflater(ContentCoding::kGzip, 4096);
  EXPECT_EQ(inflater.Feed(kBomb.data(), kBomb.size()), InflateStatus::kOverLimit);
  EXPECT_EQ(inflater.Feed(kGzip.data(), kGzip.size()), InflateStatus::kOverLimit);
  EXPECT_EQ(inflater.Output().size(), 4096u);
}

// The trailer's size only sizes the first block: a trailer that lies
// changes neither the output nor the bound, and the hint itself stays
// within deflate's largest ratio.
TEST(InflateTest, SizeHintIsOnlyAHint) {
  EXPECT_EQ(GzipSizeHint(kGzip), kText.size());
  EXPECT_EQ(GzipSizeHint("short"), 0u);
  std::string lying = Compress("tiny", Wrapper::kGzip);
  lying.replace(lying.size() - 4, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(GzipSizeHint(lying), lying.size() * 1032);
  for (size_t hint : {size_t{0}, size_t{1}, kText.size() - 1, kText.size(), size_t{1} << 24}) {
    SCOPED_TRACE(hint);
    BodyInflater inflater(ContentCoding::kGzip, kText.size(), hint);
    inflater.Feed(kGzip.data(), kGzip.size());
    EXPECT_EQ(inflater.Finish(), InflateStatus::kComplete);
    EXPECT_EQ(inflater.Output(), kText);
    BodyInflater bounded(ContentCoding::kGzip, 1000, hint);
    EXPECT_EQ(bounded.Feed(kGzip.data(), kGzip.size()), InflateStatus::kOverLimit);
    EXPECT_EQ(bounded.Output(), kText.substr(0, 1000));
  }
}

}  // namespace
