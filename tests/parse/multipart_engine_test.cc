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
  int OnPartData(MultipartEngine*, const char* data, size_t length, size_t) override {
    if (length == 0) return 0;  // empty pieces carry nothing to log
    const auto at = reinterpret_cast<uintptr_t>(data);
    const auto begin = reinterpret_cast<uintptr_t>(fedStart);
    if (at < begin || at + length > begin + fedLength) contentInBuffer = false;
    Piece("data", data, length);
    return 0;
  }
  int OnPartDataEnd(MultipartEngine*) override { return Event("end"); }
  int OnBodyEnd(MultipartEngine*) override { return Event("body-end"); }
  int OnMalformedHeader(MultipartEngine*) override { return Event("malformed"); }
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

const std::vector<std::string> kFilePartHeaders = {"begin", "field:Content-Disposition",
                                                   "value:form-data; name=\"f\"; filename=\"a.txt\"", "headers"};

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
      "value:x", "headers", "data:second", "end", "body-end"}},
    {"content begins with CR", FilePart("\rabc") + "--XyZ--", FileLog({"data:\rabc", "end", "body-end"})},
    {"content begins with CR LF", FilePart("\r\nabc") + "--XyZ--", FileLog({"data:\r\nabc", "end", "body-end"})},
    {"content begins with CR LF and part of the delimiter", FilePart("\r\n--Xy!") + "--XyZ--",
     FileLog({"data:\r\n--Xy!", "end", "body-end"})},
    {"content ends with CR", FilePart("abc\r") + "--XyZ--", FileLog({"data:abc\r", "end", "body-end"})},
    {"CR CR LF and partial delimiters", FilePart("a\r\r\n--X\r\n--Xy") + "--XyZ--",
     FileLog({"data:a\r\r\n--X\r\n--Xy", "end", "body-end"})},
    {"empty content", FilePart("") + "--XyZ--", FileLog({"end", "body-end"})},
    {"epilogue after the closing delimiter is ignored", FilePart("z") + "--XyZ-- trailing\r\nepilogue\r\n--XyZX\r\n",
     FileLog({"data:z", "end", "body-end"})},
    {"a delimiter line in the epilogue opens a part", FilePart("z") + "--XyZ--\r\n--XyZ\r\nX: y\r\n\r\nw",
     FileLog({"data:z", "end", "body-end", "begin", "field:X", "value:y", "headers", "data:w"})},
    {"CR LF preamble", "\r\n--XyZ\r\n\r\nv\r\n--XyZ--", {"begin", "headers", "data:v", "end", "body-end"}},
    {"text preamble with partial delimiters",
     "pre\r\n--Xy\r\n--XyZX\r\n-\n--XyZ\r\n\r\nv\r\n--XyZ--",
     {"begin", "headers", "data:v", "end", "body-end"}},
    {"close delimiter before the first part",
     "--XyZ--\r\n--XyZ\r\nA: b\r\n\r\nv\r\n--XyZ--",
     {"begin", "end", "begin", "field:A", "value:b", "headers", "data:v", "end", "body-end"}},
    {"part after a close delimiter before the first part",
     "--XyZ--\r\nA: b\r\n\r\nv\r\n--XyZ--",
     {"begin", "field:A", "value:b", "headers", "data:v", "end", "body-end"}},
    {"bare LF line ends",
     "--XyZ\nContent-Disposition: form-data; name=\"f\"\n\nline\r\nmore\n--XyZ--\n",
     {"begin", "field:Content-Disposition", "value:form-data; name=\"f\"", "headers", "data:line\r\nmore", "end",
      "body-end"}},
    {"bare LF delimiter inside CR LF content", FilePart("a\n--XyZ\r\nB: c\r\n\r\nd") + "--XyZ--",
     FileLog({"data:a", "end", "begin", "field:B", "value:c", "headers", "data:d", "end", "body-end"})},
    {"bare LF delimiter right after a line end",
     "--XyZ\r\n\r\n\r\n\n--XyZ\r\n\r\nw\r\n--XyZ--",
     {"begin", "headers", "data:\r\n", "end", "begin", "headers", "data:w", "end", "body-end"}},
    {"transport padding after delimiters",
     "--XyZ \t\r\n\r\nv\r\n--XyZ\t\r\n\r\nw\r\n--XyZ--",
     {"begin", "headers", "data:v", "end", "begin", "headers", "data:w", "end", "body-end"}},
    {"delimiter followed by other bytes is content", FilePart("a\r\n--XyZX\r\n--XyZ-x") + "--XyZ--",
     FileLog({"data:a\r\n--XyZX\r\n--XyZ-x", "end", "body-end"})},
    {"token characters in header names",
     "--XyZ\r\nX_Note-2!#$%&'*+.^`|~: v\r\nContent-MD5: m\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:X_Note-2!#$%&'*+.^`|~", "value:v", "field:Content-MD5", "value:m", "headers", "data:x", "end",
      "body-end"}},
    {"whitespace before the colon",
     "--XyZ\r\nContent-Type \t: text/plain\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:Content-Type", "value:text/plain", "headers", "data:x", "end", "body-end"}},
    {"folded header lines",
     "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"f\";\r\n\t filename=\"a.txt\"\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:Content-Disposition", "value:form-data; name=\"f\"; filename=\"a.txt\"", "headers", "data:x",
      "end", "body-end"}},
    {"header line without colon is skipped",
     "--XyZ\r\nno colon here\r\nA: b\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:no", "malformed", "field:A", "value:b", "headers", "data:x", "end", "body-end"}},
    {"header line with a control byte is skipped",
     "--XyZ\r\n\x01A: b\r\nC: d\r\n\r\nx\r\n--XyZ--",
     {"begin", "malformed", "field:C", "value:d", "headers", "data:x", "end", "body-end"}},
    {"header named like the delimiter",
     "--XyZ\r\n--XyZa: b\r\n--Xy: c\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:--XyZa", "value:b", "field:--Xy", "value:c", "headers", "data:x", "end", "body-end"}},
    {"delimiter right after the headers",
     "--XyZ\r\nA: b\r\n\r\n--XyZ\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:A", "value:b", "headers", "end", "begin", "headers", "data:x", "end", "body-end"}},
    {"CR alone inside a header value",
     "--XyZ\r\nA: b\rc\r\n\r\nx\r\n--XyZ--",
     {"begin", "field:A", "value:b\rc", "headers", "data:x", "end", "body-end"}},
    {"header names any token",
     "--XyZ\r\nContent-MD5: x\r\n\r\nv\r\n--XyZ--",
     {"begin", "field:Content-MD5", "value:x", "headers", "data:v", "end", "body-end"}},
    {"empty header value",
     "--XyZ\r\nX-Empty:\r\n\r\nv\r\n--XyZ--",
     {"begin", "field:X-Empty", "value:", "headers", "data:v", "end", "body-end"}},
};

