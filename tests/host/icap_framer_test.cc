// IcapFramer: the ICAP transactions a client sends on one connection, what
// each one amounts to (head, encapsulated header section, decoded body,
// preview stops) and which ones are refused with which status, the same
// however the bytes are split into reads: whole, cut at every offset, and
// one byte at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/icap/icap_framer.h"
#include "tests/support/case_name.h"

namespace vorn_icap {
namespace {

using namespace std::string_literals;

constexpr size_t kTestBodyLimit = 64;

const std::string kGet = "GET http://site.test/ HTTP/1.1\r\nHost: site.test\r\n\r\n";
const std::string kPost = "POST http://site.test/up HTTP/1.1\r\nHost: site.test\r\nContent-Length: 11\r\n\r\n";

std::string Reqmod(const std::string& fields, const std::string& header, bool body) {
  return "REQMOD icap://127.0.0.1:1344/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n" + fields + "Encapsulated: req-hdr=0, " +
         (body ? "req-body=" : "null-body=") + std::to_string(header.size()) + "\r\n\r\n" + header;
}

const std::string kOptions = "OPTIONS icap://127.0.0.1:1344/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// What the framer reported, one line per event: a transaction's summary
// when complete, "preview" where it stopped for 100 Continue, "refused N".
std::string Summary(const IcapFramer& framer) {
  const IcapHead& head = framer.Head();
  std::string line = head.method == IcapMethod::kOptions ? "OPTIONS" : "REQMOD";
  if (head.allow204) line += " allow204";
  if (head.preview) line += " preview=" + std::to_string(*head.preview);
  if (head.closeAsked) line += " close";
  if (!framer.EncapsulatedHeader().empty()) line += " header=" + std::to_string(framer.EncapsulatedHeader().size());
  if (head.hasBody) line += " body=" + framer.Body();
  return line;
}

// Feeds the pieces in turn; after a preview stop it asks for the rest, after
// a transaction it moves on to the next one, as the service does.
std::vector<std::string> Frame(const std::string& bytes, const std::vector<size_t>& cuts) {
  IcapFramer framer(kTestBodyLimit);
  std::vector<std::string> events;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  size_t start = 0;
  for (const size_t end : ends) {
    IcapStep step = framer.Feed(std::string_view(bytes).substr(start, end - start));
    start = end;
    while (step != IcapStep::kNeedMore) {
      if (step == IcapStep::kRejected) {
        events.push_back("refused " + std::to_string(framer.RejectionStatus()));
        return events;
      }
      if (step == IcapStep::kPreviewEnd) {
        events.push_back("preview");
        step = framer.ContinueAfterPreview();
        continue;
      }
      events.push_back(Summary(framer));
      step = framer.Next();
    }
  }
  if (framer.InsideTransaction()) events.push_back("incomplete");
  return events;
}

// The bytes whole, cut once at every offset, and one byte at a time.
std::vector<std::vector<size_t>> Splits(size_t length) {
  std::vector<std::vector<size_t>> splits = {{}};
  std::vector<size_t> bytewise;
  for (size_t cut = 1; cut < length; ++cut) {
    splits.push_back({cut});
    bytewise.push_back(cut);
  }
  splits.push_back(bytewise);
  return splits;
}

struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> events;
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class IcapFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(IcapFramingTest, SameEventsHoweverSplit) {
  const FramingCase& c = GetParam();
  for (const std::vector<size_t>& cuts : Splits(c.bytes.size()))
    ASSERT_EQ(Frame(c.bytes, cuts), c.events)
        << "split into " << cuts.size() + 1 << " pieces, first cut at " << (cuts.empty() ? 0 : cuts.front());
}

const FramingCase kFramingCases[] = {
    {"options", kOptions, {"OPTIONS"}},
    {"options with a null body", "OPTIONS icap://h/reqmod ICAP/1.0\r\nEncapsulated: null-body=0\r\n\r\n", {"OPTIONS"}},
    {"get without body",
     Reqmod("Allow: 204\r\n", kGet, false),
     {"REQMOD allow204 header=" + std::to_string(kGet.size())}},
    {"body without preview",
     Reqmod("", kPost, true) + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
     {"REQMOD header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"whole body in the preview",
     Reqmod("Preview: 4096\r\n", kPost, true) + "b\r\nhello world\r\n0; ieof\r\n\r\n",
     {"REQMOD preview=4096 header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"ieof without a blank",
     Reqmod("Preview: 4096\r\n", kPost, true) + "b\r\nhello world\r\n0;ieof\r\n\r\n",
     {"REQMOD preview=4096 header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"preview then the rest",
     Reqmod("Preview: 5\r\nAllow: 204\r\n", kPost, true) + "5\r\nhello\r\n0\r\n\r\n6\r\n world\r\n0\r\n\r\n",
     {"preview", "REQMOD allow204 preview=5 header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"empty preview then the body",
     Reqmod("Preview: 0\r\n", kPost, true) + "0\r\n\r\nB\r\nhello world\r\n0\r\n\r\n",
     {"preview", "REQMOD preview=0 header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"chunk extensions",
     Reqmod("", kPost, true) + "b;name=value\r\nhello world\r\n0\r\n\r\n",
     {"REQMOD header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"connection close",
     Reqmod("Connection: keep-alive, close\r\n", kGet, false),
     {"REQMOD close header=" + std::to_string(kGet.size())}},
    {"allow among others",
     Reqmod("Allow: 206, 204\r\n", kGet, false),
     {"REQMOD allow204 header=" + std::to_string(kGet.size())}},
    {"pipelined transactions",
     kOptions + Reqmod("", kGet, false) + Reqmod("Preview: 0\r\n", kPost, true) + "0; ieof\r\n\r\n" + kOptions,
     {"OPTIONS", "REQMOD header=" + std::to_string(kGet.size()),
      "REQMOD preview=0 header=" + std::to_string(kPost.size()) + " body=", "OPTIONS"}},
    {"many chunks, each cut anywhere",
     Reqmod("", kPost, true) + "1\r\nh\r\n3\r\nell\r\n7;x=y\r\no world\r\n0\r\n\r\n",
     {"REQMOD header=" + std::to_string(kPost.size()) + " body=hello world"}},
    {"preview continuation pipelined behind a transaction",
     Reqmod("", kPost, true) + "2\r\nab\r\n0\r\n\r\n" + Reqmod("Preview: 3\r\n", kPost, true) +
         "3\r\nhel\r\n0\r\n\r\n2\r\nlo\r\n6\r\n world\r\n0\r\n\r\n" + Reqmod("", kGet, false),
     {"REQMOD header=" + std::to_string(kPost.size()) + " body=ab", "preview",
      "REQMOD preview=3 header=" + std::to_string(kPost.size()) + " body=hello world",
      "REQMOD header=" + std::to_string(kGet.size())}},
    {"body cut short", Reqmod("", kPost, true) + "b\r\nhello", {"incomplete"}},
    {"body at the limit",
     Reqmod("", kPost, true) + "40\r\n" + std::string(64, 'x') + "\r\n0\r\n\r\n",
     {"REQMOD header=" + std::to_string(kPost.size()) + " body=" + std::string(64, 'x')}},
};

INSTANTIATE_TEST_SUITE_P(Transactions, IcapFramingTest, testing::ValuesIn(kFramingCases),
                         [](const testing::TestParamInfo<FramingCase>& info) { return CaseName(info.param.name); });

// Each refusal ends the connection's framing: nothing after it is read.
const FramingCase kRefusedCases[] = {
    {"bare LF in the head", "OPTIONS icap://h/reqmod ICAP/1.0\nHost: h\r\n\r\n", {"refused 400"}},
    {"CR without LF", "OPTIONS icap://h/reqmod ICAP/1.0\r\nHost:\rh\r\n\r\n", {"refused 400"}},
    {"NUL in a field", "OPTIONS icap://h/reqmod ICAP/1.0\r\nHost: h\0\r\n\r\n"s, {"refused 400"}},
    {"NUL in the request line", "OPTIONS icap://h/re\0qmod ICAP/1.0\r\nHost: h\r\n\r\n"s, {"refused 400"}},
    {"CR in the request line", "OPTIONS icap://h/re\rqmod ICAP/1.0\r\nHost: h\r\n\r\n", {"refused 400"}},
    {"folded field", "OPTIONS icap://h/reqmod ICAP/1.0\r\nHost: h\r\n more\r\n\r\n", {"refused 400"}},
    {"space before colon", "OPTIONS icap://h/reqmod ICAP/1.0\r\nHost : h\r\n\r\n", {"refused 400"}},
    {"not ICAP", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", {"refused 400"}},
    {"other version", "OPTIONS icap://h/reqmod ICAP/2.0\r\n\r\n", {"refused 505"}},
    {"respmod", "RESPMOD icap://h/respmod ICAP/1.0\r\nEncapsulated: null-body=0\r\n\r\n", {"refused 405"}},
    {"unknown method", "BREW icap://h/reqmod ICAP/1.0\r\n\r\n", {"refused 405"}},
    {"reqmod without Encapsulated", "REQMOD icap://h/reqmod ICAP/1.0\r\nHost: h\r\n\r\n", {"refused 400"}},
    {"two Encapsulated fields",
     "REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=49\r\nEncapsulated: req-hdr=0, "
     "null-body=49\r\n\r\n" +
         kGet,
     {"refused 400"}},
    {"response in a reqmod",
     "REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: res-hdr=0, null-body=49\r\n\r\n" + kGet,
     {"refused 400"}},
    {"no request header",
     "REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: req-body=0\r\n\r\n0\r\n\r\n",
     {"refused 400"}},
    {"offset not a number",
     "REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=4x\r\n\r\n",
     {"refused 400"}},
    {"options with a body", "OPTIONS icap://h/reqmod ICAP/1.0\r\nEncapsulated: opt-body=0\r\n\r\n", {"refused 400"}},
    {"header offset past its end",
     "REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=45\r\n\r\n" + kGet,
     {"refused 400"}},
    {"two Preview fields", Reqmod("Preview: 0\r\nPreview: 0\r\n", kGet, false), {"refused 400"}},
    {"preview not a number", Reqmod("Preview: -1\r\n", kGet, false), {"refused 400"}},
    {"chunk size not hexadecimal", Reqmod("", kPost, true) + "zz\r\nhello\r\n0\r\n\r\n", {"refused 400"}},
    {"chunk size with a sign", Reqmod("", kPost, true) + "+5\r\nhello\r\n0\r\n\r\n", {"refused 400"}},
    {"chunk size without CR", Reqmod("", kPost, true) + "5\nhello\r\n0\r\n\r\n", {"refused 400"}},
    {"chunk data longer than its size", Reqmod("", kPost, true) + "5\r\nhello!\r\n0\r\n\r\n", {"refused 400"}},
    {"no empty line after the last chunk",
     Reqmod("", kPost, true) + "5\r\nhello\r\n0\r\nTrailer: x\r\n\r\n",
     {"refused 400"}},
    {"chunk size overflowing", Reqmod("", kPost, true) + "10000000000000000\r\n", {"refused 400"}},
    {"body over the limit", Reqmod("", kPost, true) + "41\r\n", {"refused 413"}},
    {"body over the limit in two chunks",
     Reqmod("", kPost, true) + "20\r\n" + std::string(32, 'x') + "\r\n21\r\n",
     {"refused 413"}},
    {"second transaction malformed",
     kOptions + "OPTIONS icap://h/ ICAP/1.0\nHost: h\r\n\r\n",
     {"OPTIONS", "refused 400"}},
};

INSTANTIATE_TEST_SUITE_P(Refused, IcapFramingTest, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<FramingCase>& info) { return CaseName(info.param.name); });

// A head or an encapsulated header section without an end is refused once
// it passes its limit, not buffered on.
TEST(IcapFramerLimits, EndlessHeadsAreRefused) {
  IcapFramer head(kTestBodyLimit);
  EXPECT_EQ(head.Feed("OPTIONS icap://h/reqmod ICAP/1.0\r\nX: " + std::string(kMaxIcapHeadBytes, 'a')),
            IcapStep::kRejected);
  EXPECT_EQ(head.RejectionStatus(), kIcapBadRequest);

  IcapFramer encapsulated(kTestBodyLimit);
  EXPECT_EQ(encapsulated.Feed("REQMOD icap://h/reqmod ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=" +
                              std::to_string(kMaxEncapsulatedHeaderBytes + 1) + "\r\n\r\n"),
            IcapStep::kRejected);
  EXPECT_EQ(encapsulated.RejectionStatus(), kIcapBadRequest);

  IcapFramer chunkLine(kTestBodyLimit);
  EXPECT_EQ(chunkLine.Feed(Reqmod("", kPost, true) + "5;" + std::string(2048, 'e')), IcapStep::kRejected);
}

// The fields of the head stay readable for the service (the client address
// header among them), names matched without regard to case.
TEST(IcapFramerFields, FieldsAreFoundByName) {
  IcapFramer framer(kTestBodyLimit);
  ASSERT_EQ(framer.Feed(Reqmod("x-client-ip:  192.0.2.7 \r\n", kGet, false)), IcapStep::kComplete);
  EXPECT_EQ(framer.Head().Field("X-Client-IP"), "192.0.2.7");
  EXPECT_FALSE(framer.Head().Field("X-Client-Username").has_value());
  EXPECT_EQ(framer.EncapsulatedHeader(), kGet);
}

}  // namespace
}  // namespace vorn_icap
