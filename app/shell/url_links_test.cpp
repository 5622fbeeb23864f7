/*
 * Tests the link parser against a table of accepted and refused links, and checks its caps at and
 * just past the limits. It also checks the percent decoders on escapes that are malformed or would
 * not be UTF-8, the round trip through util::percent_encode, and that the received-link script
 * quotes its fields and leaves the parameters out.
 */
#include "app/shell/url_links.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "sdk/core/string_util.h"

namespace {

using Params = std::map<std::string, std::string>;

// taken says whether parse_link returns a command. The type, id, action and parameters are checked
// only when it does.
struct LinkCase {
  std::string text;
  bool taken;
  std::string type, id, action;
  Params parameters;
};

// The refused cases cover a path with one field or none, a foreign scheme, an upper-case scheme
// (the scheme compare is case-sensitive) and an empty text.
TEST(UrlLinksTest, LinksSplitIntoTypeIdActionAndParameters) {
  const LinkCase cases[] = {
      {"realmscope://placed_world/1234", true, "placed_world", "1234", "view", {}},
      {"realmscope://world/77/open?image=abc&x=1",
       true,
       "world",
       "77",
       "open",
       {{"image", "abc"}, {"x", "1"}}},
      {"realmscope://placed_world/1234?a=1&a=2",
       true,
       "placed_world",
       "1234",
       "view",
       {{"a", "2"}}},
      {"realmscope://world/7?flag&k=v", true, "world", "7", "view", {{"flag", ""}, {"k", "v"}}},
      // Further path fields are ignored; the query runs to a second "?".
      {"realmscope://world/7/open/extra?k=v?ignored=1", true, "world", "7", "open", {{"k", "v"}}},
      // Only the text between the first and second "=" is the value.
      {"realmscope://world/7?k=a=b", true, "world", "7", "view", {{"k", "a"}}},
      // Nothing is percent-decoded.
      {"realmscope://world/%2F?u=%26", true, "world", "%2F", "view", {{"u", "%26"}}},
      {"realmscope://placed_world", false, "", "", "", {}},
      {"realmscope://", false, "", "", "", {}},
      {"realmscope://placed_world?id=1/2", false, "", "", "", {}},
      {"http://placed_world/1234", false, "", "", "", {}},
      {"REALMSCOPE://placed_world/1", false, "", "", "", {}},
      {"", false, "", "", "", {}},
  };
  for (const LinkCase& c : cases) {
    const std::optional<URICommand> command = shell::parse_link(c.text);
    // ASSERT ends the test at the first case whose acceptance differs, so the checks below never
    // read an empty optional.
    ASSERT_EQ(command.has_value(), c.taken) << c.text;
    if (!command) continue;
    EXPECT_EQ(command->type, c.type) << c.text;
    EXPECT_EQ(command->id, c.id) << c.text;
    EXPECT_EQ(command->action, c.action) << c.text;
    EXPECT_EQ(command->parameters, c.parameters) << c.text;
  }
}

TEST(UrlLinksTest, HostileLinksPastTheCapsAreRefused) {
  std::string many = "realmscope://world/1?";
  // The loop runs kMaxLinkParameters + 1 times, making 65 "kN=v" pairs when the cap is 64.
  // pop_back drops the trailing "&", so the count is exactly one over the cap.
  for (size_t i = 0; i <= shell::kMaxLinkParameters; ++i) many += "k" + std::to_string(i) + "=v&";
  many.pop_back();
  EXPECT_FALSE(shell::parse_link(many));

  std::string at_cap = "realmscope://world/1?";
  // The keys have no "=", so each one is stored with an empty value. Exactly kMaxLinkParameters
  // distinct keys are still accepted.
  for (size_t i = 0; i < shell::kMaxLinkParameters; ++i) at_cap += "k" + std::to_string(i) + "&";
  at_cap.pop_back();
  ASSERT_TRUE(shell::parse_link(at_cap));
  EXPECT_EQ(shell::parse_link(at_cap)->parameters.size(), shell::kMaxLinkParameters);

  // The scheme and "world/" plus kMaxLinkBytes digits make a text longer than the byte cap. The
  // 10000-separator link below is under the byte cap, so the parameter cap is what refuses it.
  EXPECT_FALSE(shell::parse_link("realmscope://world/" + std::string(shell::kMaxLinkBytes, '1')));
  // A link full of separators stays within the caps' work: it is refused, not expanded.
  EXPECT_FALSE(shell::parse_link("realmscope://w/1?" + std::string(10000, '&')));
}

// Covers escapes with too few or non-hex digits, a "+" that percent_decode keeps, and the two
// fallbacks that return the input unchanged.
TEST(UrlLinksTest, PercentDecodingKeepsTextThatWouldNotBeUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"appcmd://show_tab%7C2", "appcmd://show_tab|2"},
      {"%c3%BC", "\xc3\xbc"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"a+b", "a+b"},
      {"%ff", "%ff"},      // not UTF-8 once decoded
      {"a%00b", "a%00b"},  // a NUL would cut the text short further on
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(shell::percent_decode(text), decoded) << text;
  EXPECT_EQ(shell::decode_url_format("a+b%20c%2B"), "a b c+");
}

// percent_encode writes upper-case hex and escapes "+" as well. That is why decode_url_format,
// which turns raw "+" into blanks, gives back "x+y" unchanged.
TEST(UrlLinksTest, UrlEncodingEscapesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(util::percent_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(util::percent_encode("\xc3\xbc"), "%C3%BC");
  EXPECT_EQ(util::percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(shell::decode_url_format(util::percent_encode("x+y & \xc3\xbc")), "x+y & \xc3\xbc");
}

TEST(UrlLinksTest, TheReceivedLinkScriptQuotesEveryField) {
  URICommand command("placed_world", "1234", "view");
  // This parameter must not appear in the script, since only type, id and action are passed on.
  command.parameters["secret"] = "never sent";
  EXPECT_EQ(shell::uri_received_script(command),
            "qb.api.onURIReceived('placed_world','1234','view');");
  // Quotes and newlines inside a field come out backslash-escaped, so the injected text stays
  // within its string literal.
  EXPECT_EQ(shell::uri_received_script(URICommand("a'", "x');evil();//", "v\n")),
            "qb.api.onURIReceived('a\\'','x\\');evil();//','v\\n');");
}

}  // namespace
