#include "outcome/dlp_prevent_leakage_biz.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "platform/code_page.h"
#include "tests/outcome/outcome_doubles.h"
#include "tests/support/framework_double.h"

namespace {

std::u16string Utf16(const std::string& text) { return platform::BytesToUtf16(platform::kCodePageUtf8, text); }

std::string ReferenceMd5(const uint8_t* bytes, size_t length) {
  unsigned char digest[16];
  unsigned int digestLength = 0;
  EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<std::u16string> LinesOf(const std::u16string& function) {
  std::vector<std::u16string> lines;
  for (const auto& line : framework_double::LoggedLines())
    if (line.text.find(function) != std::u16string::npos) lines.push_back(line.text);
  return lines;
}

class FingerprintCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameworkDoubleReset();
    outcome_double::Doubles() = {};
    ASSERT_TRUE(framework_double::LoadAll());
    FrameworkDoubleSetPath(kPathBaseDirectory, Utf16(OUTCOME_ENGINE_ROOT).c_str());
  }
  void TearDown() override { check_.Uninit(); }

  int32_t Check(const std::vector<uint8_t>& content) {
    return check_.DoProcess("doc.txt", content.data(), content.size());
  }

  CDlpPreventLeakageBiz check_;
};

struct Stretch {
  size_t offset;
  size_t length;
};