std::vector<std::string> FeedInBuffers(const std::string& body, const std::vector<size_t>& cuts,
                                       bool* contentInBuffer) {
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

const MultipartCallbacks kCountingCallbacks = {CountData,   CountData,   CountData,   CountNotify,
                                               CountNotify, CountNotify, CountNotify, CountNotify};

// Execute consumes everything, whatever the bytes, or stops at the byte whose callback said stop.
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
      {"--B\r\nA1: v", -1, 10},
      {"--C", -1, 3},
      {body, 0, 4},   // on part data begin, at the LF of the opening line
      {body, 1, 6},   // on header field, at ':'
      {body, 3, 12},  // on headers complete, at the LF of the blank line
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

// A line that starts with the whole delimiter and goes on with other bytes is
// noted wherever it stands, whole, split at every position and byte by byte;
// delimiter lines, padded or closing, and lines with only part of the
// delimiter are not.
TEST(MultipartEngine, NotesLinesThatStartWithTheWholeDelimiter) {
  const struct {
    const char* name;
    std::string body;
    bool noted;
  } cases[] = {
      {"in part content", "--B\r\nA: v\r\n\r\nx\r\n--Bx\r\ny\r\n--B--", true},
      {"in part content after a bare LF", "--B\nA: v\n\nx\n--B1\ny\n--B--", true},
      {"in the preamble", "pre\r\n--BB\r\n--B\r\nA: v\r\n\r\nx\r\n--B--", true},
      {"among the part headers", "--B\r\nA: v\r\n--B.x\r\n\r\nx\r\n--B--", true},
      {"one hyphen after it", "--B\r\nA: v\r\n\r\nx\r\n--B-x\r\n--B--", true},
      {"padding then other bytes", "--B\r\nA: v\r\n\r\nx\r\n--B \tx\r\n--B--", true},
      {"a CR not ending the line", "--B\r\nA: v\r\n\r\nx\r\n--B\rx\n--B--", true},
      {"delimiter lines only", "--B\r\nA: v\r\n\r\nx\r\n--B\r\n\r\ny\r\n--B--", false},
      {"padded delimiter line", "--B \t\r\nA: v\r\n\r\nx\r\n--B  \r\n\r\ny\r\n--B--", false},
      {"close delimiter with text after it", "--B\r\nA: v\r\n\r\nx\r\n--B--tail\r\n", false},
      {"part of the delimiter", "--B\r\nA: v\r\n\r\nx\r\n--\r\n-B\r\n--B--", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut <= c.body.size(); ++cut) {
      MultipartEnginePtr engine(MultipartEngine::Create("--B", &kCountingCallbacks));
      ASSERT_TRUE(engine);
      Counter counter;
      engine->SetOwner(&counter);
      engine->Execute(c.body.data(), cut);
      engine->Execute(c.body.data() + cut, c.body.size() - cut);
      EXPECT_EQ(engine->SawDelimiterPrefixLine(), c.noted) << "split at " << cut;
    }
    MultipartEnginePtr engine(MultipartEngine::Create("--B", &kCountingCallbacks));
    Counter counter;
    engine->SetOwner(&counter);
    for (const char& byte : c.body) engine->Execute(&byte, 1);
    EXPECT_EQ(engine->SawDelimiterPrefixLine(), c.noted) << "byte by byte";
  }
}

}  // namespace
