/*
 * Implements the fake views and the page-side drivers. Each View writes its calls as text lines
 * into the factory's calls, while create() makes the new view the live one, remembers its delegate
 * and forgets the previous page's addresses. The drivers reach the delegate only while a live view
 * exists; destroying the live view clears both pointers, so drivers called afterwards do nothing.
 * loaded_ is set by load() and showing_ by finish_load, so post_message reports the address of the
 * last finished load, not the last one requested.
 */
#include "platform/testing/recording_web_views.h"

#include <sstream>
#include <utility>

#include "platform/run_loop.h"

namespace platform {

class RecordingWebViews::View : public WebView {
 public:
  explicit View(RecordingWebViews& owner) : owner_(owner) {}
  // Every view records its destruction, but only the live one unhooks the delegate; an older view
  // replaced by a later create() leaves the newer view's delegate in place.
  ~View() override {
    owner_.calls.push_back("destroy");
    if (owner_.live_ == this) {
      owner_.live_ = nullptr;
      owner_.delegate_ = nullptr;
    }
  }
  void load(const std::string& url) override {
    owner_.calls.push_back("load " + url);
    // Kept for finish_load() without an argument and for fail_load().
    owner_.loaded_ = url;
  }
  void stop_loading() override { owner_.calls.push_back("stop"); }
  void evaluate_javascript(const std::string& script, ScriptResult on_result) override {
    owner_.calls.push_back("evaluate " + script);
    owner_.scripts.push_back(script);
    if (on_result) {
      // script_result is captured at the call, so changing it later does not alter a pending
      // answer.
      main_run_loop().post(
          [on_result = std::move(on_result), result = owner_.script_result] { on_result(result); });
    }
  }
  void run_private_script(const std::string& script) override {
    owner_.calls.push_back("private " + script);
  }
  void animate_alpha(double alpha, double seconds, std::function<void()> done) override {
    std::ostringstream line;
    // Default stream formatting: a fade to 0 over a quarter second records as "alpha 0 over 0.25".
    line << "alpha " << alpha << " over " << seconds;
    owner_.calls.push_back(line.str());
    // The animation ends at once: tests need no clock.
    if (done) done();
  }
  void set_refresh_enabled(bool enabled) override {
    owner_.calls.push_back(std::string("refresh_enabled ") + (enabled ? "true" : "false"));
  }
  void refresh_finished() override { owner_.calls.push_back("refresh_finished"); }

 private:
  RecordingWebViews& owner_;
};

RecordingWebViews::~RecordingWebViews() = default;

std::unique_ptr<WebView> RecordingWebViews::create(WebViewDelegate& delegate) {
  calls.push_back("create");
  auto view = std::make_unique<View>(*this);
  // The newest view becomes live even if an older one still exists; the factory tracks only one.
  live_ = view.get();
  delegate_ = &delegate;
  // A new view starts with no loaded or shown address, so finish_load() before any load reports
  // "".
  loaded_.clear();
  showing_.clear();
  return view;
}

bool RecordingWebViews::navigate(const std::string& url) {
  // False both when there is no view and when the delegate refuses.
  return delegate_ && delegate_->should_start_load(url);
}

void RecordingWebViews::finish_load() {
  finish_load(loaded_);
}

void RecordingWebViews::finish_load(const std::string& url) {
  if (!delegate_) return;
  // Set before the delegate runs, so a message posted from inside did_finish_load already carries
  // the new address.
  showing_ = url;
  delegate_->did_finish_load(url);
}

void RecordingWebViews::fail_load(const std::string& error) {
  if (delegate_) delegate_->did_fail_load(loaded_, error);
}

void RecordingWebViews::post_message(const std::string& text) {
  if (delegate_) delegate_->did_receive_message(text, showing_);
}

void RecordingWebViews::pull_to_refresh() {
  if (delegate_) delegate_->did_pull_to_refresh();
}

void RecordingWebViews::end_web_process(const std::string& reason) {
  if (!delegate_) return;
  // Cleared before the delegate is told, so messages sent before the next finish_load carry "".
  showing_.clear();
  delegate_->did_end_web_process(reason);
}

}  // namespace platform
