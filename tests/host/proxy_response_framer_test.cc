// ResponseFramer: where the upstream's response ends, whatever framing it
// uses, and whether the client connection may carry another request after it.

#include <gtest/gtest.h>

#include <string>

#include "host/proxy/response_framer.h"

namespace vorn_proxy {
namespace {

struct ResponseCase {
  const char* name;
  bool headRequest;
  std::string response;
  std::string following;  // what the upstream sent after the response
  bool endsAtClose;       // complete only once the upstream closes
  bool keepAlive;
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class ResponseFramerTest : public testing::TestWithParam<ResponseCase> {};

// The response is complete at its last byte (or at the close), whether it
// arrives whole or byte by byte, and nothing after it is taken as part of it.
TEST_P(ResponseFramerTest, EndsWhereTheResponseEnds) {
  const ResponseCase& c = GetParam();
  const std::string bytes = c.response + c.following;
  for (const size_t piece : {bytes.size(), size_t{1}}) {
    ResponseFramer framer;
    framer.Begin(c.headRequest);
    size_t belonging = 0;
    for (size_t start = 0; start < bytes.size() && !framer.Complete(); start += piece)
      belonging += framer.Feed(std::string_view(bytes).substr(start, piece));
    if (c.endsAtClose) {
      EXPECT_FALSE(framer.Complete());
      framer.FeedClose();
    }
    ASSERT_TRUE(framer.Complete()) << "pieces of " << piece;
    EXPECT_FALSE(framer.Failed());
    EXPECT_EQ(belonging, c.response.size()) << "pieces of " << piece;
    EXPECT_EQ(framer.KeepAlive(), c.keepAlive);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ResponseFramerTest,
    testing::Values(
        ResponseCase{"ContentLength", false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "junk", false, true},
        ResponseCase{"Chunked", false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                     "junk", false, true},
        ResponseCase{"UntilClose", false, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "", true, false},
        ResponseCase{"HeadWithContentLength", true, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "junk", false,
                     true},
        ResponseCase{"NoContent", false, "HTTP/1.1 204 No Content\r\n\r\n", "junk", false, true},
        ResponseCase{"InterimThenFinal", false,
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", "junk", false,
                     true},
        ResponseCase{"Http10Response", false, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "", false, false}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// A response cut short by the close, or one that is not HTTP, fails.
TEST(ResponseFramerFailureTest, FailsOnTruncatedOrForeignResponses) {
  ResponseFramer truncated;
  truncated.Begin(false);
  truncated.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  truncated.FeedClose();
  EXPECT_TRUE(truncated.Failed());
  EXPECT_FALSE(truncated.Complete());

  ResponseFramer foreign;
  foreign.Begin(false);
  foreign.Feed("SSH-2.0-server\r\n");
  EXPECT_TRUE(foreign.Failed());
}

}  // namespace
}  // namespace vorn_proxy
