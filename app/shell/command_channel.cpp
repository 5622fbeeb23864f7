/*
 * Parses page command addresses and carries them out against the controller, the chrome, the web
 * view and, for the core's own names, the core. dispatch runs parse_page_command and then run.
 * Each refusal, whether from parsing, an unknown name or a rejected address, is a
 * std::invalid_argument that dispatch catches and prints to standard error. run reads fields by
 * position, and field_or_empty and field_is_true turn missing ones into "" or false, so short
 * commands do not fail. get_base64_image reads a file only when the core recognises it as a
 * session screenshot.
 */
#include "app/shell/command_channel.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "app/core/page_calls.h"
#include "app/core/tervala.h"
#include "platform/analytics.h"
#include "platform/system_services.h"
#include "sdk/core/file_util.h"
#include "sdk/core/string_util.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The leading integer of the text, as the platform's string-to-number reading takes it:
// blanks skipped, an optional sign, the digits up to the first other character, clamped to the
// type's range; 0 when there are no digits.
template <typename Int>
Int leading_integer(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const Int limit = negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  Int value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      // Negative numbers are built downward toward min, so min itself fits. For int, "-2147483648"
      // ends exactly at the limit. For "-2147483649", value -214748364 is below (min + 9) / 10 =
      // -214748363, so the function returns min.
      if (value < (limit + digit) / 10) return limit;
      value = value * 10 - digit;
    } else {
      // The same check works upward: for "2147483648", 214748364 > (max - 8) / 10 = 214748363, so
      // the function returns max.
      if (value > (limit - digit) / 10) return limit;
      value = value * 10 + digit;
    }
  }
  // Digits stop at the first other character: "12px" gives 12, while "x" or "" gives 0.
  return value;
}

bool field_is_true(const std::vector<std::string>& fields, size_t index) {
  // A field counts as true only when it is exactly "true"; a missing field, "True" or "1" are all
  // false.
  return index < fields.size() && fields[index] == "true";
}

std::string field_or_empty(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxCommandNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// What of a command's name may go into a message: printable ASCII, cut short.
std::string printable(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, kMaxCommandNameBytes)) {
    // Bytes outside 0x20..0x7e, including every byte of a multi-byte character, become '?'.
    shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return shown;
}

}  // namespace

PageCommand parse_page_command(const std::string& text) {
  const std::string scheme = kCommandScheme;
  // The scheme check comes before the length cap, so non-command text gets the same refusal
  // whatever its size.
  if (text.compare(0, scheme.size(), scheme) != 0) {
    throw std::invalid_argument("not a page command");
  }
  if (text.size() > kMaxCommandBytes) {
    throw std::invalid_argument("page command longer than " + std::to_string(kMaxCommandBytes) +
                                " bytes");
  }
  std::string body = text.substr(scheme.size());
  // Everything from a second scheme prefix on is dropped before splitting.
  const size_t second = body.find(scheme);
  if (second != std::string::npos) body.resize(second);

  PageCommand command;
  command.pipe_fields = util::split_on_string(body, "|");
  command.name = command.pipe_fields[0];
  if (!valid_name(command.name)) {
    throw std::invalid_argument("malformed page command name '" + printable(command.name) + "'");
  }
  // Only the second '|' field becomes the argument; a third or later field stays only in
  // pipe_fields.
  if (command.pipe_fields.size() >= 2) command.argument = command.pipe_fields[1];
  // An empty argument leaves fields empty, so f.empty() in run means there was no argument.
  if (!command.argument.empty()) command.fields = util::split_on_string(command.argument, ";");
  // Both counts are capped after splitting: "a|b|c" has 3 pipe fields, and "x|1;2;3" has 3 fields.
  if (command.pipe_fields.size() > kMaxCommandFields || command.fields.size() > kMaxCommandFields) {
    throw std::invalid_argument("page command '" + command.name + "' has more than " +
                                std::to_string(kMaxCommandFields) + " fields");
  }
  return command;
}

const std::vector<std::string>& CommandChannel::core_commands() {
  // run matches these names exactly, only after every shell command has had its turn.
  static const std::vector<std::string> names = {
      "clear_cache",         "report_abuse",         "set_refreshable",       "on_refresh_done",
      "submit_placed_world", "discard_placed_world", "placement_form_changed",
      "placement_form_left", "thrown_away_outcome_read"};
  return names;
}

platform::Alert ui_error_alert(const std::string& text) {
  platform::Alert alert;
  alert.title = "UI Error";
  alert.message = text + "\n\nReload UI?";
  alert.cancel_button = "No";
  alert.other_buttons = {"Yes"};
  // The tag lets the handler of the alert's answer tell this alert apart from others.
  alert.tag = kUiErrorAlertTag;
  return alert;
}

CommandChannel::CommandChannel(platform::ShellController& controller, ShellChrome& chrome,
                               UserInterfaceWebView& web_ui)
    : controller_(controller), chrome_(chrome), web_ui_(web_ui) {}

void CommandChannel::dispatch(const std::string& text) {
  try {
    run(parse_page_command(text));
  } catch (const std::exception& e) {
    std::cerr << "Page command refused: " << e.what() << std::endl;
  }
}

