// A web view factory whose views show nothing and record every call as one line of text, with
// the means to act as the page: start a navigation, finish or fail a load, send a message
// through the page's private channel, pull to refresh, end the page's process. Script results
// arrive as the real view's do: later, as jobs of the main run loop. At most one of its views lives
// at a time, as in the shell; the factory must outlive its views. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace platform {

class RecordingWebViews : public WebViewFactory {
 public:
  RecordingWebViews() = default;
  RecordingWebViews(const RecordingWebViews&) = delete;
  RecordingWebViews& operator=(const RecordingWebViews&) = delete;
  ~RecordingWebViews() override;

  // "create", "load URL", "stop", "evaluate SCRIPT", "private SCRIPT", "alpha A over S",
  // "refresh_enabled true|false", "refresh_finished", "destroy".
  std::vector<std::string> calls;
  // Only the scripts evaluated (not the private ones), in order.
  std::vector<std::string> scripts;
  // What every script evaluates to.
  std::string script_result;

  std::unique_ptr<WebView> create(WebViewDelegate& delegate) override;

  bool view_exists() const { return live_ != nullptr; }
  // The page side, each on the live view's delegate (nothing without a view): a navigation
  // (true when the delegate allowed it); the main frame's load finished at the address last
  // loaded, or at the given one (after a redirect, say); a failed load; a message from the
  // page's private script, sent from the address of the last finished load; a pull on the
  // refresh header; the end of the engine's process behind the page, after which the view
  // shows nothing until its next load.
  bool navigate(const std::string& url);
  void finish_load();
  void finish_load(const std::string& url);
  void fail_load(const std::string& error);
  void post_message(const std::string& text);
  void pull_to_refresh();
  void end_web_process(const std::string& reason = "crashed");

 private:
  class View;
  friend class View;
  View* live_ = nullptr;
  WebViewDelegate* delegate_ = nullptr;
  std::string loaded_;   // the address last loaded
  std::string showing_;  // the address of the last finished load
};

}  // namespace platform
