// The embedded web view the shell shows its remote page in: it loads an address, runs scripts in
// the page, fades, switches its pull-to-refresh header, and tells its delegate about every
// navigation, every finished or failed load of the page's main frame, every message of its
// private scripts, every pull and the end of the engine's process behind the page. A factory makes
// one view per showing; destroying the view removes it. Tests use RecordingWebViews
// (platform/testing). Main thread only. A delegate call may destroy the view that made it, so a
// view touches nothing of itself after calling its delegate.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Every navigation the page or any frame in it starts, with its address as the engine gives
  // it (still percent-escaped); false refuses the load. The engine does not say which frame
  // started it.
  virtual bool should_start_load(const std::string& url) = 0;
  // A load of the main frame has finished; url: the main frame's address now, after redirects
  // and the engine's normalisation. Loads inside the page's frames are not reported, and
  // neither is the end of a load that failed.
  virtual void did_finish_load(const std::string& url) = 0;
  // A load of the main frame failed: the engine could not load it, or the server answered
  // with an error status. Loads the delegate refused or a newer load replaced are not failures.
  virtual void did_fail_load(const std::string& url, const std::string& error) = 0;
  // A text a private script (WebView::run_private_script) sent with postMessage; url: the main
  // frame's address when it arrived.
  virtual void did_receive_message(const std::string& text, const std::string& url) = 0;
  // The user pulled the page past the refresh header while refreshing was enabled.
  virtual void did_pull_to_refresh() = 0;
  // The engine's process that ran the page has ended (it crashed, ran out of memory or was
  // killed): the view shows none of the page any more and runs no script in it until the next
  // load, which starts a new process. reason: why, in words ("crashed").
  virtual void did_end_web_process(const std::string& reason) = 0;
};

// What a script's result reaches: its text, "" when it has none or fails.
using ScriptResult = std::function<void(const std::string& text)>;

class WebView {
 public:
  // Removes the view from the window.
  virtual ~WebView() = default;
  virtual void load(const std::string& url) = 0;
  // Stops the main frame's load under way, if any: it neither finishes nor fails for the
  // delegate, and whatever its server answers later is not shown.
  virtual void stop_loading() = 0;
  // Runs the script in the main frame's document and returns at once: nothing else of the app
  // runs inside this call. on_result, when given, is called exactly once, later, from the main
  // loop; with "" when the view goes before the script has run.
  virtual void evaluate_javascript(const std::string& script, ScriptResult on_result) = 0;
  // Runs the script in a script world of its own in the main frame's document: it shares the
  // page's DOM but none of its scripts' variables, and it alone can reach the delegate's
  // did_receive_message, through the function postMessage(text) in its scope. Frames inside
  // the page never run it. Call it again for every new document.
  virtual void run_private_script(const std::string& script) = 0;
  // Animates the view's opacity over the given time (0: at once) and calls done, when given,
  // once the animation has ended.
  virtual void animate_alpha(double alpha, double seconds, std::function<void()> done) = 0;
  virtual void set_refresh_enabled(bool enabled) = 0;
  // The refresh header leaves its loading state.
  virtual void refresh_finished() = 0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // A new view over the camera surface, transparent (alpha 0) until told otherwise, reporting
  // to the delegate, which must outlive it.
  virtual std::unique_ptr<WebView> create(WebViewDelegate& delegate) = 0;
};

}  // namespace platform
