// Tests of BodyBuffer: bytes kept whole and in order across growth, room that
// grows by half again, and copies and moves that leave nothing shared.
#include "platform/http/body_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace repkit::http {
namespace {

TEST(BodyBuffer, KeepsEveryAppendInOrderWhileItGrows) {
  // Pieces of 1 byte, 1000 bytes and 1 MiB are each appended until 3 MiB is reached. The letter
  // cycles a to z, so a misordered piece shows in the comparison.
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    BodyBuffer buffer;
    std::string expected;
    int growths = 0;
    std::size_t room = buffer.Capacity();
    for (int i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
      const std::string bytes(piece, static_cast<char>('a' + i % 26));
      buffer.Append(bytes);
      expected += bytes;
      if (buffer.Capacity() != room) {
        // Each growth is at least half again the previous room; from 100, for example, the next is
        // at least 150.
        ASSERT_GE(buffer.Capacity(), room + room / 2);
        room = buffer.Capacity();
        ++growths;
      }
    }
    EXPECT_EQ(buffer.View(), expected);
    EXPECT_EQ(buffer.Size(), expected.size());
    EXPECT_LT(growths, 45);  // 1.5^44 > 3 MiB: growth by half, not by need
  }
}

TEST(BodyBuffer, ReserveMakesExactRoomAndNeverShrinks) {
  BodyBuffer buffer;
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(buffer.View().empty());
  buffer.Append("");
  // Appending nothing to an empty buffer allocates nothing.
  EXPECT_EQ(buffer.Capacity(), 0u);
  buffer.Reserve(100);
  EXPECT_EQ(buffer.Capacity(), 100u);
  buffer.Append(std::string(100, 'x'));
  EXPECT_EQ(buffer.Capacity(), 100u);  // filled to the brim without growing
  // A Reserve below the current room leaves both the room and the contents unchanged.
  buffer.Reserve(10);
  EXPECT_EQ(buffer.Capacity(), 100u);
  EXPECT_EQ(buffer.View(), std::string(100, 'x'));
}

TEST(BodyBuffer, AppendsAPartOfItselfWhenItGrows) {
  BodyBuffer buffer("0123456789");
  std::string expected = "0123456789";
  for (int i = 0; i < 12; ++i) {
    // The view points into the buffer's own storage, which growth replaces, so the bytes must
    // survive the buffer growing under them. Doubling for 12 rounds forces many growths.
    buffer.Append(buffer.View().substr(2, 5));
    expected += expected.substr(2, 5);
    buffer.Append(buffer.View());
    expected += expected;
  }
  EXPECT_EQ(buffer.View(), expected);
}

TEST(BodyBuffer, CopiesAndMovesShareNothing) {
  BodyBuffer original("abc");
  BodyBuffer copy(original);
  copy.Append("d");
  EXPECT_EQ(original.View(), "abc");
  EXPECT_EQ(copy.View(), "abcd");

  BodyBuffer assigned("zz");
  assigned = original;
  EXPECT_EQ(assigned.View(), "abc");
  // The assigned buffer has storage of its own, not the original's.
  EXPECT_NE(assigned.View().data(), original.View().data());
  const BodyBuffer& same = assigned;
  // Assigning a buffer to itself keeps its contents.
  assigned = same;
  EXPECT_EQ(assigned.View(), "abc");

  BodyBuffer moved(std::move(copy));
  EXPECT_EQ(moved.View(), "abcd");
  EXPECT_TRUE(copy.Empty());  // what a move leaves
  moved = std::move(original);
  EXPECT_EQ(moved.View(), "abc");
  EXPECT_TRUE(original.Empty());
  // A moved-from buffer is empty and can be appended to again.
  original.Append("again");
  EXPECT_EQ(original.View(), "again");
}

}  // namespace
}  // namespace repkit::http
