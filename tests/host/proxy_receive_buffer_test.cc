// The proxy's receive buffer: held bytes stay intact through growth, front
// edits and give-back; a worker's pool lends large blocks back out and keeps
// only large ones, up to its limit.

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

// A large block given back after one request serves the next request of any
// connection of the worker; small blocks and blocks beyond the limit are
// freed; Clear frees what was kept.
TEST(BlockPool, LendsLargeBlocksBackOut) {
  BlockPool pool;
  {
    // A block outgrown while a request arrives is not kept.
    ReceiveBuffer growing;
    growing.UsePool(&pool);
    growing.Commit(growing.Space(2 * BlockPool::kLeastPooledBytes).size());
    growing.Space(1);
    EXPECT_EQ(pool.Kept(), 0u);
  }
  ReceiveBuffer first;
  first.UsePool(&pool);
  first.Space(4 * BlockPool::kLeastPooledBytes);
  const size_t large = first.Capacity();
  first.Commit(10);
  EXPECT_TRUE(first.ReleaseAbove(1024));
  EXPECT_EQ(first.Size(), 10u);
  EXPECT_EQ(pool.Kept(), large);

  ReceiveBuffer second;
  second.UsePool(&pool);
  second.Append("abc");
  EXPECT_LT(second.Capacity(), BlockPool::kLeastLentBytes);
  EXPECT_EQ(pool.Kept(), large);
  second.Space(large - 3);
  EXPECT_EQ(second.Capacity(), large);
  EXPECT_EQ(second.View(), "abc");
  EXPECT_EQ(pool.Kept(), 0u);

  pool.Give(ReceiveBlock{std::unique_ptr<char, ReceiveBlock::Free>(static_cast<char*>(::operator new(1024))), 1024});
  EXPECT_EQ(pool.Kept(), 0u);
  second.Release();
  ReceiveBuffer huge;
  huge.UsePool(&pool);
  huge.Space(BlockPool::kPooledBytes + 1);
  EXPECT_TRUE(huge.ReleaseAbove(0));
  EXPECT_EQ(pool.Kept(), 0u);

  first.Space(2 * BlockPool::kLeastPooledBytes);
  first.ReleaseAbove(1024);
  EXPECT_GT(pool.Kept(), 0u);
  pool.Clear();
  EXPECT_EQ(pool.Kept(), 0u);
}

}  // namespace
}  // namespace vorn_proxy