void CommandChannel::run(const PageCommand& c) {
  const std::string& name = c.name;
  const std::vector<std::string>& f = c.fields;
  if (name == "on_loaded") {
    web_ui_.animate_in();
  } else if (name == "on_js_error") {
    controller_.show_alert(ui_error_alert(c.argument));
  } else if (name == "close_webview") {
    controller_.hide_ui();
  } else if (name == "show_share_options") {
    // The link is pipe_fields[1], taken only when at least three '|' fields exist.
    // "show_share_options|/placed_world/7|x" shares that path with the placed-world message;
    // without the third field the link is "".
    const std::string link_path = c.pipe_fields.size() >= 3 ? c.pipe_fields[1] : "";
    const bool placed = link_path.find("placed_world") != std::string::npos;
    controller_.share(
        link_path, "",
        placed ? "Check out this placed Blockterra world" : "Check out this Blockterra world");
  } else if (name == "update_navigation") {
    std::optional<std::string> right_item;
    // The field order is back, cancel, title, right item. Done is never offered from here, and a
    // missing title becomes "" rather than an absent title.
    if (f.size() >= 4) right_item = f[3];
    controller_.update_title_bar(field_or_empty(f, 2), field_is_true(f, 0), field_is_true(f, 1),
                                 false, right_item);
  } else if (name == "show_tab") {
    // The second field inverts call_ui: "show_tab|2;true" selects tab 2 without telling the page,
    // while "show_tab|2" tells it.
    chrome_.select_tab(leading_integer<int>(field_or_empty(f, 0)), !field_is_true(f, 1));
  } else if (name == "show_footer") {
    chrome_.show_footer();
  } else if (name == "hide_footer") {
    chrome_.hide_footer();
  } else if (name == "show_search") {
    // Without fields the scope is placed worlds; only the exact text "worlds" picks index 1. The
    // placeholder falls back to "Search" unless a third field exists.
    const std::string scope = f.empty() ? "placed_worlds" : f[0];
    chrome_.set_search_placeholder(f.size() >= 3 ? f[2] : "Search");
    chrome_.show_search(field_is_true(f, 1), scope == "worlds" ? 1 : 0);
  } else if (name == "hide_search") {
    chrome_.hide_search();
  } else if (name == "open_uri") {
    // The check runs before anything opens; the throw reaches dispatch and is reported like a
    // parse failure.
    if (!is_openable_address(c.argument)) {
      throw std::invalid_argument("open_uri: not an http, https or mailto address");
    }
    platform::system_services().open_url(c.argument);
  } else if (name == "track_view") {
    platform::analytics_track_view(c.argument);
  } else if (name == "track_event") {
    // An event with no argument is dropped. The value is passed only when a fourth field exists,
    // so "a;b;c" sends none and "a;b;c;x" sends 0.
    if (c.argument.empty()) return;
    std::int64_t value = 0;
    if (f.size() >= 4) value = leading_integer<std::int64_t>(f[3]);
    platform::analytics_track_event(field_or_empty(f, 0), field_or_empty(f, 1),
                                    field_or_empty(f, 2), f.size() >= 4 ? &value : nullptr);
  } else if (name == "show_network_indicator") {
    chrome_.set_network_activity_indicator(c.argument == "true");
  } else if (name == "log") {
  } else if (name == "clear_searchbar") {
    chrome_.clear_search_bar();
  } else if (name == "get_base64_image") {
    send_base64_image(c.argument);
  } else if (std::find(core_commands().begin(), core_commands().end(), name) !=
             core_commands().end()) {
    // A null core drops the command silently, without the unknown-command refusal.
    if (core_) core_->handle_ui_command(name, c.argument);
  } else {
    throw std::invalid_argument("unknown page command '" + name + "'");
  }
}

void CommandChannel::send_base64_image(const std::string& path) {
  std::vector<unsigned char> bytes;
  // The page may name only files the app named to it: the screenshots of this run.
  if (!core_ || !core_->is_session_screenshot(path)) {
    std::cerr << "Page command refused: get_base64_image: not a screenshot the app took"
              << std::endl;
  } else {
    std::error_code error;
    // The size is checked before reading, so a file over the cap, or one whose size cannot be
    // read, is never loaded.
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size <= kMaxBase64ImageBytes) util::read_regular_file(path, bytes);
  }
  if (web_ui_.has_web_view()) {
    web_ui_.execute_javascript(page_calls::base64_image(path, base64_encode(bytes)));
  }
}

bool is_openable_address(const std::string& address) {
  static const char* const kSchemes[] = {"http://", "https://", "mailto:"};
  bool known = false;
  for (const char* scheme : kSchemes) {
    const std::string s = scheme;
    if (address.size() > s.size() &&
        g_ascii_strncasecmp(address.c_str(), s.c_str(), s.size()) == 0) {
      known = true;
    }
  }
  if (!known) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Space, tab, newline, every other byte up to 0x20, and DEL all refuse the address; bytes
    // above 0x7f are allowed.
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  // Empty input returns "" without calling glib.
  if (bytes.empty()) return "";
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string text(encoded);
  // g_base64_encode returns newly allocated memory, which is freed once it has been copied into
  // text.
  g_free(encoded);
  return text;
}

}  // namespace shell
