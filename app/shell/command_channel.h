// The web page's command channel: the page asks for things by navigating to
// "appcmd://NAME|ARGUMENT" (fields of the argument separated by ";"). The commands the shell
// keeps (bars, alerts, sharing, analytics, the page's own visibility) are carried out here; the
// core's commands go to Tervala::handle_ui_command; anything else is refused with a line on
// standard error. Commands are outside data: parsed within caps, the only local files read for
// the page the screenshots the app itself showed it, addresses opened only on the web's own
// schemes, and every value sent back to the page is a quoted literal. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/shell/user_interface_web_view.h"
#include "platform/shell_controller.h"

class Tervala;

namespace shell {

// The alert for a script error the page reports, or a page that did not load; "Yes" reloads
// the page.
constexpr int kUiErrorAlertTag = 44;
// No command of the page comes near these; longer or wider ones are refused whole.
constexpr size_t kMaxCommandBytes = 64 * 1024;
constexpr size_t kMaxCommandFields = 32;
constexpr size_t kMaxCommandNameBytes = 64;
// The largest file "get_base64_image" sends back (screenshots are far smaller).
constexpr std::uintmax_t kMaxBase64ImageBytes = 16 * 1024 * 1024;

// One command as the page sent it.
struct PageCommand {
  std::string name;
  // The second "|" field; "" when there is none.
  std::string argument;
  // The argument split at ";"; none for an empty argument.
  std::vector<std::string> fields;
  // Every "|" field, the name first ("show_share_options" reads the third).
  std::vector<std::string> pipe_fields;
};

// Splits the (already unescaped) text after "appcmd://" up to a second "appcmd://", if any.
// Throws std::invalid_argument, with a message saying why, for a text that does not begin with
// "appcmd://", is past the caps, or whose name is empty or not lower-case letters, digits and
// "_".
PageCommand parse_page_command(const std::string& text);

// The controller's bars around the page that its commands drive.
class ShellChrome {
 public:
  virtual ~ShellChrome() = default;
  // Selects a footer tab; call_ui: the page is told too.
  virtual void select_tab(int index, bool call_ui) = 0;
  virtual void show_footer() = 0;
  virtual void hide_footer() = 0;
  virtual void set_search_placeholder(const std::string& text) = 0;
  // scope_index: 0 placed worlds, 1 worlds.
  virtual void show_search(bool focus, int scope_index) = 0;
  virtual void hide_search() = 0;
  virtual void clear_search_bar() = 0;
  virtual void set_network_activity_indicator(bool visible) = 0;
};

// The "UI Error" alert: the text, two line breaks and "Reload UI?", buttons "No" and "Yes".
platform::Alert ui_error_alert(const std::string& text);

class CommandChannel {
 public:
  // Every reference must outlive the channel.
  CommandChannel(platform::ShellController& controller, ShellChrome& chrome,
                 UserInterfaceWebView& web_ui);

  // Not owned; null while no core exists (the core's commands then do nothing).
  void set_core(Tervala* core) { core_ = core; }

  // Carries out one command address; a refused one is reported on standard error. Never
  // throws.
  void dispatch(const std::string& text);

  // The commands the core handles; the shell passes them on with their argument.
  static const std::vector<std::string>& core_commands();

 private:
  void run(const PageCommand& command);
  void send_base64_image(const std::string& path);

  platform::ShellController& controller_;
  ShellChrome& chrome_;
  UserInterfaceWebView& web_ui_;
  Tervala* core_ = nullptr;
};

// The text the address opener accepts: an http, https or mailto address without blanks or
// control characters. Other schemes (files, other apps' handlers) are never opened for the
// page.
bool is_openable_address(const std::string& address);

// The standard Base64 text of the bytes, with "=" fill and no line breaks.
std::string base64_encode(const std::vector<unsigned char>& bytes);

}  // namespace shell
