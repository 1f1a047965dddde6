// Each body is fed whole, split at every byte position and byte by byte; the
// event log must not depend on where a buffer ends.

#include "parse/multipart_engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "parse/multipart_parser.h"
#include "tests/support/case_name.h"

namespace {

// Logs every notification; consecutive pieces of one kind are merged, since
// where a piece ends depends on the buffers.
class RecordingParser : public CMultipartParser {
 public:
  std::vector<std::string> log;
  // Every content piece lay in the buffer being fed.
  bool contentInBuffer = true;
  const char* fedStart = nullptr;
  size_t fedLength = 0;

  void FeedBuffer(const char* data, size_t length) {
    fedStart = data;
    fedLength = length;
    Feed(data, length);
  }

 private:
  void Piece(const std::string& kind, const char* data, size_t length) {
    const std::string prefix = kind + ":";
    if (!log.empty() && log.back().rfind(prefix, 0) == 0) {
      log.back().append(data, length);
    } else {
      log.push_back(prefix + std::string(data, length));
    }
  }
  int Event(const char* name) {
    log.push_back(name);
    return 0;
  }

  int OnHeaderField(MultipartEngine*, const char* data, size_t length) override {
    Piece("field", data, length);
    return 0;
  }
  int OnHeaderValue(MultipartEngine*, const char* data, size_t length) override {
    Piece("value", data, length);
    return 0;
  }
  int OnHeadersComplete(MultipartEngine*) override { return Event("headers"); }
  int OnPartDataBegin(MultipartEngine*) override { return Event("begin"); }
  int OnPartData(MultipartEngine*, const char* data, size_t length) override {
    if (length == 0) return 0;  // empty pieces carry nothing to log
    const auto at = reinterpret_cast<uintptr_t>(data);
    const auto begin = reinterpret_cast<uintptr_t>(fedStart);
    if (at < begin || at + length > begin + fedLength) contentInBuffer = false;
    Piece("data", data, length);
    return 0;
  }
  int OnPartDataEnd(MultipartEngine*) override { return Event("end"); }
  int OnBodyEnd(MultipartEngine*) override { return Event("body-end"); }
};

struct EngineCase {
  const char* name;
  std::string body;
  std::vector<std::string> log;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

const char kDisposition[] = "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n";

std::string FilePart(const std::string& content) {
  return std::string("--XyZ\r\n") + kDisposition + "\r\n" + content + "\r\n";
}

const std::vector<std::string> kFilePartHeaders = {
    "begin", "field:Content-Disposition", "value:form-data; name=\"f\"; filename=\"a.txt\"", "headers"};

std::vector<std::string> FileLog(const std::vector<std::string>& rest) {
  std::vector<std::string> log = kFilePartHeaders;
  log.insert(log.end(), rest.begin(), rest.end());
  return log;
}

const EngineCase kEngineCases[] = {
    {"one part", FilePart("abc") + "--XyZ--\r\n", FileLog({"data:abc", "end", "body-end"})},
    {"two parts",
     "--XyZ\r\nContent-Type:  text/plain\r\n\r\nfirst\r\n--XyZ\r\nX-Note: \tx\r\n\r\nsecond\r\n--XyZ--",
     {"begin", "field:Content-Type", "value:text/plain", "headers", "data:first", "end", "begin", "field:X-Note",
      "value:\tx", "headers", "data:second", "end", "body-end"}},
    {"content begins with CR", FilePart("\rabc") + "--XyZ--", FileLog({"data:\rabc", "end", "body-end"})},
    {"content begins with CR LF", FilePart("\r\nabc") + "--XyZ--", FileLog({"data:\r\nabc", "end", "body-end"})},
    {"content begins with CR LF and part of the delimiter", FilePart("\r\n--Xy!") + "--XyZ--",
     FileLog({"data:\r\n--Xy!", "end", "body-end"})},
    {"content ends with CR", FilePart("abc\r") + "--XyZ--", FileLog({"data:abc\r", "end", "body-end"})},
    {"CR CR LF and partial delimiters", FilePart("a\r\r\n--X\r\n--Xy") + "--XyZ--",
     FileLog({"data:a\r\r\n--X\r\n--Xy", "end", "body-end"})},
    {"empty content", FilePart("") + "--XyZ--", FileLog({"end", "body-end"})},
    {"bytes after the closing delimiter are ignored", FilePart("z") + "--XyZ--\r\n--XyZ\r\ngarbage",
     FileLog({"data:z", "end", "body-end"})},
    {"empty header value", "--XyZ\r\nX-Empty:\r\n\r\nv\r\n--XyZ--",
     {"begin", "field:X-Empty", "value:", "headers", "data:v", "end", "body-end"}},
};

// Rejected bodies: the log shows how far the engine got. (A later buffer
// resumes from the state the engine stopped in, so these depend on the split.)
const EngineCase kRejectedCases[] = {
    {"leading CR LF", "\r\n--XyZ\r\n\r\nv\r\n--XyZ--", {}},
    {"preamble", "preamble\r\n--XyZ\r\n\r\nv\r\n--XyZ--", {}},
    {"header name with a digit", "--XyZ\r\nContent-MD5: x\r\n\r\nv\r\n--XyZ--", {"begin"}},
    {"header name with an underscore", "--XyZ\r\nX_Note: x\r\n\r\nv\r\n--XyZ--", {"begin"}},
    {"space after the delimiter", FilePart("abc") + "--XyZ \r\n", FileLog({"data:abc", "end"})},
    {"delimiter line without LF", "--XyZ\rX", {}},
};

std::vector<std::string> FeedInBuffers(const std::string& body, const std::vector<size_t>& cuts, bool* contentInBuffer) {
  RecordingParser parser;
  EXPECT_TRUE(parser.SetBoundary("--XyZ"));
  // Each buffer in its own allocation, so no two are adjacent in memory.
  size_t start = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (const size_t end : ends) {
    const std::vector<char> buffer(body.begin() + start, body.begin() + end);
    parser.FeedBuffer(buffer.data(), buffer.size());
    start = end;
  }
  if (contentInBuffer) *contentInBuffer = parser.contentInBuffer;
  return parser.log;
}

class EngineTest : public ::testing::TestWithParam<EngineCase> {};

// A body in one buffer gives the expected log, with every content piece inside the buffer.
TEST_P(EngineTest, WholeBody) {
  bool contentInBuffer = false;
  EXPECT_EQ(FeedInBuffers(GetParam().body, {}, &contentInBuffer), GetParam().log);
  EXPECT_TRUE(contentInBuffer);
}

// The same log whatever position splits the body into two buffers.
TEST_P(EngineTest, SplitAtEveryPosition) {
  for (size_t cut = 0; cut <= GetParam().body.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(FeedInBuffers(GetParam().body, {cut}, nullptr), GetParam().log);
  }
}

// The same log when every byte is its own buffer.
TEST_P(EngineTest, ByteByByte) {
  std::vector<size_t> cuts;
  for (size_t cut = 1; cut < GetParam().body.size(); ++cut) cuts.push_back(cut);
  EXPECT_EQ(FeedInBuffers(GetParam().body, cuts, nullptr), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Bodies, EngineTest, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return CaseName(info.param.name); });

// A body the engine rejects stops it at the offending byte; nothing after it is reported.
TEST(MultipartEngine, RejectedBodiesStopAtTheOffendingByte) {
  for (const EngineCase& c : kRejectedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FeedInBuffers(c.body, {}, nullptr), c.log);
  }
}

// Counts the engine's events for the stop-position checks.
struct Counter {
  int events = 0;
  int stopAt = -1;  // the event whose callback returns non-zero
};

int CountData(MultipartEngine* engine, const char*, size_t) {
  auto* counter = static_cast<Counter*>(engine->GetOwner());
  return counter->events++ == counter->stopAt;
}
int CountNotify(MultipartEngine* engine) { return CountData(engine, nullptr, 0); }

const MultipartCallbacks kCountingCallbacks = {CountData,   CountData,   CountData,  CountNotify,
                                               CountNotify, CountNotify, CountNotify};

// Execute consumes everything, stops at the rejected byte, or at the byte whose callback said stop.
TEST(MultipartEngine, ExecuteReturnsTheStopPosition) {
  const std::string body = "--B\r\nA: v\r\n\r\nxy\r\n--B--";
  struct Case {
    std::string bytes;
    int stopAt;
    size_t consumed;
  };
  const Case cases[] = {
      {body, -1, body.size()},
      {"", -1, 0},
      {"--B\r\nA1: v", -1, 6},
      {"--C", -1, 2},
      {body, 0, 4},   // on part data begin, at the LF of the opening line
      {body, 1, 6},   // on header field, at ':'
      {body, 3, 13},  // on headers complete, at the first content byte
      {body, 4, 15},  // on part data, at the CR after "xy"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes + " stop " + std::to_string(c.stopAt));
    Counter counter{0, c.stopAt};
    MultipartEnginePtr engine(MultipartEngine::Create("--B", &kCountingCallbacks));
    ASSERT_TRUE(engine);
    engine->SetOwner(&counter);
    EXPECT_EQ(engine->Execute(c.bytes.data(), c.bytes.size()), c.consumed);
  }
}

// No engine exists for an empty delimiter, so Feed does nothing.
TEST(CMultipartParser, EmptyDelimiterGivesNoEngine) {
  RecordingParser parser;
  EXPECT_TRUE(parser.SetBoundary("--XyZ"));
  EXPECT_FALSE(parser.SetBoundary(""));
  const std::string body = FilePart("abc");
  parser.FeedBuffer(body.data(), body.size());
  EXPECT_TRUE(parser.log.empty());
  EXPECT_EQ(MultipartEngine::Create("", &kCountingCallbacks), nullptr);
}

}  // namespace
