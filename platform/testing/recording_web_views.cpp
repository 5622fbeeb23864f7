#include "platform/testing/recording_web_views.h"

#include <sstream>
#include <utility>

namespace platform {

class RecordingWebViews::View : public WebView {
 public:
  explicit View(RecordingWebViews& owner) : owner_(owner) {}
  ~View() override {
    owner_.calls.push_back("destroy");
    if (owner_.live_ == this) {
      owner_.live_ = nullptr;
      owner_.delegate_ = nullptr;
    }
  }
  void load(const std::string& url) override { owner_.calls.push_back("load " + url); }
  std::string evaluate_javascript(const std::string& script) override {
    owner_.calls.push_back("evaluate " + script);
    owner_.scripts.push_back(script);
    return owner_.script_result;
  }
  void animate_alpha(double alpha, double seconds, std::function<void()> done) override {
    std::ostringstream line;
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
  live_ = view.get();
  delegate_ = &delegate;
  return view;
}

bool RecordingWebViews::navigate(const std::string& url) {
  return delegate_ && delegate_->should_start_load(url);
}

void RecordingWebViews::finish_load() {
  if (delegate_) delegate_->did_finish_load();
}

void RecordingWebViews::pull_to_refresh() {
  if (delegate_) delegate_->did_pull_to_refresh();
}

}  // namespace platform
