// Links of the app's own scheme ("realmscope://type/id/action?key=value&..."): splitting one
// into a URICommand, and the percent-escape helpers of the shell. Links come from other apps
// and pages, so every one is outside data: the parser reads within the text and refuses what
// passes its caps instead of allocating for it. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>

#include "app/core/uri_command.h"

namespace shell {

constexpr const char* kLinkScheme = "realmscope://";
// No real link comes near these; longer ones are refused with a line on standard error.
constexpr size_t kMaxLinkBytes = 16 * 1024;
constexpr size_t kMaxLinkParameters = 64;

// The link as type, id, action ("view" when the path has no third field) and its query
// parameters (a later key replaces an earlier one; a pair without "=" has an empty value;
// nothing is percent-decoded). Nothing for a text of another scheme, a path of fewer than two
// fields, or one past the caps.
std::optional<URICommand> parse_link(const std::string& text);

// Every "%" and two hex digits become that byte. Text whose decoded bytes are not UTF-8, or
// hold a NUL, is returned unchanged, still escaped; a "%" without two hex digits stays.
std::string percent_decode(const std::string& text);

// Every "+" becomes a blank, then percent_decode.
std::string decode_url_format(const std::string& text);

// The page's call for a link the core did not take: type, id and action (not the parameters).
std::string uri_received_script(const URICommand& command);

}  // namespace shell
