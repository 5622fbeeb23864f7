#include "platform/gtk/webkit_web_views.h"

#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "sdk/core/guarded.h"

namespace platform {
namespace {

// Longest wait for a script's result before the shell goes on without it.
constexpr gint64 kScriptTimeoutMicroseconds = 1000 * 1000;
constexpr guint kFadeStepMilliseconds = 16;

class WebKitView : public WebView {
 public:
  WebKitView(GtkOverlay* overlay, WebViewDelegate& delegate) : delegate_(delegate) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view_);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    gtk_widget_set_opacity(GTK_WIDGET(view_), 0);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::on_load_changed), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&WebKitView::on_key_press), this);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }

  ~WebKitView() override {
    if (fade_source_) g_source_remove(fade_source_);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  std::string evaluate_javascript(const std::string& script) override {
    // Owned by whichever side finishes last: the callback may come after the wait gave up.
    struct Pending {
      bool done = false;
      bool abandoned = false;
      std::string result;
    };
    auto* pending = new Pending;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* slot = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
              gchar* text = jsc_value_to_string(value);
              slot->result = text ? text : "";
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          if (slot->abandoned) {
            delete slot;
          } else {
            slot->done = true;
          }
        },
        pending);
    const gint64 deadline = g_get_monotonic_time() + kScriptTimeoutMicroseconds;
    while (!pending->done && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    if (!pending->done) {
      pending->abandoned = true;
      return "";
    }
    std::string text = std::move(pending->result);
    delete pending;
    return text;
  }

  void animate_alpha(double alpha, double seconds, std::function<void()> done) override {
    if (fade_source_) g_source_remove(fade_source_);
    fade_source_ = 0;
    fade_from_ = gtk_widget_get_opacity(GTK_WIDGET(view_));
    fade_to_ = std::clamp(alpha, 0.0, 1.0);
    fade_done_ = std::move(done);
    if (seconds <= 0) {
      finish_fade();
      return;
    }
    fade_start_ = g_get_monotonic_time();
    fade_length_ = static_cast<gint64>(seconds * 1e6);
    fade_source_ = g_timeout_add(kFadeStepMilliseconds, &WebKitView::on_fade_step, this);
  }

  void set_refresh_enabled(bool enabled) override { refresh_enabled_ = enabled; }
  void refresh_finished() override {}

 private:
  void finish_fade() {
    fade_source_ = 0;
    gtk_widget_set_opacity(GTK_WIDGET(view_), fade_to_);
    std::function<void()> done = std::move(fade_done_);
    fade_done_ = nullptr;
    // The callback may destroy this view: nothing of it is touched afterwards.
    if (done) util::guarded("web view fade", done);
  }

  static gboolean on_fade_step(gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    const double t = static_cast<double>(g_get_monotonic_time() - self->fade_start_) /
                     static_cast<double>(self->fade_length_);
    if (t >= 1) {
      self->finish_fade();
      return G_SOURCE_REMOVE;
    }
    const double eased = t * t;  // ease-in
    gtk_widget_set_opacity(GTK_WIDGET(self->view_),
                           self->fade_from_ + (self->fade_to_ - self->fade_from_) * eased);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<WebKitView*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    // The delegate may destroy this view; the decision stays alive on its own reference.
    g_object_ref(decision);
    const bool allowed = util::guarded("web view navigation", false,
                                       [&] { return self->delegate_.should_start_load(url); });
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<WebKitView*>(data);
    util::guarded("web view load", [&] { self->delegate_.did_finish_load(); });
  }

  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (event->keyval != GDK_KEY_F5 || !self->refresh_enabled_) return FALSE;
    util::guarded("web view refresh", [&] { self->delegate_.did_pull_to_refresh(); });
    return TRUE;
  }

  WebViewDelegate& delegate_;
  WebKitWebView* view_ = nullptr;
  bool refresh_enabled_ = false;
  guint fade_source_ = 0;
  double fade_from_ = 0;
  double fade_to_ = 1;
  gint64 fade_start_ = 0;
  gint64 fade_length_ = 1;
  std::function<void()> fade_done_;
};

}  // namespace

std::unique_ptr<WebView> WebKitWebViews::create(WebViewDelegate& delegate) {
  return std::make_unique<WebKitView>(overlay_, delegate);
}

}  // namespace platform
