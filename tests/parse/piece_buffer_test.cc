#include "parse/piece_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Adjacent pieces stay a view; the first gap makes an owned copy of all bytes.
TEST(PieceBuffer, StaysAViewOnlyWhilePiecesAreAdjacent) {
  const std::string buffer = "0123456789";
  PieceBuffer pieces;
  EXPECT_EQ(pieces.Data(), nullptr);
  pieces.AppendView(buffer.data(), 3, 0);
  pieces.AppendView(buffer.data() + 3, 0, 0);
  pieces.AppendView(buffer.data() + 3, 2, 0);
  EXPECT_EQ(pieces.Data(), buffer.data());
  EXPECT_EQ(pieces.Size(), 5u);

  pieces.AppendView(buffer.data() + 7, 3, 100);
  EXPECT_EQ(std::string(pieces.Data(), pieces.Size()), "01234789");
  EXPECT_NE(pieces.Data(), buffer.data());
  pieces.AppendView(buffer.data(), 1, 100);
  EXPECT_EQ(std::string(pieces.Data(), pieces.Size()), "012347890");

  pieces.Clear();
  EXPECT_EQ(pieces.Data(), nullptr);
  EXPECT_EQ(pieces.Size(), 0u);
}

}  // namespace
