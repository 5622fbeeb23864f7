// A controller stand-in for the web user interface's tests: records every call as one line
// and, when given, passes commands and page loads on to the code under test. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/user_interface_web_view.h"

namespace shell_testing {

class RecordingWebUiDelegate : public shell::UserInterfaceWebViewDelegate {
 public:
  // "command TEXT", "link TEXT", "page_loaded", "load_failed ERROR", "process_ended REASON",
  // "did_show", "did_hide".
  std::vector<std::string> calls;
  std::string id = "device-1";
  std::string type = "x86_64";
  int tab = 2;
  std::function<void(const std::string&)> forward_command;
  std::function<void()> forward_page_loaded;

  void on_ui_command(const std::string& command) override;
  void on_link(const std::string& link) override { calls.push_back("link " + link); }
  void on_page_loaded() override;
  void on_page_load_failed(const std::string& error) override {
    calls.push_back("load_failed " + error);
  }
  void on_page_process_ended(const std::string& reason) override {
    calls.push_back("process_ended " + reason);
  }
  void ui_did_show() override { calls.push_back("did_show"); }
  void ui_did_hide() override { calls.push_back("did_hide"); }
  std::string device_id() override { return id; }
  std::string device_type() override { return type; }
  int tab_index() override { return tab; }
};

}  // namespace shell_testing
