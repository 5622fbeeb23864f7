// test-labels: gui gl
#include "platform/gtk/webkit_web_views.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gl_context.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/testing/web_processes.h"
#include "platform/run_loop.h"

namespace {

using Strings = std::vector<std::string>;

class RecordingDelegate : public platform::WebViewDelegate {
 public:
  Strings navigations;
  Strings loads;         // the addresses of finished main-frame loads
  Strings failures;      // "ADDRESS: ERROR"
  Strings messages;      // "TEXT from ADDRESS"
  Strings process_ends;  // the reasons
  std::function<void()> on_process_end;
  bool should_start_load(const std::string& url) override {
    navigations.push_back(url);
    return url.rfind("appcmd:", 0) != 0 && url.rfind("realmscope:", 0) != 0;
  }
  void did_finish_load(const std::string& url) override { loads.push_back(url); }
  void did_fail_load(const std::string& url, const std::string& error) override {
    failures.push_back(url + ": " + error);
  }
  void did_receive_message(const std::string& text, const std::string& url) override {
    messages.push_back(text + " from " + url);
  }
  void did_pull_to_refresh() override {}
  void did_end_web_process(const std::string& reason) override {
    process_ends.push_back(reason);
    if (on_process_end) on_process_end();
  }
};

// Waits for an event with a loaded machine's room; runs the loop a while for what must not
// happen.
using platform::testing::run_for;
using platform::testing::run_until;

// Pages on 127.0.0.1 from a server on the main context; "localhost" on the same port is
// another origin, the stranger whose frame the page embeds.
class PageServer {
 public:
  PageServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::handle, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path, const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_) + path;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    const std::string p = path;
    std::string body;
    if (p == "/" || p == "/plain") {
      body = "<p>plain</p>";
    } else if (p == "/redirect") {
      soup_server_message_set_redirect(message, 302, "/plain");
      return;
    } else if (p == "/framed") {
      body = "<p>framed</p><iframe src='/inner'></iframe><iframe src='" +
             self->url("/stranger", "localhost") + "'></iframe>";
    } else if (p == "/inner") {
      body = "<p>inner</p>";
    } else if (p == "/stranger") {
      // A frame of another origin trying every way to the app.
      body =
          "<a id='l' href='appcmd://from_stranger_link'>x</a><script>"
          "document.getElementById('l').click();"
          "try { parent.document.dispatchEvent(new CustomEvent('appcmd', {detail: 'appcmd://"
          "from_stranger_event'})); } catch (e) {}"
          "try { window.webkit.messageHandlers.vexel.postMessage('appcmd://from_stranger'); } "
          "catch (e) {}"
          "</script>";
    } else if (p == "/reload") {
      body =
          "<script>if (!sessionStorage.reloaded) { sessionStorage.reloaded = 1; "
          "location.reload(); }</script>";
    } else if (p == "/menu") {
      body =
          "<p><a id='text' href='/plain'>a link of words</a></p>"
          "<p><a id='picture' href='/plain'><img width='120' height='80' src='data:image/svg+xml,"
          "%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%22120%22 height=%2280%22%3E"
          "%3Crect width=%22120%22 height=%2280%22 fill=%22green%22/%3E%3C/svg%3E'></a></p>"
          "<p id='plain'>plain words</p>";
    } else if (p == "/commands") {
      body = "<a id='a' href='appcmd://by_link%7C1'>a</a><a id='m' href='#'>m</a>";
    } else {
      soup_server_message_set_status(message, 404, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, "gone", 4);
      return;
    }
    body = "<html><body>" + body + "</body></html>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
};

class WebKitWebViewsTest : public ::testing::Test {
 protected:
  // The app's GL view exists before the process's first web view, as in the app.
  static void SetUpTestSuite() { gl_view_ = new gl::GlContext(4, 4); }
  static void TearDownTestSuite() {
    delete gl_view_;
    gl_view_ = nullptr;
  }

