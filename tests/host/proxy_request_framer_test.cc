// RequestFramer: where a client's request ends, the admitted bytes it
// hands on for judging and forwarding, which requests are refused before
// anything of them can be forwarded, and that the answer does not depend on
// how the bytes were split into reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/proxy/proxy_options.h"
#include "host/proxy/request_framer.h"

namespace vorn_proxy {
namespace {

constexpr size_t kTestLimit = 4096;

RequestFramer MakeFramer(size_t maxRequestBytes = kTestLimit, size_t maxHeaderBytes = kDefaultMaxHeaderBytes) {
  return RequestFramer(maxRequestBytes, maxHeaderBytes, {});
}

// The request line and Host field every case starts with, as sent and as
// admitted.
const std::string kPost = "POST http://upload.test/put HTTP/1.1\r\nHost: upload.test\r\n";
const std::string kAdmittedPost = "POST /put HTTP/1.1\r\nHost: upload.test\r\n";

struct FramedCase {
  const char* name;
  std::string request;
  std::string admitted;        // what is judged and forwarded
  std::string following = "";  // bytes sent behind the request
  std::string leading = "";    // blank lines before it, which are not part of it

  std::string Bytes() const { return leading + request + following; }
};

// Feeds `bytes` in pieces cut at `cuts` (ascending offsets) and returns
// the framing after the last piece; once framed, the rest is handed over in
// one piece, as the connection stops reading then.
Framing FeedInPieces(RequestFramer& framer, const std::string& bytes, const std::vector<size_t>& cuts) {
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  size_t start = 0;
  for (const size_t end : ends) {
    const Framing framing = framer.Feed(std::string_view(bytes).substr(start, end - start));
    start = end;
    if (framing != Framing::kNeedMore) return framer.Feed(std::string_view(bytes).substr(start));
  }
  return Framing::kNeedMore;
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

void PrintTo(const FramedCase& c, std::ostream* out) { *out << c.name; }

class FramedRequestTest : public testing::TestWithParam<FramedCase> {};

// A well-framed request completes at its last byte however it arrives and
// is handed on as admitted, and the bytes after it are kept for the next
// request.
TEST_P(FramedRequestTest, CompletesAtItsLastByteForEverySplit) {
  const FramedCase& c = GetParam();
  const std::string bytes = c.Bytes();
  for (const std::vector<size_t>& cuts : Splits(bytes.size())) {
    RequestFramer framer = MakeFramer();
    ASSERT_EQ(FeedInPieces(framer, bytes, cuts), Framing::kComplete) << cuts.size() << " cuts";
    ASSERT_EQ(framer.Request(), c.admitted);
    ASSERT_EQ(framer.Remainder(), c.following);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FramedRequestTest,
    testing::Values(
        FramedCase{"GetWithoutBody", "GET http://upload.test/ HTTP/1.1\r\nHost: upload.test\r\n\r\n",
                   "GET / HTTP/1.1\r\nHost: upload.test\r\n\r\n"},
        FramedCase{"ContentLength", kPost + "Content-Length: 5\r\n\r\nhello",
                   kAdmittedPost + "Content-Length: 5\r\n\r\nhello"},
        FramedCase{"ContentLengthWithLeadingZeros", kPost + "Content-Length: 0005\r\n\r\nhello",
                   kAdmittedPost + "Content-Length: 5\r\n\r\nhello"},
        FramedCase{"ChunkedWithExtensionAndTrailer",
                   kPost + "Transfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n",
                   kAdmittedPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"},
        FramedCase{"ChunkSizesWithLeadingZerosAndFramingTrailers",
                   kPost + "Transfer-Encoding: chunked\r\n\r\n0010\r\n" + std::string(16, 'x') +
                       "\r\n000\r\nContent-Length: 50\r\nHost: evil.test\r\n\r\n",
                   kAdmittedPost + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n"},
        FramedCase{"ChunkedWithoutData", kPost + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
                   kAdmittedPost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        FramedCase{"PipelinedBehindAnother", kPost + "Content-Length: 2\r\n\r\nab",
                   kAdmittedPost + "Content-Length: 2\r\n\r\nab", "GET http://upload.test/ HTTP/1.1\r\n"},
        FramedCase{"ChunkedPipelinedBehindAnother", kPost + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                   kAdmittedPost + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                   "GET http://upload.test/ HTTP/1.1\r\n"},
        FramedCase{"BlankLinesBeforeTheRequestLine", "GET http://upload.test/ HTTP/1.1\r\nHost: upload.test\r\n\r\n",
                   "GET / HTTP/1.1\r\nHost: upload.test\r\n\r\n", "", "\r\n\r\n"},
        FramedCase{"ConnectFollowedByTunnelBytes", "CONNECT upload.test:443 HTTP/1.1\r\nHost: upload.test:443\r\n\r\n",
                   "CONNECT upload.test:443 HTTP/1.1\r\nHost: upload.test:443\r\n\r\n", "\x16\x03\x01"}),
    [](const testing::TestParamInfo<FramedCase>& info) { return info.param.name; });

struct RefusedCase {
  const char* name;
  std::string bytes;
  int status;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedRequestTest : public testing::TestWithParam<RefusedCase> {};

// A request that servers could frame differently, or that is malformed or
// too large, is refused with its status however it arrives, and never
// reported complete.
TEST_P(RefusedRequestTest, IsRefusedForEverySplit) {
  const RefusedCase& c = GetParam();
  for (const std::vector<size_t>& cuts : Splits(c.bytes.size())) {
    RequestFramer framer = MakeFramer();
    ASSERT_EQ(FeedInPieces(framer, c.bytes, cuts), Framing::kRejected) << cuts.size() << " cuts";
    ASSERT_EQ(framer.RejectionStatus(), c.status);
    ASSERT_TRUE(framer.Request().empty());
  }
}

const std::string kSmuggled = "GET http://upload.test/x HTTP/1.1\r\nHost: upload.test\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    AmbiguousFraming, RefusedRequestTest,
    testing::Values(
        RefusedCase{"ContentLengthAndTransferEncoding",
                    kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kSmuggled, 400},
        RefusedCase{"TransferEncodingAndContentLength",
                    kPost + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        RefusedCase{"TwoEqualContentLengths", kPost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
        RefusedCase{"TwoDifferentContentLengths", kPost + "Content-Length: 3\r\ncontent-length: 60\r\n\r\nabc", 400},
        RefusedCase{"ContentLengthList", kPost + "Content-Length: 3, 3\r\n\r\nabc", 400},
        RefusedCase{"SignedContentLength", kPost + "Content-Length: +3\r\n\r\nabc", 400},
        RefusedCase{"SpaceBeforeColonOfContentLength", kPost + "Content-Length : 3\r\n\r\nabc" + kSmuggled, 400},
        RefusedCase{"SpaceBeforeColonOfTransferEncoding", kPost + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
        RefusedCase{"TabBeforeColon", kPost + "Content-Length\t: 3\r\n\r\nabc", 400},
        RefusedCase{"ObsFoldedTransferEncoding", kPost + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", 400},
        RefusedCase{"ObsFoldedOtherField", kPost + "X-Note: a\r\n\tb\r\nContent-Length: 0\r\n\r\n", 400},
        RefusedCase{"BareLfLineEnds",
                    "POST http://upload.test/put HTTP/1.1\nHost: upload.test\nContent-Length: 3\n\nabc", 400},
        RefusedCase{"OneBareLfField", kPost + "Content-Length: 3\n\r\nabc", 400},
        RefusedCase{"BareCrInsideAField", kPost + "X-Note: a\rContent-Length: 3\r\n\r\nabc", 400},
        RefusedCase{"NulInsideAField", kPost + std::string("X-Note: a\0b\r\n\r\n", 15), 400},
        RefusedCase{"TransferCodingOtherThanChunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
        RefusedCase{"ChunkedTwice", kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                    400},
        RefusedCase{"ChunkedInHttp10",
                    "POST http://upload.test/put HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        RefusedCase{"TwoHostFields", kPost + "Host: other.test\r\n\r\n", 400},
        RefusedCase{"ChunkDataNotEndedByCrlf", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", 400},
        RefusedCase{"ChunkSizeLineWithBareLf", kPost + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400},
        RefusedCase{"ChunkSizeLineWithBareCr", kPost + "Transfer-Encoding: chunked\r\n\r\n3\rXabc\r\n0\r\n\r\n", 400},
        RefusedCase{"LastChunkWithBareLf", kPost + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\n\r\n", 400},
        RefusedCase{"TrailerWithBareLf", kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\n\r\n", 400},
        RefusedCase{"FoldedTrailer", kPost + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\n 2\r\n\r\n", 400},
        RefusedCase{"ChunkSizeNotHex", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        RefusedCase{"NotAnHttpMethod", "GARBAGE http://upload.test/ HTTP/1.1\r\n\r\n", 400},
        RefusedCase{"TlsRecordInsteadOfARequest", "\x16\x03\x01 hello\r\n\r\n", 400},
        RefusedCase{"FieldWithoutColon", kPost + "Content-Length 3\r\n\r\nabc", 400},
        RefusedCase{"GetWithABody",
                    "GET http://upload.test/ HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 3\r\n\r\nabc", 400}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedRequestTest,
    testing::Values(RefusedCase{"AnnouncedBodyBeyondTheLimit", kPost + "Content-Length: 5000\r\n\r\n", 413},
                    RefusedCase{"ChunkedBodyBeyondTheLimit",
                                kPost + "Transfer-Encoding: chunked\r\n\r\n" + "800\r\n" + std::string(0x800, 'a') +
                                    "\r\n" + "800\r\n" + std::string(0x800, 'b') + "\r\n",
                                413}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// A header section longer than the limit is refused with 431, before its
// end arrives or with it, in one piece or many, at every size above the
// limit (http-parser's own limit, which answers 400, is never reached).
TEST(RequestFramerTest, RefusesEveryOverlongHeaderSectionWith431) {
  for (const size_t limit : {size_t{1024}, kMaxHeaderBytesCeiling}) {
    for (const size_t size : {limit + 1, limit + 2048, limit + 20 * 1024, size_t{120 * 1024}}) {
      const std::string filler = "X-Long: " + std::string(size - kPost.size() - 12, 'a') + "\r\n";
      const std::string section = kPost + filler + "\r\n";
      ASSERT_EQ(section.size(), size);
      for (const bool whole : {true, false}) {
        RequestFramer framer = MakeFramer(kDefaultMaxRequestBytes, limit);
        Framing framing = Framing::kNeedMore;
        if (whole) framing = framer.Feed(section);
        for (size_t at = 0; !whole && at < section.size() && framing == Framing::kNeedMore; at += 1000)
          framing = framer.Feed(std::string_view(section).substr(at, 1000));
        EXPECT_EQ(framing, Framing::kRejected) << limit << " " << size;
        EXPECT_EQ(framer.RejectionStatus(), 431) << limit << " " << size;
      }
    }
  }
  RequestFramer framer = MakeFramer(kDefaultMaxRequestBytes, 1024);
  EXPECT_EQ(framer.Feed(kPost + "X-Long: " + std::string(1024 - kPost.size() - 12, 'a') + "\r\n\r\n"),
            Framing::kComplete);
}

// The head describes the request line and framing that the connection acts
// on: target, method, version, keep-alive, and the 100-continue invitation
// that is due only while the body is missing.
TEST(RequestFramerTest, DescribesTheRequestHead) {
  RequestFramer framer = MakeFramer();
  ASSERT_EQ(framer.Feed(kPost + "Expect: 100-Continue\r\nConnection: close\r\nContent-Length: 3\r\n\r\n"),
            Framing::kNeedMore);
  EXPECT_TRUE(framer.AwaitsContinue());
  ASSERT_EQ(framer.Feed("abc"), Framing::kComplete);
  EXPECT_FALSE(framer.AwaitsContinue());
  const RequestHead& head = framer.Head();
  EXPECT_EQ(framer.Target(), "/put");
  EXPECT_EQ(head.method, HTTP_POST);
  EXPECT_EQ(head.httpMinor, 1);
  EXPECT_EQ(head.admitted.contentLength, 3u);
  EXPECT_EQ(head.admitted.server.host, "upload.test");
  EXPECT_FALSE(head.keepAlive);
}

// After Next, the bytes that followed a request frame the next one, and a
// request that was refused stays refused.
TEST(RequestFramerTest, FramesPipelinedRequestsInTurn) {
  RequestFramer framer = MakeFramer();
  const std::string second = "PUT http://upload.test/b HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 1\r\n\r\nz";
  ASSERT_EQ(framer.Feed(kPost + "Content-Length: 1\r\n\r\ny" + second + "GET /x HTTP/1.1\n"), Framing::kComplete);
  ASSERT_EQ(framer.Next(), Framing::kComplete);
  EXPECT_EQ(framer.Request(), "PUT /b HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 1\r\n\r\nz");
  EXPECT_EQ(framer.Head().method, HTTP_PUT);
  EXPECT_EQ(framer.Next(), Framing::kRejected);
  EXPECT_EQ(framer.Feed("more"), Framing::kRejected);
}

// After a CONNECT the bytes behind it are taken out for the tunnel; once
// they show plain HTTP, they are framed as requests to the tunnel's server:
// origin-form targets, Host naming that server.
TEST(RequestFramerTest, FramesRequestsInsideATunnel) {
  RequestFramer framer = MakeFramer();
  const std::string inside = "PUT /f HTTP/1.1\r\nHost: upload.test:8080\r\nContent-Length: 1\r\n\r\nz";
  ASSERT_EQ(framer.Feed("CONNECT upload.test:8080 HTTP/1.1\r\nHost: upload.test:8080\r\n\r\n" + inside),
            Framing::kComplete);
  ASSERT_TRUE(framer.Head().IsConnect());
  const vorn_admission::Authority server = framer.Head().admitted.server;
  std::string tunnelBytes = framer.TakeRemainder();
  EXPECT_EQ(tunnelBytes, inside);
  EXPECT_EQ(framer.Buffered(), 0u);
  framer.EnterTunnel(server, std::move(tunnelBytes));
  ASSERT_EQ(framer.Next(), Framing::kComplete);
  EXPECT_EQ(framer.Request(), inside);
  EXPECT_EQ(framer.Head().admitted.server.port, 8080);
  ASSERT_EQ(framer.Next(), Framing::kNeedMore);
  EXPECT_EQ(framer.Feed("PUT /f HTTP/1.1\r\nHost: other.test:8080\r\n\r\n"), Framing::kRejected);
  EXPECT_EQ(framer.RejectionStatus(), 400);
}

}  // namespace
}  // namespace vorn_proxy
