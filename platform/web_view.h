// The embedded web view the shell shows its remote page in: it loads an address, runs scripts in
// the page, fades, switches its pull-to-refresh header, and tells its delegate about every
// navigation (the page's commands arrive as navigations), every finished load and every pull.
// A factory makes one view per showing; destroying the view removes it. Tests use
// RecordingWebViews (platform/testing). Main thread only. A delegate call may destroy the view
// that made it, so a view touches nothing of itself after calling its delegate.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Every navigation the page or a frame in it starts, with its address as the engine gives
  // it (still percent-escaped); false refuses the load.
  virtual bool should_start_load(const std::string& url) = 0;
  // A load allowed above has finished.
  virtual void did_finish_load() = 0;
  // The user pulled the page past the refresh header while refreshing was enabled.
  virtual void did_pull_to_refresh() = 0;
};

class WebView {
 public:
  // Removes the view from the window.
  virtual ~WebView() = default;
  virtual void load(const std::string& url) = 0;
  // The result of the script as text; "" when it has none or fails.
  virtual std::string evaluate_javascript(const std::string& script) = 0;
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
