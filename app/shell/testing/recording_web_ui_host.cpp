/*
 * Records the window controller calls that take arguments as one line each in calls, adding the
 * flag words only when a flag is true.
 */
#include "app/shell/testing/recording_web_ui_host.h"

namespace shell_testing {

// For example, select_tab(2, true) records "select_tab 2 call_ui", and select_tab(2, false)
// records "select_tab 2".
void RecordingWebUiHost::select_tab(int index, bool call_ui) {
  calls.push_back("select_tab " + std::to_string(index) + (call_ui ? " call_ui" : ""));
}

void RecordingWebUiHost::set_search_placeholder(const std::string& text) {
  calls.push_back("placeholder " + text);
}

void RecordingWebUiHost::show_search(bool focus, int scope_index) {
  calls.push_back("show_search scope " + std::to_string(scope_index) + (focus ? " focus" : ""));
}

void RecordingWebUiHost::set_network_activity_indicator(bool visible) {
  calls.push_back(std::string("network_indicator ") + (visible ? "on" : "off"));
}

}  // namespace shell_testing