  void SetUp() override {
    VEXEL_REQUIRE_DISPLAY();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 480);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(window_);
    views_ = std::make_unique<platform::WebKitWebViews>(GTK_OVERLAY(overlay));
    server_ = std::make_unique<PageServer>();
  }
  void TearDown() override {
    view.reset();
    if (window_) gtk_widget_destroy(window_);
  }
  // A new view loading the address; true once its load has finished or failed.
  bool open(const std::string& url, size_t loads = 1) {
    view = views_->create(delegate);
    view->load(url);
    return run_until([&] { return delegate.loads.size() >= loads || !delegate.failures.empty(); });
  }
  // The script's result, waited for.
  std::string run_script(const std::string& script) {
    std::optional<std::string> result;
    view->evaluate_javascript(script, [&](const std::string& text) { result = text; });
    EXPECT_TRUE(run_until([&] { return result.has_value(); })) << script;
    return result.value_or("<none>");
  }

  // The engine's widget of the view there is; null when there is none.
  WebKitWebView* engine_view() const {
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window_));
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    WebKitWebView* web_view = nullptr;
    for (GList* it = children; it; it = it->next) {
      if (WEBKIT_IS_WEB_VIEW(it->data)) web_view = WEBKIT_WEB_VIEW(it->data);
    }
    g_list_free(children);
    return web_view;
  }

  static gl::GlContext* gl_view_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<platform::WebKitWebViews> views_;
  std::unique_ptr<PageServer> server_;
  RecordingDelegate delegate;
  std::unique_ptr<platform::WebView> view;
};

gl::GlContext* WebKitWebViewsTest::gl_view_ = nullptr;

// The engine shares the process's EGL display with the app's GL view; its start-up must leave
// the view's context alive and drawing.
TEST_F(WebKitWebViewsTest, TheAppsGlViewStillDrawsOnceThePageIsUp) {
  ASSERT_TRUE(open(server_->url("/plain")));
  ASSERT_TRUE(gl_view_->is_current() || gl_view_->make_current());
  gl_view_->bind_framebuffer();
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const std::vector<std::uint8_t> pixels = gl_view_->read_pixels();
  ASSERT_EQ(pixels.size(), 4u * 4u * 4u);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);
  EXPECT_EQ(pixels[2], 0);
}