struct QueryCase {
  const char* name;
  size_t size;
  int32_t answers[3];
  std::vector<Stretch> queried;  // the stretch digested for each query made
  int32_t result;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class FingerprintQueryTest : public FingerprintCheckTest, public ::testing::WithParamInterface<QueryCase> {};

// Each query carries the digests of all stretches so far, and a count of 0
// or -1 ends the sequence with "may not send".
TEST_P(FingerprintQueryTest, QueriesStretchByStretchUntilAnAnswerForbids) {
  const QueryCase& c = GetParam();
  std::copy(std::begin(c.answers), std::end(c.answers), outcome_double::Doubles().engineAnswers);
  check_.Init();
  const std::vector<uint8_t> content = Content(c.size);

  EXPECT_EQ(Check(content), c.result);

  const auto& calls = outcome_double::Doubles().engineCalls;
  ASSERT_EQ(calls.size(), c.queried.size());
  std::vector<std::string> expected;
  for (const Stretch& s : c.queried) expected.push_back(ReferenceMd5(content.data() + s.offset, s.length));
  for (size_t q = 0; q < calls.size(); ++q) {
    SCOPED_TRACE(q);
    EXPECT_EQ(calls[q].reserved, nullptr);
    EXPECT_EQ(calls[q].reservedLength, 0u);
    for (size_t d = 0; d < 3; ++d) {
      if (d <= q) {
        EXPECT_EQ(calls[q].digests[d], expected[d]);
        EXPECT_EQ(calls[q].lengths[d], 32u);
      } else {
        EXPECT_FALSE(calls[q].digests[d].has_value());
        EXPECT_EQ(calls[q].lengths[d], 0u);
      }
    }
  }

  const auto lines = LinesOf(u"CDlpPreventLeakageBiz::DoProcess");
  ASSERT_EQ(lines.size(), c.queried.size());
  const char* kinds[][2] = {{"fileMd5_1K:", ", sentCount_1K:"},
                            {"fileMd5_63K:", ", sentCount_63K:"},
                            {"fileMd5_remain:", ", sentCount_63K:"}};
  for (size_t q = 0; q < lines.size(); ++q) {
    const std::string message = std::string("fileName:doc.txt, ") + kinds[q][0] + expected[q] + kinds[q][1] +
                                std::to_string(c.answers[q]) + " ";
    EXPECT_NE(lines[q].find(Utf16(message)), std::u16string::npos) << q;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FingerprintQueryTest,
    ::testing::Values(QueryCase{"Empty", 0, {5, 5, 5}, {}, 2}, QueryCase{"OneByte", 1, {5, 5, 5}, {{0, 1}}, 1},
                      QueryCase{"Head", 1024, {5, 5, 5}, {{0, 1024}}, 1},
                      QueryCase{"HeadRefused", 1024, {0, 5, 5}, {{0, 1024}}, 2},
                      QueryCase{"HeadAndOneByte", 1025, {5, 5, 5}, {{0, 1024}, {1024, 1}}, 1},
                      QueryCase{"SecondAnswersMinusOne", 1025, {5, -1, 5}, {{0, 1024}, {1024, 1}}, 2},
                      QueryCase{"ExactlyTwoStretches", 65536, {5, 5, 5}, {{0, 1024}, {1024, 64512}}, 1},
                      QueryCase{"HeadMiddleAndOneByte", 65537, {5, 5, 5}, {{0, 1024}, {1024, 64512}, {65536, 1}}, 1},
                      QueryCase{"ThreeStretches", 100000, {5, 5, 5}, {{0, 1024}, {1024, 64512}, {65536, 34464}}, 1},
                      QueryCase{"LargeHeadRefused", 100000, {0, 5, 5}, {{0, 1024}}, 2},
                      QueryCase{"LargeMiddleRefused", 100000, {5, -1, 5}, {{0, 1024}, {1024, 64512}}, 2},
                      QueryCase{"LargeTailRefused", 100000, {5, 5, -1}, {{0, 1024}, {1024, 64512}, {65536, 34464}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The digest text is the lower-case hexadecimal MD5 of the bytes.
TEST_F(FingerprintCheckTest, PassesTheDigestOfAbcInLowerCase) {
  check_.Init();
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(Check(abc), kFingerprintMaySend);
  ASSERT_EQ(outcome_double::Doubles().engineCalls.size(), 1u);
  EXPECT_EQ(outcome_double::Doubles().engineCalls[0].digests[0], "900150983cd24fb0d6963f7d28e17f72");
}

struct NoEngineCase {
  const char* name;
  std::function<void(CDlpPreventLeakageBiz&)> prepare;  // Init included
  const char* checkSign;                                // expected "CheckSign is:" word, or null for no line
};
void PrintTo(const NoEngineCase& c, std::ostream* os) { *os << c.name; }

class NoEngineTest : public FingerprintCheckTest, public ::testing::WithParamInterface<NoEngineCase> {};

// Without an engine every file is refused, nothing is queried and no query
// line is written.
TEST_P(NoEngineTest, RefusesEveryFileWithoutQuerying) {
  GetParam().prepare(check_);
  EXPECT_EQ(Check(Content(10)), kFingerprintMayNotSend);
  EXPECT_EQ(Check(Content(100000)), kFingerprintMayNotSend);
  EXPECT_TRUE(outcome_double::Doubles().engineCalls.empty());
  EXPECT_TRUE(LinesOf(u"CDlpPreventLeakageBiz::DoProcess").empty());
  const auto initLines = LinesOf(u"CDlpPreventLeakageBiz::Init");
  if (GetParam().checkSign == nullptr) {
    EXPECT_TRUE(initLines.empty());
  } else {
    ASSERT_EQ(initLines.size(), 1u);
    EXPECT_NE(initLines[0].find(Utf16(std::string("CheckSign is:") + GetParam().checkSign + ", dllpath:")),
              std::u16string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoEngineTest,
                         ::testing::Values(NoEngineCase{"NotInitialised", [](CDlpPreventLeakageBiz&) {}, nullptr},
                                           NoEngineCase{"NoBaseDirectory",
                                                        [](CDlpPreventLeakageBiz& check) {
                                                          FrameworkDoubleSetPath(kPathBaseDirectory, u"");
                                                          check.Init();
                                                        },
                                                        nullptr},
                                           NoEngineCase{"LibraryAbsent",
                                                        [](CDlpPreventLeakageBiz& check) {
                                                          FrameworkDoubleSetPath(
                                                              kPathBaseDirectory,
                                                              Utf16(OUTCOME_ENGINE_ROOT "/absent").c_str());
                                                          check.Init();
                                                        },
                                                        "success"},
                                           NoEngineCase{"SignatureBad",
                                                        [](CDlpPreventLeakageBiz& check) {
                                                          FrameworkDouble()->signatureValid = false;
                                                          check.Init();
                                                        },
                                                        "fail"},
                                           NoEngineCase{"AfterUninit",
                                                        [](CDlpPreventLeakageBiz& check) {
                                                          check.Init();
                                                          check.Uninit();
                                                          check.Uninit();
                                                        },
                                                        "success"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's signature is verified at its path below the base directory.
TEST_F(FingerprintCheckTest, VerifiesTheEngineAtItsPathBelowTheBaseDirectory) {
  check_.Init();
  const std::u16string enginePath = Utf16(OUTCOME_ENGINE_ROOT) + u"\\dlp\\x86\\DispatchDB.dll";
  EXPECT_EQ(std::u16string(FrameworkDoubleVerifiedPath()), enginePath);
  const auto initLines = LinesOf(u"CDlpPreventLeakageBiz::Init");
  ASSERT_EQ(initLines.size(), 1u);
  EXPECT_NE(initLines[0].find(u"CheckSign is:success, dllpath:" + enginePath + u" "), std::u16string::npos);
  EXPECT_EQ(Check(Content(10)), kFingerprintMaySend);
}

// With the signature check switched off the engine loads unverified, even
// when its signature would be refused.
TEST_F(FingerprintCheckTest, SkipSignatureCheckLoadsWithoutVerifying) {
  FrameworkDouble()->skipSignatureCheck = true;
  FrameworkDouble()->signatureValid = false;
  check_.Init();
  EXPECT_EQ(FrameworkDouble()->verifyCalls, 0u);
  EXPECT_EQ(Check(Content(10)), kFingerprintMaySend);
  const auto initLines = LinesOf(u"CDlpPreventLeakageBiz::Init");
  ASSERT_EQ(initLines.size(), 1u);
  EXPECT_NE(initLines[0].find(u"CheckSign is:success"), std::u16string::npos);
}

}  // namespace
