/*
 * Tests printf formatting and its 2047-character cut, both split functions on runs, edges and
 * multi-character delimiters, and which bytes percent-encoding keeps.
 */
#include "sdk/core/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtil, FormatsPrintfStyleAndCutsAt2047Characters) {
  EXPECT_EQ(format("%d", 7), "7");
  EXPECT_EQ(format("%s-%.2f", "x", 1.5), "x-1.50");
  std::string long_text(3000, 'q');
  // 3000 characters exceed the 2048-byte buffer, leaving the first 2047 and the NUL.
  EXPECT_EQ(format("%s", long_text.c_str()), long_text.substr(0, 2047));
}

TEST(StringUtil, SplitsAtDelimiters) {
  struct Case {
    const char* text;
    const char* delimiters;
    Pieces pieces;
  };
  // Runs collapse only for a one-character delimiter: "a----b" on "--" keeps an empty middle
  // piece, and "a---b" matches once at 1, leaving "-b".
  const Case cases[] = {
      {"a||b|", "|", {"a", "b", ""}},
      {"|a", "|", {"", "a"}},
      {"||", "|", {"", ""}},
      {"", "|", {""}},
      {"a|b", "|", {"a", "b"}},
      {"a--b", "--", {"a", "b"}},
      {"a----b", "--", {"a", "", "b"}},
      {"a---b", "--", {"a", "-b"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(c.text, c.delimiters), c.pieces) << c.text << " on " << c.delimiters;
}

TEST(StringUtil, SplitOnStringKeepsEmptyPieces) {
  EXPECT_EQ(split_on_string("abc", "x"), Pieces{"abc"});
  EXPECT_EQ(split_on_string("", "x"), Pieces{""});
  EXPECT_EQ(split_on_string("x|y||", "|"), (Pieces{"x", "y", "", ""}));
  // Matches do not overlap: the first "aa" ends at 2, so the rest is "a".
  EXPECT_EQ(split_on_string("aaa", "aa"), (Pieces{"", "a"}));
}

}  // namespace
}  // namespace util

TEST(StringUtil, PercentEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(util::percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(util::percent_encode("a b&c=d/e?"), "a%20b%26c%3Dd%2Fe%3F");
  EXPECT_EQ(util::percent_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(util::percent_encode(""), "");
}
