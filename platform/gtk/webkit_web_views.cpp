#include "platform/gtk/webkit_web_views.h"

#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_loop.h"
#include "sdk/core/guarded.h"

namespace platform {
namespace {

constexpr guint kFadeStepMilliseconds = 16;
// The script world of private scripts and the one message handler that exists in it alone.
constexpr const char* kPrivateWorld = "vexel-private";
constexpr const char* kMessageHandler = "vexel";
// A main-frame answer with this status or above is a page that failed to load.
constexpr guint kFirstErrorStatus = 400;

std::string text_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "";
  gchar* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// A script's result on its way back. The view and the engine's callback share it: when the
// view goes first it answers "" and the engine's late callback only frees the record.
struct PendingScript {
  ScriptResult on_result;
  bool answered = false;

  void answer(const std::string& text) {
    if (answered) return;
    answered = true;
    if (on_result) util::guarded("web view script result", [&] { on_result(text); });
  }
};

class WebKitView : public WebView {
 public:
  WebKitView(GtkOverlay* overlay, WebViewDelegate& delegate) : delegate_(delegate) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view_);
    // Opaque where the page draws nothing. The engine draws into shared memory and lays each
    // changed area over what its buffer held: with a clear background, whatever a change no
    // longer covers (a hidden list, a shorter tab) would stay on the screen. What lies under the
    // view never shows through its buffer on the desktop anyway; black is what showed there.
    const GdkRGBA background = {0, 0, 0, 1};
    webkit_web_view_set_background_color(view_, &background);
    gtk_widget_set_opacity(GTK_WIDGET(view_), 0);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitView::on_load_failed), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&WebKitView::on_key_press), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitView::on_context_menu), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&WebKitView::on_web_process_terminated), this);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    const std::string signal = std::string("script-message-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebKitView::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                         kPrivateWorld);
    cancellable_ = g_cancellable_new();
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }

  ~WebKitView() override {
    if (fade_source_) g_source_remove(fade_source_);
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, kMessageHandler,
                                                                           kPrivateWorld);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    // Scripts still running answer "" later, as a script call never answers inside a call.
    for (const std::shared_ptr<PendingScript>& pending : pending_) {
      main_run_loop().post([pending] { pending->answer(""); });
    }
  }

  void load(const std::string& url) override {
    process_ended_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  // The engine reports the stopped load as cancelled, which on_load_failed passes over as it
  // does a load a newer one replaced.
  void stop_loading() override { webkit_web_view_stop_loading(view_); }

  void evaluate_javascript(const std::string& script, ScriptResult on_result) override {
    evaluate(script, nullptr, std::move(on_result));
  }

  void run_private_script(const std::string& script) override {
    const std::string wrapped = "(function (postMessage) {\n" + script +
                                "\n})(function (text) { window.webkit.messageHandlers." +
                                kMessageHandler + ".postMessage(String(text)); });";
    evaluate(wrapped, kPrivateWorld, nullptr);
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
  // The engine's callback owns one reference to the record; the view keeps another until the
  // answer comes, so that it can answer itself should it go first.
  struct ScriptCall {
    WebKitView* view;
    std::shared_ptr<PendingScript> pending;
  };

  void evaluate(const std::string& script, const char* world, ScriptResult on_result) {
    auto pending = std::make_shared<PendingScript>();
    pending->on_result = std::move(on_result);
    pending_.insert(pending);
    auto* call = new ScriptCall{this, pending};
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        world, nullptr, cancellable_, &WebKitView::on_script_done,
                                        call);
  }

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const std::string text = text_of(value);
    if (value) g_object_unref(value);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    // A cancelled call belongs to a view that is gone and has answered already.
    if (cancelled || call->pending->answered) return;
    call->view->pending_.erase(call->pending);
    // The engine's callback runs at the toolkit's priority, ahead of the app's jobs: answering
    // here would overtake a job posted before the call whenever the engine is quick.
    main_run_loop().post([pending = call->pending, text] { pending->answer(text); });
  }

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

  // The engine reports the main frame's loads only; a failed one ends with "finished" too.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->load_failed_ = false;
    if (event != WEBKIT_LOAD_FINISHED || self->load_failed_) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    const std::string url = uri ? uri : "";
    guint status = 0;
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
      if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
        status = webkit_uri_response_get_status_code(response);
      }
    }
    if (status >= kFirstErrorStatus) {
      util::guarded("web view load", [&] {
        self->delegate_.did_fail_load(
            url, "The page answered with HTTP status " + std::to_string(status) + ".");
      });
      return;
    }
    util::guarded("web view load", [&] { self->delegate_.did_finish_load(url); });
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    self->load_failed_ = true;
    const bool replaced =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!replaced) {
      const std::string url = failing_uri ? failing_uri : "";
      const std::string message = error && error->message ? error->message : "";
      util::guarded("web view load", [&] { self->delegate_.did_fail_load(url, message); });
    }
    // The engine's own error page would load under the page's address and pass for it.
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    self->process_ended_ = true;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended by the app"
                                                                         : "crashed";
    util::guarded("web view process", [&] { self->delegate_.did_end_web_process(why); });
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!value || !jsc_value_is_string(value)) return;
    const std::string text = text_of(value);
    const gchar* uri = webkit_web_view_get_uri(self->view_);
    const std::string url = uri ? uri : "";
    util::guarded("web view message", [&] { self->delegate_.did_receive_message(text, url); });
  }

  // The app has no other window or tab to open anything in and no place for downloads: the
  // engine's items for them would do nothing. Nor does the page move through a history or load
  // itself again but as the app asks: a reload would throw away what the page holds (a form
  // being filled in) without a word, and the app does not hear of it. What stays (copying, the
  // page's edit actions) works in the view itself; a menu with nothing left is not shown.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    remove_dead_menu_items(menu);
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static void remove_dead_menu_items(WebKitContextMenu* menu) {
    static constexpr WebKitContextMenuAction kDead[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    };
    // Kept items, separators collapsed: none first, last or twice in a row.
    std::vector<WebKitContextMenuItem*> removed;
    bool after_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (webkit_context_menu_item_is_separator(item)) {
        if (!after_item || pending_separator) removed.push_back(item);
        if (after_item && !pending_separator) pending_separator = item;
        continue;
      }
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      if (std::find(std::begin(kDead), std::end(kDead), action) != std::end(kDead)) {
        removed.push_back(item);
        continue;
      }
      after_item = true;
      pending_separator = nullptr;
    }
    if (pending_separator) removed.push_back(pending_separator);
    for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);
  }

  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The engine hands every key the page does not take back to the window, but with no
    // process behind the page nothing comes back: until the next load the keys go straight on
    // to the window (where F5 loads a page that could not be shown again).
    if (self->process_ended_) {
      g_signal_stop_emission_by_name(widget, "key-press-event");
      return FALSE;
    }
    if (event->keyval != GDK_KEY_F5 || !self->refresh_enabled_) return FALSE;
    util::guarded("web view refresh", [&] { self->delegate_.did_pull_to_refresh(); });
    return TRUE;
  }

  WebViewDelegate& delegate_;
  WebKitWebView* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::set<std::shared_ptr<PendingScript>> pending_;
  bool load_failed_ = false;
  bool process_ended_ = false;  // since the last load
  bool refresh_enabled_ = false;
  guint fade_source_ = 0;
  double fade_from_ = 0;
  double fade_to_ = 1;
  gint64 fade_start_ = 0;
  gint64 fade_length_ = 1;
  std::function<void()> fade_done_;
};

}  // namespace

int page_engine_signal() {
  return SIGRTMAX - 2;
}

WebKitWebViews::WebKitWebViews(GtkOverlay* overlay) : overlay_(overlay) {
  // The engine reads its choice once, when it first starts; its web processes inherit it.
  const char* chosen = g_getenv("JSC_SIGNAL_FOR_GC");
  const int taken = chosen ? std::atoi(chosen) : SIGUSR1;
  if (taken <= 0 || taken == SIGUSR1 || taken == SIGUSR2) {
    g_setenv("JSC_SIGNAL_FOR_GC", std::to_string(page_engine_signal()).c_str(), TRUE);
  }
}

std::unique_ptr<WebView> WebKitWebViews::create(WebViewDelegate& delegate) {
  return std::make_unique<WebKitView>(overlay_, delegate);
}

}  // namespace platform