// The engine's main-frame events: one load per load of the page itself, at the address it
// ended on, whatever its frames, redirects or normalisation; a failure is reported as one.
TEST_F(WebKitWebViewsTest, EachLoadOfThePageItselfIsReportedOnceAtItsFinalAddress) {
  struct Case {
    std::string address;
    Strings loads;
  };
  const std::string plain = server_->url("/plain");
  const Case cases[] = {
      {plain, {plain}},
      {server_->url("/framed"), {server_->url("/framed")}},
      {server_->url(""), {server_->url("/")}},  // normalised
      {server_->url("/redirect"), {plain}},
      {server_->url("/reload"), {server_->url("/reload"), server_->url("/reload")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    delegate = RecordingDelegate();
    ASSERT_TRUE(open(c.address, c.loads.size()));
    // Frames finishing late must not count either.
    run_for(0.3);
    EXPECT_EQ(delegate.loads, c.loads);
    EXPECT_TRUE(delegate.failures.empty()) << testing::PrintToString(delegate.failures);
  }

  delegate = RecordingDelegate();
  ASSERT_TRUE(open(server_->url("/missing")));
  EXPECT_EQ(delegate.failures,
            Strings{server_->url("/missing") + ": The page answered with HTTP status 404."});
  EXPECT_TRUE(delegate.loads.empty());

  // Nobody listens on a closed port; the engine's error page, shown under the page's address,
  // would pass for the page.
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any_port, FALSE, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const int closed_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any_port);
  g_object_unref(loopback);
  delegate = RecordingDelegate();
  ASSERT_TRUE(open("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  g_object_unref(socket);
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_NE(delegate.failures[0].find("http://127.0.0.1:" + std::to_string(closed_port)),
            std::string::npos)
      << delegate.failures[0];
  run_for(0.3);
  EXPECT_TRUE(delegate.loads.empty()) << testing::PrintToString(delegate.loads);
}

// The engine's process behind the page ends as a crash ends it: the delegate hears so once, with
// no failed load; the view's keys go on to the window, as nothing is left to take them; and a
// load started from inside that report brings the page back in a new process, whose scripts
// run.
TEST_F(WebKitWebViewsTest, TheEndOfThePagesProcessIsReportedAndALoadBringsThePageBack) {
  const std::string plain = server_->url("/plain");
  ASSERT_TRUE(open(plain));
  view->animate_alpha(1.0, 0, nullptr);
  // The keys the window hears once its focus widget, the view, has passed them on.
  Strings keys;
  g_signal_connect_after(window_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                           static_cast<Strings*>(data)->push_back(gdk_keyval_name(event->keyval));
                           return TRUE;
                         }),
                         &keys);
  gtk_widget_grab_focus(GTK_WIDGET(engine_view()));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
  ASSERT_TRUE(
      platform::testing::xdotool({"mousemove", std::to_string(x + 160), std::to_string(y + 240)}));
  // A key the page does not take comes back from its process to the window.
  ASSERT_TRUE(platform::testing::press_key("F6"));
  ASSERT_TRUE(run_until([&] { return !keys.empty(); }));

  ASSERT_GT(platform::testing::kill_web_processes_under(getpid()), 0);
  ASSERT_TRUE(run_until([&] { return !delegate.process_ends.empty(); }));
  EXPECT_EQ(delegate.process_ends, Strings{"crashed"});
  ASSERT_TRUE(platform::testing::press_key("F5"));
  EXPECT_TRUE(run_until([&] { return keys.size() == 2; }));
  EXPECT_EQ(keys, (Strings{"F6", "F5"}));

  // Loaded again, the page takes its keys once more; loaded from inside the report, it comes
  // back as well.
  view->load(plain);
  ASSERT_TRUE(run_until([&] { return delegate.loads.size() == 2; }));
  delegate.on_process_end = [&] { view->load(plain); };
  ASSERT_GT(platform::testing::kill_web_processes_under(getpid()), 0);
  ASSERT_TRUE(run_until([&] { return delegate.loads.size() == 3; }))
      << testing::PrintToString(delegate.process_ends);
  EXPECT_EQ(delegate.process_ends, (Strings{"crashed", "crashed"}));
  EXPECT_EQ(delegate.loads, (Strings{plain, plain, plain}));
  EXPECT_TRUE(delegate.failures.empty()) << testing::PrintToString(delegate.failures);
  EXPECT_EQ(run_script("document.body.textContent"), "plain");
}

// A script call returns at once and runs nothing of the app inside it: a job posted before the
// call runs after the call has returned, and the result comes as a later job.
TEST_F(WebKitWebViewsTest, ScriptsNeverRunTheAppsJobsInsideTheCall) {
  ASSERT_TRUE(open(server_->url("/plain")));
  // The app's thread busy while the engine answers, as on a loaded machine: the loop's next
  // turn finds the answer and the job ready together.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    bool job_ran = false;
    std::optional<std::string> result;
    platform::main_run_loop().post([&] { job_ran = true; });
    view->evaluate_javascript("1 + 1", [&](const std::string& text) {
      EXPECT_TRUE(job_ran) << "the answer came before a job posted ahead of it";
      result = text;
    });
    EXPECT_FALSE(job_ran);
    EXPECT_FALSE(result.has_value());
    if (busy) g_usleep(G_USEC_PER_SEC / 2);
    ASSERT_TRUE(run_until([&] { return result.has_value() && job_ran; }));
    EXPECT_EQ(*result, "2");
  }
  EXPECT_EQ(run_script("'a' + \"b\""), "ab");
  EXPECT_EQ(run_script("undefined_name.x"), "");
  EXPECT_EQ(run_script("null"), "");

  // A view that goes before its scripts have answered answers "" later, once each.
  Strings answers;
  view->evaluate_javascript("2 + 2", [&](const std::string& text) { answers.push_back(text); });
  view->evaluate_javascript("3 + 3", [&](const std::string& text) { answers.push_back(text); });
  view.reset();
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(run_until([&] { return answers.size() == 2; }));
  run_for(0.2);
  EXPECT_EQ(answers, (Strings{"", ""}));
}

// Only a private script of the main frame's document reaches the delegate's messages: the
// page's own scripts and its frames have no way to it. Command addresses that come as
// navigations (a clicked link, the form that arrives) are the delegate's to refuse.
TEST_F(WebKitWebViewsTest, OnlyPrivateScriptsOfTheMainFrameSendMessages) {
  const std::string page = server_->url("/framed");
  ASSERT_TRUE(open(page));
  view->run_private_script(
      "document.addEventListener('appcmd', function (e) { postMessage(e.detail); });"
      "postMessage('ready');");
  ASSERT_TRUE(run_until([&] { return !delegate.messages.empty(); }));
  EXPECT_EQ(run_script("typeof postMessage + ' ' + typeof window.webkit"), "function undefined");
  run_script(
      "for (var i = 0; i < 3; ++i) document.dispatchEvent(new CustomEvent('appcmd', {detail: "
      "'appcmd://x|' + i}));");
  ASSERT_TRUE(run_until([&] { return delegate.messages.size() == 4; }));
  run_for(0.5);
  EXPECT_EQ(delegate.messages, (Strings{"ready from " + page, "appcmd://x|0 from " + page,
                                        "appcmd://x|1 from " + page, "appcmd://x|2 from " + page}));
  // The stranger's link click arrived as a navigation, and was not loaded.
  EXPECT_NE(std::find(delegate.navigations.begin(), delegate.navigations.end(),
                      "appcmd://from_stranger_link"),
            delegate.navigations.end())
      << testing::PrintToString(delegate.navigations);
  EXPECT_EQ(delegate.loads, Strings{page});
}

