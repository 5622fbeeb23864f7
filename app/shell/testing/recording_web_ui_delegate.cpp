/*
 * Records each command and page load as a line in calls, then passes it on to the forwarding
 * function when one is set.
 */
#include "app/shell/testing/recording_web_ui_delegate.h"

namespace shell_testing {

void RecordingWebUiDelegate::on_ui_command(const std::string& command) {
  calls.push_back("command " + command);
  if (forward_command) forward_command(command);
}

void RecordingWebUiDelegate::on_page_loaded() {
  calls.push_back("page_loaded");
  if (forward_page_loaded) forward_page_loaded();
}

}  // namespace shell_testing
