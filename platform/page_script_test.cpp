#include "platform/page_script.h"

#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Reads a single-quoted literal back through a JSON parser: the body with its \' turned into '
// and its bare " escaped is a JSON string body.
std::string read_back(const std::string& literal) {
  EXPECT_GE(literal.size(), 2u);
  EXPECT_EQ(literal.front(), '\'');
  EXPECT_EQ(literal.back(), '\'');
  std::string json = "\"";
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] == '\\' && literal[i + 1] == '\'') {
      json += '\'';
      ++i;
    } else if (literal[i] == '\\') {
      json += literal.substr(i, 2);
      ++i;
    } else if (literal[i] == '"') {
      json += "\\\"";
    } else {
      json += literal[i];
    }
  }
  json += '"';
  return nlohmann::json::parse(json).get<std::string>();
}

// No quote, line break or control character may appear unescaped inside the literal, and
// nothing outside ASCII at all.
void expect_one_safe_literal(const std::string& literal) {
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << literal;
    if (c == '\\') {
      ++i;  // the escaped character
    } else {
      EXPECT_NE(c, '\'') << literal;
    }
  }
}

// What both sides write into the page: the shell's link parts, bar titles and search text, the
// core's world ids and screenshot paths.
TEST(PageScriptTest, EveryTextStaysOneLiteralAndReadsBackAsTheText) {
  const struct {
    std::string text;
    std::string read_back;  // the text itself when empty
  } cases[] = {
      {"", ""},
      {"placed_world", ""},
      {"it's", ""},
      {"w'1", ""},
      {"/Documents/screenshot'1.jpg", ""},
      {"back\\slash", ""},
      {"\"double\"", ""},
      {"line\nbreak\rand\ttab", ""},
      {"');alert(document.cookie);//", ""},
      {"\\'); evil(); ('", ""},
      {"</script><script>evil()</script>", ""},
      {"sep\xe2\x80\xa8"
       "arator\xe2\x80\xa9",  // U+2028 and U+2029 end a line in older engines
       ""},
      {"\xc3\xbc and \xf0\x9f\x98\x80", ""},  // two- and four-byte UTF-8
      {std::string("nul\0byte", 8), ""},
      {"\x01\x1f\x7f", ""},
      // Bytes that are not UTF-8 become the replacement character.
      {"a\xff\xc3z", "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a lone surrogate
  };
  for (const auto& c : cases) {
    const std::string literal = platform::js_string(c.text);
    expect_one_safe_literal(literal);
    EXPECT_EQ(read_back(literal), c.read_back.empty() ? c.text : c.read_back) << literal;
  }
}

TEST(PageScriptTest, PlainTextKeepsItsSingleQuotedForm) {
  EXPECT_EQ(platform::js_string("placed_world"), "'placed_world'");
  EXPECT_EQ(platform::js_string("a'b"), "'a\\'b'");
  EXPECT_EQ(platform::js_string("a\"b"), "'a\"b'");
  EXPECT_EQ(platform::js_string("a\nb"), "'a\\nb'");
}

TEST(PageScriptTest, NumbersArePrintfFixedAndNonFiniteIsNaN) {
  EXPECT_EQ(platform::js_number(52.5), "52.500000");
  EXPECT_EQ(platform::js_number(-0.25), "-0.250000");
  EXPECT_EQ(platform::js_number(1.0 / 0.0), "NaN");
  EXPECT_EQ(platform::js_number(std::nan("")), "NaN");
  EXPECT_EQ(platform::js_number(1e300).size(), 301u + 7u);
  EXPECT_EQ(platform::js_number(-1.7976931348623157e308).size(), 1u + 309u + 7u);
}

TEST(PageScriptTest, NumbersIgnoreADecimalCommaLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  const std::string text = platform::js_number(52.5);
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(text, "52.500000");
}

}  // namespace
