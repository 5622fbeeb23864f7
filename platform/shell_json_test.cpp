#include "platform/shell_json.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

using Map = std::map<std::string, std::string>;

TEST(ShellParseJsonObject, ReadsTheObjectTheKeyNames) {
  struct Case {
    const char* json;
    const char* key;
    Map expected;
  };
  const Case cases[] = {
      {R"({"result": [{"ymin": 0, "world_id": "12"}]})",
       "result",
       {{"world_id", "12"}, {"ymin", "0"}}},
      {R"({"result": [{"ymin": 0, "world_id": "12"}]})",
       "",
       {{"result", R"([{"world_id":"12","ymin":0}])"}}},
      {R"({"result": []})", "result", {}},
      {R"({"other": 1})", "result", {}},
      {R"({"result": {"a": 1}})", "result", {}},       // not an array
      {R"({"result": [1, {"a": 1}]})", "result", {}},  // first element not an object
      {R"([{"a": 1}])", "", {}},                       // root not an object
      {R"([{"a": 1}])", "result", {}},
      {R"({"result": [{"a": 1}, {"b": 2}]})", "result", {{"a", "1"}}},  // only the first
      {R"({})", "", {}},
      {R"({"": "empty name"})", "", {{"", "empty name"}}},
      // Values as text: numbers shortest, booleans as digits, nested values as compact JSON.
      {R"({"one": 1.0, "small": 0.04, "neg": -2.5, "big": 1e20, "int": -7, "huge": 18446744073709551615})",
       "",
       {{"one", "1"},
        {"small", "0.04"},
        {"neg", "-2.5"},
        {"big", "1e+20"},
        {"int", "-7"},
        {"huge", "18446744073709551615"}}},
      {R"({"t": true, "f": false, "n": null, "s": "a \"quoted\" \u00e9 text"})",
       "",
       {{"t", "1"}, {"f", "0"}, {"n", "<null>"}, {"s", "a \"quoted\" \xc3\xa9 text"}}},
      {R"({"list": [1, "two", null], "object": {"k": [true]}})",
       "",
       {{"list", R"([1,"two",null])"}, {"object", R"({"k":[true]})"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_parse_json_object(c.json, c.key), c.expected) << c.json << " key " << c.key;
  }
}

TEST(ShellParseJsonObject, RejectsTextThatIsNotUtf8OrNotJson) {
  struct Case {
    std::string json;
    bool utf8_error;
  };
  const Case cases[] = {
      {"{\"a\": \"\xff\"}", true},          // invalid byte
      {"{\"a\": \"\xc3\"}", true},          // truncated sequence
      {"{\"a\": \"\xed\xa0\x80\"}", true},  // encoded surrogate
      {"not json", false},
      {"", false},
      {"{\"a\": 1", false},
      {"{\"a\": 1}trailing", false},
      {std::string("{\"a\": 1}\0", 9), false},  // a NUL is UTF-8, but not JSON
      {std::string("{\"a\": 1}\0junk", 13), false},
      {std::string(100000, '['), false},  // nesting far beyond any reply
  };
  for (const auto& c : cases) {
    if (c.utf8_error) {
      try {
        shell_parse_json_object(c.json, "");
        ADD_FAILURE() << "accepted " << c.json;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "JSON string is not UTF-8");
      }
    } else {
      try {
        shell_parse_json_object(c.json, "result");
        ADD_FAILURE() << "accepted " << c.json.substr(0, 40);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON parsing failed");
      }
    }
  }
}

// The root object and `arrays` arrays inside it under "a", the innermost holding `inner`.
std::string nested(int arrays, const std::string& inner) {
  return "{\"a\": " + std::string(arrays, '[') + inner + std::string(arrays, ']') + "}";
}

TEST(ShellParseJsonObject, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  const Map parsed = shell_parse_json_object(nested(kMaxJsonDepth - 1, ""), "");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed.at("a").size(), 2u * (kMaxJsonDepth - 1));
  // Brackets inside strings, escaped quotes among them, are text and do not nest.
  const std::string brackets = R"("[[{{\"]]}}")";
  EXPECT_EQ(shell_parse_json_object(nested(kMaxJsonDepth - 1, brackets), "").size(), 1u);

  for (const std::string& deep : {nested(kMaxJsonDepth, ""), nested(kMaxJsonDepth, "{}")}) {
    EXPECT_THROW(shell_parse_json_object(deep, ""), std::runtime_error);
  }
}

// A reply of tens of thousands of small objects once froze the main loop for seconds: the
// reader must take it in one linear pass and still hand back only the first record.
TEST(ShellParseJsonObject, ReadsTheFirstRecordOfAReplyWithManyObjects) {
  std::string text = R"({"result": [{"world_id": "first"})";
  for (int i = 1; i < 80000; ++i) text += ",{}";
  text += "]}";
  EXPECT_EQ(shell_parse_json_object(text, "result"), (Map{{"world_id", "first"}}));
}

}  // namespace
}  // namespace platform
