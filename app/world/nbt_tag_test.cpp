/*
 * Checks CompoundTag's map rules on tags built in memory: defaults for absent names, replacement
 * of a member by a later one of the same type and name, shared array buffers, and that lists and
 * compounds enter only through their own adders.
 */
#include "app/world/nbt_tag.h"

#include <gtest/gtest.h>

namespace nbt {
namespace {

TEST(CompoundTag, AbsentMembersGiveZeroOrEmpty) {
  CompoundTag c("");
  EXPECT_EQ(c.get_byte("x"), 0u);
  EXPECT_EQ(c.get_int("x"), 0);
  EXPECT_EQ(c.get_compound("x"), nullptr);
  EXPECT_EQ(c.get_list("x"), nullptr);
  EXPECT_EQ(c.get_byte_array("x"), nullptr);
  EXPECT_EQ(c.get_int_array("x"), nullptr);
}

// An int and a byte named "a" coexist in separate maps; only the later int replaces the earlier
// one.
TEST(CompoundTag, LaterMemberOfSameTypeAndNameReplacesEarlier) {
  CompoundTag c("");
  IntTag one("a"), two("a");
  one.value = 1;
  two.value = 2;
  ByteTag byte("a");
  byte.value = 0xFF;
  c.add_tag(one);
  c.add_tag(byte);
  c.add_tag(two);
  EXPECT_EQ(c.get_int("a"), 2);
  EXPECT_EQ(c.get_byte("a"), 255u);
}

TEST(CompoundTag, SharesArrayBuffersAndIgnoresContainersGivenAsValues) {
  CompoundTag c("");
  ByteArrayTag bytes("b", 3);
  (*bytes.data)[1] = 7;
  c.add_tag(bytes);
  EXPECT_EQ(c.get_byte_array("b"), bytes.data);  // same buffer, not a copy

  ListTag list("l", kByte, 0);
  CompoundTag inner("c");
  // Passed to add_tag, a list or compound is ignored and both maps stay empty.
  c.add_tag(list);
  c.add_tag(inner);
  EXPECT_EQ(c.get_list("l"), nullptr);
  EXPECT_EQ(c.get_compound("c"), nullptr);

  c.add_list(std::make_shared<ListTag>("l", kByte, 0));
  c.add_compound(std::make_shared<CompoundTag>("c"));
  EXPECT_NE(c.get_list("l"), nullptr);
  EXPECT_NE(c.get_compound("c"), nullptr);
}

}  // namespace
}  // namespace nbt
