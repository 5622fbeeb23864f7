// A window controller stand-in for the web user interface's tests: its camera, bars and splash
// record every call as one line instead of acting. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/web_ui_controller.h"

namespace shell_testing {

class RecordingWebUiHost : public shell::WebUiHost {
 public:
  // "select_tab 2 call_ui", "show_search scope 1 focus", "network_indicator on", ...
  std::vector<std::string> calls;
  std::optional<shell::LocationFix> location;  // what last_location answers
  int tab = 3;                                 // what current_tab_index answers

  void select_tab(int index, bool call_ui) override;
  void show_footer() override { calls.push_back("show_footer"); }
  void hide_footer() override { calls.push_back("hide_footer"); }
  void set_search_placeholder(const std::string& text) override;
  void show_search(bool focus, int scope_index) override;
  void hide_search() override { calls.push_back("hide_search"); }
  void clear_search_bar() override { calls.push_back("clear_search_bar"); }
  void set_network_activity_indicator(bool visible) override;
  void stop_camera() override { calls.push_back("stop_camera"); }
  void start_camera() override { calls.push_back("start_camera"); }
  void bring_bars_to_front() override { calls.push_back("bring_bars_to_front"); }
  void fade_out_splash() override { calls.push_back("fade_out_splash"); }
  void show_load_failure(bool shown) override {
    calls.push_back(shown ? "load_failure shown" : "load_failure gone");
  }
  int current_tab_index() override { return tab; }
  std::optional<shell::LocationFix> last_location() override { return location; }
};

}  // namespace shell_testing