// The context menu offers only what works in the app's single view: nothing that opens a link,
// a picture or a frame elsewhere, no downloads, which have nowhere to go, and nothing that moves
// the page through its history or loads it again behind the app's back (a form being filled in
// would go with it).
TEST_F(WebKitWebViewsTest, TheContextMenuOffersNothingThatOpensOrDownloadsElsewhere) {
  ASSERT_TRUE(open(server_->url("/menu")));
  view->animate_alpha(1.0, 0, nullptr);
  WebKitWebView* web_view = engine_view();
  ASSERT_NE(web_view, nullptr);
  // With the inspector's item, the menu over plain words keeps one item and still shows.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view), TRUE);
  // The menu as it would pop up, after the view's own handler; it is then not shown.
  struct Shown {
    bool seen = false;
    std::vector<WebKitContextMenuAction> actions;
  } shown;
  const gulong handler =
      g_signal_connect(web_view, "context-menu",
                       G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer data) {
                         auto* shown = static_cast<Shown*>(data);
                         shown->seen = true;
                         for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
                           shown->actions.push_back(webkit_context_menu_item_get_stock_action(
                               static_cast<WebKitContextMenuItem*>(it->data)));
                         }
                         return TRUE;
                       }),
                       &shown);

  const WebKitContextMenuAction dead[] = {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                                          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                                          WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
                                          WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                          WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                          WEBKIT_CONTEXT_MENU_ACTION_STOP,
                                          WEBKIT_CONTEXT_MENU_ACTION_RELOAD};
  struct Case {
    const char* element;
    WebKitContextMenuAction kept;  // an item that works there and stays
  };
  for (const Case& c : {Case{"text", WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
                        Case{"picture", WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
                        Case{"plain", WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}}) {
    SCOPED_TRACE(c.element);
    shown = Shown();
    const std::string where =
        run_script("(function () { var r = document.getElementById('" + std::string(c.element) +
                   "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + "
                   "Math.round(r.top + r.height / 2); })()");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(where.c_str(), "%d %d", &x, &y), 2) << where;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(web_view)), &origin_x, &origin_y);
    const std::string command = "xdotool mousemove " + std::to_string(origin_x + x) + " " +
                                std::to_string(origin_y + y) + " click 3";
    gint status = 1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
    // Room for a loaded machine: the menu comes from the page's process.
    ASSERT_TRUE(run_until([&] { return shown.seen; }));
    for (const WebKitContextMenuAction action : dead) {
      EXPECT_EQ(std::count(shown.actions.begin(), shown.actions.end(), action), 0)
          << "action " << action;
    }
    EXPECT_EQ(std::count(shown.actions.begin(), shown.actions.end(), c.kept), 1);
    // No separator first, last or twice in a row.
    for (size_t i = 0; i < shown.actions.size(); ++i) {
      if (shown.actions[i] != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) continue;
      EXPECT_TRUE(i > 0 && i + 1 < shown.actions.size() &&
                  shown.actions[i - 1] != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION)
          << "separator at " << i << " of " << testing::PrintToString(shown.actions);
    }
  }
  g_signal_handler_disconnect(web_view, handler);
}

TEST_F(WebKitWebViewsTest, CommandNavigationsOfThePageAreNeverLoadedAndFadesEnd) {
  const std::string page = server_->url("/commands");
  ASSERT_TRUE(open(page));
  run_script("document.getElementById('a').click();");
  ASSERT_TRUE(run_until([&] { return delegate.navigations.size() >= 2; }))
      << testing::PrintToString(delegate.navigations);
  // A "|" may not stand in an address's host: pages send it escaped, and it arrives so.
  EXPECT_EQ(delegate.navigations[1], "appcmd://by_link%7C1");
  // Setting the address from a script may or may not reach the engine's policy decision;
  // either way nothing is loaded.
  run_script("location.href = 'appcmd://by_script';");
  run_for(0.5);
  EXPECT_EQ(delegate.loads, Strings{page});
  EXPECT_EQ(run_script("location.href"), page);
  bool faded = false;
  view->animate_alpha(1.0, 0.05, [&] { faded = true; });
  EXPECT_TRUE(run_until([&] { return faded; }));
}

}  // namespace
