// Feeds arbitrary text to what reads the web page's commands and the app's links: the
// percent-unescaping of a navigation, the command parser, the link parser, the origin of an
// address the engine reports, and the quoting of values for page scripts. A command may only be
// refused with std::invalid_argument; every quoted value must stay one printable-ASCII literal
// whatever it held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/shell/command_channel.h"
#include "app/shell/url_links.h"
#include "app/shell/user_interface_web_view.h"
#include "fuzz/fuzz_support.h"
#include "platform/page_script.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string texts[] = {
      "appcmd://show_tab%7C2%3Btrue",
      "appcmd://update_navigation|true;false;Title;!Save",
      "appcmd://show_share_options|placed_world/42|x",
      "appcmd://get_base64_image|/tmp/x');evil();//",
      "realmscope://world/77/open?image=abc&x=1&x=2",
      "realmscope://placed_world/1234?a&b=c=d?e",
      "appcmd://log|%ff%00%e2%80%a8",
      "http://[::1]:8090/app/?v=1.0#x",
      "HTTPS://user:pw@Ui.Example:443/",
  };
  int i = 0;
  for (const std::string& text : texts)
    fuzz::write_seed(dir, "text" + std::to_string(i++), {text.begin(), text.end()});
}

namespace {

void check_literal(const std::string& literal) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') std::abort();
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20 || c >= 0x7f || c == '\'') std::abort();
    if (c == '\\') ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string unescaped = shell::percent_decode(text);
  try {
    const shell::PageCommand command = shell::parse_page_command(unescaped);
    if (command.fields.size() > shell::kMaxCommandFields) std::abort();
    check_literal(platform::js_string(command.argument));
  } catch (const std::invalid_argument&) {
  }
  if (const std::optional<URICommand> link = shell::parse_link(text)) {
    if (link->parameters.size() > shell::kMaxLinkParameters) std::abort();
    shell::uri_received_script(*link);
  }
  const std::string origin = shell::page_origin(text);
  if (!origin.empty() && origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) {
    std::abort();
  }
  check_literal(platform::js_string(text));
  return 0;
}
