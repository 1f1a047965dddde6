// The proxy's receive buffer: held bytes stay intact through growth, front
// edits, reservations and give-back.

#include "host/proxy/receive_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vorn_proxy {
namespace {

TEST(ReceiveBuffer, HeldBytesSurviveGrowthAndFrontEdits) {
  ReceiveBuffer buffer;
  buffer.Append("GET / HTTP/1.1\r\n\r\n");
  const std::string body(100000, 'x');
  const std::span<char> space = buffer.Space(body.size());
  ASSERT_GE(space.size(), body.size());
  std::copy(body.begin(), body.end(), space.begin());
  buffer.Commit(body.size());
  EXPECT_EQ(buffer.View(), "GET / HTTP/1.1\r\n\r\n" + body);

  buffer.ReplaceFront(18, "POST /longer-target HTTP/1.1\r\n\r\n");
  EXPECT_EQ(buffer.View(), "POST /longer-target HTTP/1.1\r\n\r\n" + body);
  buffer.ReplaceFront(32, "P\r\n");
  EXPECT_EQ(buffer.View(), "P\r\n" + body);
  buffer.EraseFront(3 + body.size() - 2);
  EXPECT_EQ(buffer.View(), "xx");

  EXPECT_TRUE(buffer.ReleaseAbove(16));
  EXPECT_EQ(buffer.View(), "xx");
  EXPECT_EQ(buffer.Capacity(), 2u);
  EXPECT_FALSE(buffer.ReleaseAbove(16));
  buffer.Release();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 0u);
}

// Reserve makes the room asked for at once, keeping the held bytes, and
// never shrinks the block.
TEST(ReceiveBuffer, ReservesRoomAtOnce) {
  ReceiveBuffer buffer;
  buffer.Append("head");
  buffer.Reserve(1000);
  EXPECT_EQ(buffer.Capacity(), 1000u);
  EXPECT_EQ(buffer.View(), "head");
  buffer.Reserve(10);
  EXPECT_EQ(buffer.Capacity(), 1000u);
  EXPECT_GE(buffer.Space(996).size(), 996u);
  EXPECT_EQ(buffer.Capacity(), 1000u);
}

}  // namespace
}  // namespace vorn_proxy
