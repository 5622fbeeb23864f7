// test-labels: gui gl slow
// The app's page host in the real browser engine: the page gets api.js once per load of itself,
// whatever its frames, redirects and address. Then the local service's page with the app
// around it, as a user goes through it: the page lists the service's generated creation, a click on
// it opens it in the app, the synthetic camera maps, the creation is placed and photographed, the
// page's form is submitted with the app's screenshots, the service stores the placed world, and the
// page's link to it downloads it back byte for byte. Between the two, a hostile page: files it
// names that the app did not offer, a frame of another origin, a flood and an oversized command are
// each refused, nothing is uploaded, and the app keeps running. And every script the app may run
// in its page, each answered by the local page without an error.
// Set VEXEL_PAGE_SHOTS to a folder to get PNGs of what the window showed.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/page_calls.h"
#include "app/core/service_protocol.h"
#include "app/core/tervala.h"
#include "app/core/tervala_session.h"
#include "app/core/testing/camera_frames.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/test_region.h"
#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "app/render/image_writer.h"
#include "app/shell/testing/recording_web_ui_delegate.h"
#include "app/shell/testing/recording_web_ui_host.h"
#include "app/shell/user_interface_web_view.h"
#include "app/shell/web_ui_controller.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/webkit_web_views.h"
#include "platform/page_script.h"
#include "platform/run_loop.h"
#include "platform/synthetic_sequence.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/vexel_config.h"
#include "tools/vexel-service/page_site.h"
#include "tools/vexel-service/vexel_service.h"

namespace {

namespace fs = std::filesystem;
using Call = platform::RecordingShell::Call;
using network::testing::run_main_loop_for;
using network::testing::run_main_loop_until;

constexpr int kWidth = 320, kHeight = 480;
constexpr double kRoom = platform::testing::kLoadedMachineSeconds;

std::string file_bytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path, bytes)) return "<unreadable " + path + ">";
  return std::string(bytes.begin(), bytes.end());
}

// The window controller: records as RecordingShell does and hands the page's part to the web
// user interface, as the app's controller does.
class PageShell : public platform::RecordingShell {
 public:
  shell::WebUiController* web = nullptr;
  Tervala* core = nullptr;

  bool evaluate_javascript(const std::string& script,
                           std::function<void(const std::string&)> on_result) override {
    RecordingShell::evaluate_javascript(script, nullptr);
    return web->evaluate_javascript(script, std::move(on_result));
  }
  void show_ui(const std::string& script, bool animated) override {
    RecordingShell::show_ui(script, animated);
    web->show_ui(animated, script);
  }
  void hide_ui() override {
    RecordingShell::hide_ui();
    web->hide_ui();
  }
  void set_refreshable(bool enabled) override {
    RecordingShell::set_refreshable(enabled);
    web->set_refreshable(enabled);
  }
  void end_refreshing() override {
    RecordingShell::end_refreshing();
    web->end_refreshing();
  }
  void set_core_gestures_enabled(bool enabled) override {
    RecordingShell::set_core_gestures_enabled(enabled);
    if (core) core->set_gestures_enabled(enabled);
  }
  size_t count(const std::string& operation) const {
    size_t n = 0;
    for (const Call& call : calls) n += call.operation == operation;
    return n;
  }
};

class PageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXEL_REQUIRE_DISPLAY();
    platform::SyntheticSequenceOptions options;
    options.frame_count = 150;
    options.width = 320;
    options.height = 240;
    sequence = std::make_unique<platform::SyntheticSequence>(options);
    device_model = options.device_model;
    vexel_load_profiles(device_model.c_str());
    vexel_set_config_value("vision.camera_parameters", sequence->camera_parameters().c_str());

    // The service with one generated creation and its picture.
    fs::create_directories(root.file("models"));
    fs::create_directories(root.file("worlds"));
    world_bytes = file_bytes(core_testing::write_floor_region(root.file("models/w1")));
    util::testing::write_text_file(root.file("worlds/w1.json"),
                                   R"({"ymin":0,"ymax":64,"name":"Stone floor"})");
    std::vector<unsigned char> picture(64 * 64 * 3);
    for (size_t i = 0; i < picture.size(); ++i) {
      picture[i] = static_cast<unsigned char>(i % 3 == 1 ? 160 : (i / 192) % 2 * 80 + 60);
    }
    vision::write_png_file(root.file("worlds/w1.png"), picture.data(), 64, 64, 3, 64 * 3);
    start_server(0);
    const std::string url = server->url();
    service_testing::point_service_at(url);
    vision::global_config.set_string(shell::kUiUrlKey, url + "/app/");

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    // Under the page, where the app's GL view lies: an opaque surface that is drawn again
    // whenever the page above it changes.
    GtkWidget* camera_view = gtk_drawing_area_new();
    g_signal_connect(camera_view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                       cairo_set_source_rgb(cr, 0.25, 0.3, 0.35);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(overlay), camera_view);
    gtk_widget_show_all(window);
    views = std::make_unique<platform::WebKitWebViews>(GTK_OVERLAY(overlay));
    context = std::make_unique<gl::GlContext>(kWidth, kHeight);
    web = std::make_unique<shell::WebUiController>(
        shell, host, *views,
        shell::WebUiSettings{"", "1.0", world_testing::resource_dir() + "api.js"});
    app = std::make_unique<Tervala>(&shell, world_testing::resource_dir(), documents.path(), 1.0);
    shell.web = web.get();
    shell.core = app.get();
    host.tab = 0;
    web->set_core(app.get());
  }

  void TearDown() override {
    join_image_writers();
    app.reset();
    web.reset();
    context.reset();
    views.reset();
    if (window) gtk_widget_destroy(window);
    run_main_loop_for(0.1);
  }

  // The service with its page over the folder, on the port (0: a free one).
  void start_server(int port) {
    vexel_service::Options service_options;
    service_options.root = root.path();
    service_options.signing_key = api_signing_key();
    service_options.trainer_signature = image_trainer_signature();
    service = std::make_shared<vexel_service::Service>(service_options);
    server = std::make_unique<vexel_service::Server>(
        service, "127.0.0.1", port, [this](httplib::Server& routes) {
          vexel_service::attach_page_site(routes, *service, vexel_service::find_page_folder());
        });
  }

  // One camera frame as the frame loop runs it.
  void run_frame() {
    const int index = std::min(frame, sequence->options().frame_count - 1);
    vision::Image<unsigned char> grey(sequence->options().width, sequence->options().height);
    sequence->render_frame(index, grey);
    const std::vector<std::uint8_t> pixels = core_testing::bgra_of(grey);
    const double t = sequence->frame_time(index) + 0.001 * (frame - index);
    // The engine in the same process must have left the app's GL context alive.
    ASSERT_TRUE(context->is_current() || context->make_current());
    if (!app->is_initialized()) {
      app->init(kWidth, kHeight, grey.width, grey.height, VEXEL_VIDEO_BGRA, device_model);
      web->on_core_initialized();
    }
    app->on_camera_frame(pixels.data());
    context->bind_framebuffer();
    app->clear_frame();
    app->draw_camera_feed();
    const double path_time = sequence->path_time(t);
    const platform::MotionSample motion = sequence->path().motion_at(path_time);
    app->on_device_motion(t, core_testing::array_of(motion.gravity_g),
                          core_testing::array_of(motion.user_acceleration_g),
                          core_testing::array_of(motion.rotation_rate_rad_per_s));
    const TooN::Vector<3> a = sequence->path().accelerometer_at(path_time);
    app->on_accelerometer(a[0], a[1], a[2], t);
    app->update(pixels.data(), t);
    app->end_frame();
    ++frame;
    // What the loop does between frames: page events, replies, timers.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The page's answer to a script, waited for.
  std::string page(const std::string& script) {
    std::optional<std::string> answer;
    web->web_ui().execute_javascript(script, [&](const std::string& text) { answer = text; });
    EXPECT_TRUE(run_main_loop_until([&] { return answer.has_value(); }, kRoom)) << script;
    return answer.value_or("");
  }
  bool page_until(const std::string& condition, double seconds = kRoom) {
    return run_main_loop_until([&] { return page(condition) == "true"; }, seconds);
  }

  // Whether the card a late answer added has been in view long enough to take a click.
  static std::string settled(const std::string& card_id) {
    return "(performance.now() - Number(document.getElementById('" + card_id +
           "').dataset.shownAt) >= 500)";
  }

  // Where the page's element lies in the view, in whole pixels: "left top width height".
  std::string box(const std::string& selector) {
    return page("(function () { var r = document.querySelector(" + platform::js_string(selector) +
                ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
                ".map(Math.round).join(' '); })()");
  }

  // A real click, through the X server, at the middle of the page's element (or near its top
  // left corner, clear of what lies in its middle).
  void click(const std::string& selector, bool near_corner = false) {
    if (!near_corner) return click_middle_of(box(selector));
    const std::string where = box(selector);
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(where.c_str(), "%d %d %d %d", &left, &top, &width, &height), 4)
        << selector << ": " << where;
    click_at(left + 8, top + 8);
  }

  // A real click at the middle of where an element lay (a box() answer).
  void click_middle_of(const std::string& where) {
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(where.c_str(), "%d %d %d %d", &left, &top, &width, &height), 4) << where;
    click_at(left + width / 2, top + height / 2);
  }

  void click_at(int x, int y) {
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
    const std::string command = "xdotool mousemove " + std::to_string(origin_x + x) + " " +
                                std::to_string(origin_y + y) + " click 1";
    gint status = 1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
  }

  // The page as the app shows it at start-up, loaded and faded in.
  void show_page() {
    web->show_ui(false, "");
    ASSERT_TRUE(run_main_loop_until(
        [&] { return host.calls.size() > 3 && host.calls.back() == "fade_out_splash"; }, 120))
        << testing::PrintToString(host.calls);
  }

  // The page loaded again, as "Yes" in the "UI Error" alert does, and ready.
  void load_page_again() {
    page("window.loadedBefore = true; 'marked'");
    web->on_ui_error_alert_answer(true);
    ASSERT_TRUE(
        page_until("!window.loadedBefore && document.readyState == 'complete' && "
                   "!!window.qb && !!qb.api && !!qb.api.handlers.onAppEvent"));
  }

  // Real keys, through the X server, to the window under the pointer.
  void press(const std::string& keys) {
    const std::string command = "xdotool key " + keys;
    gint status = 1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
  }

  // What the window shows, for a person to look at.
  void snapshot(const std::string& name) {
    const char* folder = std::getenv("VEXEL_PAGE_SHOTS");
    if (!folder || !*folder) return;
    run_main_loop_for(0.8);  // past a fade-in
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, kWidth, kHeight);
    if (!pixels) return;
    gdk_pixbuf_save(pixels, (std::string(folder) + "/" + name + ".png").c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(pixels);
  }

  // A placed world the service lists, stored that many seconds ago (the newest is listed first).
  void add_placed_world(const std::string& id, const std::string& title, int age_seconds) {
    fs::create_directories(root.file("placedworlds"));
    const std::string path = root.file("placedworlds/" + id + ".json");
    util::testing::write_text_file(path, R"({"title":")" + title + R"(","world_id":"w1"})");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }

  // The placement form, as the session shows it after Done, with one picture of the app's; the
  // picture's path.
  std::string show_form() {
    const std::string shot = documents.file("temp/screenshot0_with_content.jpg");
    util::testing::write_text_file(shot, "JPEG");
    app->offer_screenshots({shot});
    app->hold_placement("w1", {shot});
    page(page_calls::world_placed("w1", {shot}) + " 'placed'");
    EXPECT_TRUE(page_until("!document.getElementById('placement').hidden"));
    return shot;
  }

  // The tracking map an upload sends, as the session leaves it; its path.
  std::string write_map() {
    fs::create_directories(documents.file("maps"));
    const std::string map = documents.file("maps/current_map.map");
    util::testing::write_text_file(map, "a map");
    return map;
  }

  // F5 over the page (its pull-to-refresh), and the page's requests for its lists, if it made
  // any, answered or failed.
  void refresh_and_settle() {
    page(
        "if (window.loadsSent === undefined) (function () {"
        " window.loadsSent = 0; window.loadsEnded = 0;"
        " var send = XMLHttpRequest.prototype.send;"
        " XMLHttpRequest.prototype.send = function () { window.loadsSent++;"
        "  this.addEventListener('loadend', function () { window.loadsEnded++; });"
        "  return send.apply(this, arguments); }; })(); 'counting'");
    web->web_ui().reload_table_view_data_source();
    ASSERT_TRUE(run_main_loop_until([&] { return !web->web_ui().reloading(); }, kRoom));
    ASSERT_TRUE(page_until("window.loadsEnded === window.loadsSent"));
  }

  TervalaSession* session() { return dynamic_cast<TervalaSession*>(app->session().get()); }
  size_t placed_worlds() const {
    size_t n = 0;
    std::error_code error;
    for (fs::directory_iterator it(root.file("placedworlds"), error), end; !error && it != end;
         it.increment(error)) {
      ++n;
    }
    return n;
  }
  // Every job posted now runs: the app's loop is alive.
  bool loop_alive() {
    bool ran = false;
    platform::main_run_loop().post([&] { ran = true; });
    return run_main_loop_until([&] { return ran; }, kRoom);
  }

  util::testing::TempDirectory root, documents;
  std::unique_ptr<platform::SyntheticSequence> sequence;
  std::string device_model;
  std::string world_bytes;
  std::shared_ptr<vexel_service::Service> service;
  std::unique_ptr<vexel_service::Server> server;
  GtkWidget* window = nullptr;
  std::unique_ptr<platform::WebKitWebViews> views;
  std::unique_ptr<gl::GlContext> context;
  PageShell shell;
  shell_testing::RecordingWebUiHost host;
  std::unique_ptr<shell::WebUiController> web;
  std::unique_ptr<Tervala> app;
  int frame = 0;
};

TEST_F(PageLoopTest, ThePageGetsItsScriptOnEveryLoadOfItselfWhateverItsFramesAndAddress) {
  network::testing::LoopbackServer site;
  const auto html = [](const std::string& body) {
    network::testing::LoopbackServer::Reply reply;
    reply.body = "<html><body>" + body + "</body></html>";
    reply.content_type = "text/html";
    return reply;
  };
  site.script("/plain", html("plain"));
  site.script("/", html("root"));
  site.script("/inner", html("inner"));
  site.script("/framed", html("<iframe src='/inner'></iframe><iframe src='http://localhost:" +
                              std::to_string(site.port()) + "/inner'></iframe>"));
  site.script_redirect("/old", "/plain");
  site.script("/reload", html("<script>if (!sessionStorage.n) { sessionStorage.n = 1; "
                              "location.reload(); }</script>"));
  network::testing::LoopbackServer::Reply gone = html("gone");
  gone.status = 404;
  site.script("/gone", gone);
  // A port nobody listens on any more.
  const int closed_port = network::testing::LoopbackServer().port();

  struct Case {
    std::string address;
    int loads;  // of the page itself; 0: it failed
  };
  const Case cases[] = {
      {site.url("/plain"), 1}, {site.url("/framed"), 1},
      {site.url(""), 1},  // the engine adds the "/"
      {site.url("/old"), 1},   {site.url("/reload"), 2},
      {site.url("/gone"), 0},  {"http://127.0.0.1:" + std::to_string(closed_port) + "/", 0},
  };
  const std::string api = world_testing::resource_dir() + "api.js";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    shell_testing::RecordingWebUiDelegate delegate;
    shell::UserInterfaceWebView host_view(*views, c.address, "1.0", api);
    host_view.set_delegate(&delegate);
    ::testing::internal::CaptureStderr();
    host_view.restore_ui(false, "window.queued = (window.queued || 0) + 1;");
    const auto loaded = [&] {
      size_t loads = 0;
      for (const std::string& call : delegate.calls) loads += call == "page_loaded";
      return loads;
    };
    const auto failed = [&] {
      return !delegate.calls.empty() && delegate.calls.back().rfind("load_failed", 0) == 0;
    };
    ASSERT_TRUE(run_main_loop_until(
        [&] { return loaded() >= static_cast<size_t>(c.loads) && (c.loads > 0 || failed()); },
        kRoom))
        << testing::PrintToString(delegate.calls);
    run_main_loop_for(0.5);  // frames and late loads must not count
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded(), static_cast<size_t>(c.loads)) << testing::PrintToString(delegate.calls);
    EXPECT_EQ(failed(), c.loads == 0) << testing::PrintToString(delegate.calls) << errors;
    if (c.loads == 0) {
      EXPECT_FALSE(host_view.page_loaded());
      continue;
    }
    std::optional<std::string> answer;
    host_view.execute_javascript(
        "typeof qb.api.sendCommand + ' ' + qb.api.tabIndex + ' ' + window.queued",
        [&](const std::string& text) { answer = text; });
    ASSERT_TRUE(run_main_loop_until([&] { return answer.has_value(); }, kRoom));
    // The queued script ran once, on the first load of the page: a reloaded page has no trace.
    EXPECT_EQ(*answer, c.loads == 1 ? "function 2 1" : "function 2 undefined");
  }
}

// Whatever script the app may run in its page, the local page answers it without an error:
// none throws, and the page reports no script error (which the app would show as "UI Error").
TEST_F(PageLoopTest, ThePageAnswersEveryScriptTheAppRunsInIt) {
  web->show_ui(false, "");
  ASSERT_TRUE(run_main_loop_until(
      [&] { return host.calls.size() > 3 && host.calls.back() == "fade_out_splash"; }, kRoom))
      << testing::PrintToString(host.calls);
  const std::string api_script = file_bytes(world_testing::resource_dir() + "api.js");
  const std::vector<page_calls::PageCall> calls = page_calls::every_page_call(api_script);
  ASSERT_FALSE(calls.empty());
  for (const page_calls::PageCall& call : calls) {
    SCOPED_TRACE(call.name + ": " + call.script.substr(0, 120));
    // Each runs as the app runs it; only a thrown error changes the answer.
    const std::string answer =
        page("(function () { try { (0, eval)(" + platform::js_string(call.script) +
             "); return 'answered'; } catch (e) { return 'error: ' + e; } })()");
    EXPECT_EQ(answer, "answered");
    run_main_loop_for(0.05);
  }
  run_main_loop_for(0.5);
  EXPECT_EQ(shell.count("show_alert"), 0u) << testing::PrintToString(shell.calls);
  EXPECT_EQ(page("typeof qb.UI.onWorldViewDone"), "function");
}

TEST_F(PageLoopTest, ThePageOpensACreationTakesItsPlacementAndFindsItAgain) {
  // Start-up: the page shows, gets api.js and reports itself loaded.
  web->show_ui(false, "");
  ASSERT_TRUE(run_main_loop_until(
      [&] { return host.calls.size() > 3 && host.calls.back() == "fade_out_splash"; }, kRoom))
      << testing::PrintToString(host.calls);
  EXPECT_EQ(page("typeof qb.api.sendCommand"), "function");
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 1"));
  EXPECT_EQ(page("document.querySelector('#card-w1 .name').textContent"), "Stone floor");
  ASSERT_TRUE(page_until("document.querySelector('#card-w1 img').naturalWidth == 64"));
  snapshot("1-creations");
  run_frame();  // the first camera frame initialises the core

  // The user clicks the creation: the app's link opens it, it is downloaded and loaded.
  click("#card-w1 .open");
  ASSERT_TRUE(run_main_loop_until(
      [&] { return session() != nullptr && !session()->loading() && session()->state() == 0; },
      kRoom));
  EXPECT_GE(shell.count("hide_ui"), 1u);
  EXPECT_FALSE(web->web_ui().has_web_view());
  EXPECT_EQ(file_bytes(app->cache().world_path("w1")), world_bytes);

  // A tap on the initialization screen maps; the creation is placed, saved, photographed.
  run_frame();
  ASSERT_TRUE(app->on_touch_began(kWidth / 2.0, kHeight / 2.0));
  app->on_touch_ended(kWidth / 2.0, kHeight / 2.0);
  while (session()->state() != 4 && frame < 400) run_frame();
  ASSERT_EQ(session()->state(), 4) << "no map within " << frame << " frames";
  run_frame();
  app->on_right_button("Save");
  run_frame();
  app->on_done_button();
  ASSERT_EQ(session()->state(), 5);
  session()->request_screenshot();
  run_frame();
  ASSERT_EQ(session()->state(), 6);
  const std::vector<std::string> shots = session()->screenshot_grabber().taken_screenshots();
  ASSERT_EQ(shots.size(), 2u);
  app->on_done_button();

  // The page comes back with the placement form and the pictures the app named.
  ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
  ASSERT_TRUE(page_until("document.querySelectorAll('#shots img[src^=\"data:\"]').length == 2"));
  snapshot("2-placement-form");

  // A hostile page: every request below is refused, and nothing leaves the machine.
  ::testing::internal::CaptureStderr();
  const std::string map_path = documents.path() + "/maps/current_map.map";
  for (const std::string& named : {std::string("/etc/passwd"), map_path}) {
    page(
        "document.getElementById('saved').hidden = true;"
        "qb.api.placeWorldInfo = {title: 'x', world_id: 'w1', description: '', screenshots: [" +
        platform::js_string(shots[0]) + ", " + platform::js_string(named) +
        "]}; qb.api.sendCommand('submit_placed_world'); 'sent'");
    ASSERT_TRUE(page_until("!document.getElementById('saved').hidden"));
    EXPECT_NE(page("document.getElementById('saved').textContent").find("Refused: " + named),
              std::string::npos);
  }
  const size_t alerts = shell.alerts.size();
  page(
      "var frame = document.createElement('iframe');"
      "frame.src = 'data:text/html,' + encodeURIComponent(\"<a id=l href='appcmd://on_js_error|"
      "from_frame'>l</a><script>document.getElementById('l').click();"
      "location.href = 'appcmd://close_webview';"
      "try { parent.document.dispatchEvent(new CustomEvent('appcmd', {detail: "
      "'appcmd://clear_cache'})); } catch (e) {}"
      "try { window.webkit.messageHandlers.vexel.postMessage('appcmd://hide_footer'); } "
      "catch (e) {}</script>\");"
      "document.body.appendChild(frame); 'added'");
  run_main_loop_for(1.0);
  EXPECT_EQ(shell.alerts.size(), alerts);
  page("frame.remove(); 'removed'");
  // The allowance refills while the flood is carried out, so how many may pass depends on how
  // long that takes on this machine: the burst plus the rate over the time measured around it.
  const auto flood_start = std::chrono::steady_clock::now();
  page(
      "window.base64Answers = 0; window.shownBase64 = qb.api.handlers.onBase64Image;"
      "qb.api.handlers.onBase64Image = function () { window.base64Answers++; };"
      "for (var i = 0; i < 1000; ++i) qb.api.sendCommand('get_base64_image', [" +
      platform::js_string(shots[0]) + "]); 'flooded'");
  run_main_loop_for(1.0);
  // The first answers, however long a loaded machine takes to carry them out.
  int answered = 0;
  run_main_loop_until(
      [&] { return (answered = std::atoi(page("String(window.base64Answers)").c_str())) > 0; },
      kRoom);
  const double flood_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  page("qb.api.handlers.onBase64Image = window.shownBase64; 'restored'");
  RecordProperty("flood_commands_carried_out", answered);
  EXPECT_GT(answered, 0);
  EXPECT_LE(answered, static_cast<int>(shell::kPageMessageBurst +
                                       shell::kPageMessagesPerSecond * flood_seconds) +
                          1)
      << "in " << flood_seconds << " s";
  run_main_loop_for(2.1);  // the allowance comes back
  page("qb.api.sendCommand('on_js_error', [new Array(70 * 1024).join('x')]); 'big'");
  run_main_loop_for(0.5);
  EXPECT_EQ(shell.alerts.size(), alerts);
  EXPECT_TRUE(loop_alive());
  const std::string errors = ::testing::internal::GetCapturedStderr();
  for (const char* refusal :
       {"Upload refused: not screenshots the app took: [\"/etc/passwd\"]",
        "Page request refused: appcmd://on_js_error|from_frame came as a navigation",
        "Page request refused: the page sends more than 100",
        "Page command refused: page command longer than 65536 bytes"}) {
    EXPECT_NE(errors.find(refusal), std::string::npos) << refusal << "\nin:\n" << errors;
  }
  EXPECT_EQ(placed_worlds(), 0u);
  EXPECT_TRUE(web->web_ui().has_web_view());

  // The user fills in the form and saves: the upload carries the app's screenshots and map,
  // and once the service has stored them the app's copies leave the disk.
  const std::vector<std::string> shot_bytes = {file_bytes(shots[0]), file_bytes(shots[1])};
  ASSERT_TRUE(app->placement_pending());
  page(
      "document.getElementById('saved').hidden = true;"
      "document.getElementById('place-title').value = '  On the table ';"
      "document.getElementById('place-description').value = 'A stone floor, placed'; 'typed'");
  click("#submit");
  ASSERT_TRUE(page_until("!!document.getElementById('saved-link')"))
      << page("document.getElementById('saved').textContent");
  snapshot("3-saved");
  ASSERT_EQ(placed_worlds(), 1u);
  const std::string link = page("document.getElementById('saved-link').href");
  const std::string placed_id =
      link.substr(std::string("realmscope://placed_world/").size(),
                  link.size() - std::string("realmscope://placed_world//open").size());
  const std::string record = file_bytes(root.file("placedworlds/" + placed_id + ".json"));
  EXPECT_NE(record.find("\"title\":\"On the table\""), std::string::npos) << record;
  EXPECT_EQ(file_bytes(root.file("maps/m" + placed_id.substr(1))), file_bytes(map_path));
  // The picture with the creation goes first: it is the one the placed world's card shows.
  ASSERT_NE(shots[1].find("_with_content"), std::string::npos) << shots[1];
  for (const auto& [upload, shot] : {std::pair{0, 1}, std::pair{1, 0}}) {
    EXPECT_EQ(file_bytes(root.file("screenshots/" + placed_id + "/data" + std::to_string(upload))),
              shot_bytes[shot]);
  }
  for (const std::string& shot : shots) EXPECT_FALSE(fs::exists(shot)) << shot;
  EXPECT_FALSE(app->placement_pending());
  // Saved, the form says so where it stands, and the title bar's Back leads on.
  EXPECT_EQ(page("document.getElementById('submit').disabled + ' ' + "
                 "document.getElementById('submit').textContent"),
            "true Saved");
  page(page_calls::back_button_click() + " 'back'");
  // Then the title bar and the footer follow the placed worlds the page shows: no form's title
  // or Cancel stays, and the footer leaves Home.
  EXPECT_TRUE(run_main_loop_until(
      [&] {
        return std::find(host.calls.begin(), host.calls.end(), "select_tab 1") != host.calls.end();
      },
      kRoom))
      << testing::PrintToString(host.calls);
  const auto last_title = std::find_if(shell.calls.rbegin(), shell.calls.rend(), [](const auto& c) {
    return c.operation == "update_title_bar";
  });
  ASSERT_NE(last_title, shell.calls.rend());
  EXPECT_EQ(last_title->args,
            (std::vector<std::string>{"Placed worlds", "false", "false", "false", "<none>"}));

  // The app's footer tabs and search bar drive the page, which asks for them in turn.
  page("qb.api.onTabSelected(1); 'discover'");
  // The page reads its list again once the placement is saved.
  EXPECT_TRUE(
      page_until("document.querySelector('#placed .card') !== null && "
                 "document.querySelector('#placed .card').id == 'card-" +
                 placed_id + "'"));
  host.calls.clear();
  page("qb.api.onTabSelected(3); 'search'");
  EXPECT_TRUE(run_main_loop_until(
      [&] { return !host.calls.empty() && host.calls.back().rfind("show_search", 0) == 0; }, kRoom))
      << testing::PrintToString(host.calls);
  page("qb.api.onSearchQueryEntered('stone'); 'typed'");
  EXPECT_EQ(page("document.querySelector('#found .card').id"), "card-w1");
  page("qb.api.onSearchCancel(); 'cancelled'");
  EXPECT_TRUE(run_main_loop_until([&] { return host.calls.back() == "clear_search_bar"; }, kRoom))
      << testing::PrintToString(host.calls);
  EXPECT_EQ(page("document.querySelectorAll('#found .card').length"), "0");
  page("qb.api.onTabSelected(1); 'discover'");
  snapshot("4-discover");

  // Its link on the page opens the placed world: downloaded back byte for byte, and viewed.
  click("#card-" + placed_id + " .open");
  ASSERT_TRUE(run_main_loop_until(
      [&] { return session() != nullptr && !session()->loading() && session()->state() == 7; },
      kRoom));
  const std::string map_id = "m" + placed_id.substr(1);
  ASSERT_TRUE(app->cache().has_map(map_id));
  EXPECT_EQ(file_bytes(app->cache().map_path(map_id)), file_bytes(map_path));
  EXPECT_EQ(file_bytes(app->cache().world_path("w1")), world_bytes);
  EXPECT_EQ(session()->searched_placed_world_id(), placed_id);
  run_frame();
}

// The placement form keeps what the user made: a title of nothing but spaces is refused at the
// field as an empty one is, and the title bar's Cancel asks before the placement and its
// screenshots go.
TEST_F(PageLoopTest, ThePlacementFormRefusesABlankTitleAndAsksBeforeCancelThrowsItAway) {
  show_page();
  const std::string shot = show_form();

  for (const std::string blank : {"", "   ", "\t \u00a0 \u3000"}) {
    SCOPED_TRACE(testing::PrintToString(blank));
    page(
        "document.getElementById('title-problem').hidden = true;"
        "document.getElementById('place-title').value = " +
        platform::js_string(blank) + "; 'typed'");
    click("#submit");
    // Either the complaint shows or the form went to the app.
    ASSERT_TRUE(page_until(
        "(function () { var problem = document.getElementById('title-problem');"
        " return (problem && !problem.hidden) || qb.api.placeWorldInfo.world_id !== ''; })()",
        120));
    EXPECT_EQ(page("document.getElementById('title-problem').textContent"),
              "Give the placement a title: it cannot be empty or only spaces.");
    // Nothing went to the app, and the form is still there to be filled in.
    EXPECT_EQ(page("qb.api.placeWorldInfo.world_id + '|' + document.getElementById('submit')"
                   ".disabled + '|' + document.activeElement.id"),
              "|false|place-title");
  }
  snapshot("5-placement-blank-title");
  // Typing a title takes the complaint away.
  page(
      "var t = document.getElementById('place-title'); t.value = 'My table';"
      "t.dispatchEvent(new Event('input')); 'typed'");
  EXPECT_EQ(page("String(document.getElementById('title-problem').hidden)"), "true");

  // Cancel, as the title bar's button runs it: the page asks, and the form stays until answered.
  const auto footers = [&] {
    return std::count(host.calls.begin(), host.calls.end(), "show_footer");
  };
  const auto footers_before = footers();
  const std::string state =
      "['placement', 'discard', 'tab-0'].map(function (id) {"
      "  return id + (document.getElementById(id).hidden ? ' hidden' : ' shown'); }).join(', ')";
  page(page_calls::cancel_button_click() + " 'cancelled'");
  ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
  EXPECT_EQ(page(state), "placement shown, discard shown, tab-0 hidden");
  EXPECT_EQ(page("document.activeElement.id"), "discard-keep");
  snapshot("6-placement-cancel");
  // The question takes the clicks: the form behind it cannot be sent meanwhile.
  EXPECT_EQ(
      page("(function () { var r = document.getElementById('submit')"
           ".getBoundingClientRect(); return String(document.getElementById('discard')"
           ".contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)));"
           " })()"),
      "true");
  click("#discard-keep");
  ASSERT_TRUE(page_until("document.getElementById('discard').hidden", 120));
  EXPECT_EQ(page(state), "placement shown, discard hidden, tab-0 hidden");
  EXPECT_EQ(page("document.getElementById('place-title').value"), "My table");
  EXPECT_EQ(footers(), footers_before);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_TRUE(app->placement_pending());
  // Escape is "Keep editing" too, wherever a click left the focus: on the question's text, or
  // on its dimmed backdrop.
  for (const auto& [selector, near_corner] :
       {std::pair<const char*, bool>{"#discard-text", false}, {"#discard", true}}) {
    SCOPED_TRACE(selector);
    page(page_calls::cancel_button_click() + " 'cancelled'");
    ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
    click(selector, near_corner);
    ASSERT_TRUE(page_until("document.activeElement.id != 'discard-keep'"));
    press("Escape");
    ASSERT_TRUE(page_until("document.getElementById('discard').hidden", 120));
    EXPECT_EQ(page(state), "placement shown, discard hidden, tab-0 hidden");
    EXPECT_EQ(footers(), footers_before);
    EXPECT_TRUE(app->placement_pending());
  }

  page(page_calls::cancel_button_click() + " 'cancelled'");
  ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
  click("#discard-yes");
  ASSERT_TRUE(page_until("document.getElementById('placement').hidden", 120));
  EXPECT_EQ(page(state), "placement hidden, discard hidden, tab-0 shown");
  EXPECT_TRUE(run_main_loop_until([&] { return footers() > footers_before; }, 120))
      << testing::PrintToString(host.calls);
  // Thrown away: the picture goes from disk.
  EXPECT_TRUE(run_main_loop_until([&] { return !app->placement_pending(); }, kRoom));
  EXPECT_FALSE(fs::exists(shot));
  // With the form gone, Cancel asks nothing.
  page(page_calls::cancel_button_click() + " 'cancelled'");
  EXPECT_EQ(page(state), "placement hidden, discard hidden, tab-0 shown");
}

// A refresh (the pull, or F5 in the window) while the service is down says that the list could
// not be refreshed and keeps the list it had; the refresh ends all the same, and the next one,
// with the service back, brings the new list and takes the line away.
TEST_F(PageLoopTest, ARefreshWithTheServiceDownSaysSoAndKeepsTheList) {
  show_page();
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 1"));
  ASSERT_TRUE(run_main_loop_until([&] { return web->web_ui().refreshable(); }, kRoom));
  const int port = server->port();
  server.reset();
  util::testing::write_text_file(root.file("worlds/w2.json"), R"({"ymin":0,"ymax":64})");
  util::testing::write_text_file(root.file("models/w2"), "a region");
  const std::string problem = "document.getElementById('list-problem')";

  web->web_ui().reload_table_view_data_source();
  // "Refreshing the list..." first, while the refresh waits; then what became of it.
  ASSERT_TRUE(page_until("!" + problem + ".hidden && " + problem +
                         ".textContent != 'Refreshing the list...'"));
  EXPECT_EQ(page(problem + ".textContent"),
            "The list could not be refreshed: the service did not answer. It shows what it held "
            "before; refresh to try again.");
  EXPECT_EQ(page("document.querySelectorAll('#creations .card').length"), "1");
  EXPECT_EQ(page("document.querySelector('#card-w1 .name').textContent"), "Stone floor");
  // The refresh is over: the next pull reaches the page.
  EXPECT_TRUE(run_main_loop_until([&] { return !web->web_ui().reloading(); }, kRoom));
  // The line is in view, at the view's foot, clear of the short list.
  EXPECT_EQ(page("String(" + problem +
                 ".getBoundingClientRect().top >= document.getElementById("
                 "'tab-0').getBoundingClientRect().bottom && " +
                 problem + ".getBoundingClientRect().bottom <= window.innerHeight)"),
            "true");
  snapshot("9-refresh-failed");

  start_server(port);
  web->web_ui().reload_table_view_data_source();
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 2"));
  EXPECT_EQ(page("String(" + problem + ".hidden)"), "true");
  EXPECT_TRUE(run_main_loop_until([&] { return !web->web_ui().reloading(); }, kRoom));
}

// A refresh answers when it answers, and by then the pointer may be on a card. Neither the line
// that says the list could not be refreshed, coming or going, nor the list the answer brings moves
// a card in view: a click made as the answer comes opens the card that was under the pointer. A
// placed world new to the list joins after the others; one the service no longer lists stays
// where it was, and opens nothing.
TEST_F(PageLoopTest, ALateRefreshMovesNoCardUnderThePointer) {
  add_placed_world("pa", "Kitchen", 200);
  add_placed_world("pb", "Garden", 100);
  show_page();
  run_frame();  // the core takes the cards' links
  page(page_calls::tab_selected(1) + " 'placed'");
  const std::string order =
      "Array.prototype.map.call(document.querySelectorAll('#placed .card'), function (c) {"
      " return c.id; }).join(' ')";
  ASSERT_TRUE(page_until(order + " == 'card-pb card-pa'")) << page(order);
  ASSERT_TRUE(run_main_loop_until([&] { return web->web_ui().refreshable(); }, kRoom));
  page(
      "window.clickedCards = []; document.addEventListener('click', function (event) {"
      " var card = event.target.closest('.card');"
      " window.clickedCards.push(card ? card.id : event.target.tagName); }, true); 'listening'");
  const std::string problem = "document.getElementById('list-problem')";
  const int port = server->port();

  struct Step {
    std::string what;
    std::function<void()> change;
    std::string answered;
    std::string aimed_at;
  };
  const Step steps[] = {
      {"the service down", [&] { server.reset(); }, "!" + problem + ".hidden", "pa"},
      {"the service back, late, with a placed world more and one less",
       [&] {
         add_placed_world("pc", "Porch", 0);
         fs::remove(root.file("placedworlds/pa.json"));
         start_server(port);
         service->add_fault("/app/creations.json", vexel_service::parse_fault("delay:2"));
       },
       problem + ".hidden && !!document.getElementById('card-pc')", "pb"},
  };
  size_t clicks = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string before_a = box("#card-pa"), before_b = box("#card-pb");
    step.change();
    web->web_ui().reload_table_view_data_source();
    ASSERT_TRUE(page_until(step.answered));
    EXPECT_EQ(box("#card-pa"), before_a);
    EXPECT_EQ(box("#card-pb"), before_b);
    snapshot("12-late-refresh-" + std::to_string(clicks));
    click_middle_of(step.aimed_at == "pa" ? before_a : before_b);
    ++clicks;
    ASSERT_TRUE(page_until("window.clickedCards.length == " + std::to_string(clicks)));
    EXPECT_EQ(page("window.clickedCards[" + std::to_string(clicks - 1) + "]"),
              "card-" + step.aimed_at);
    EXPECT_TRUE(run_main_loop_until(
        [&] { return app->last_link() && app->last_link()->id == step.aimed_at; }, kRoom));
  }
  EXPECT_EQ(page(order), "card-pb card-pa card-pc");
  // The card of the placed world no longer listed links nowhere.
  EXPECT_EQ(page("String(document.querySelector('#card-pa .open').hasAttribute('href'))"), "false");
  // A star clicked there, once its card has settled, keeps the list as it stands.
  ASSERT_TRUE(page_until(settled("card-pc")));
  click("#card-pc .star");
  ASSERT_TRUE(page_until("document.querySelector('#card-pc .star').textContent == '\u2605'"));
  EXPECT_EQ(page(order), "card-pb card-pa card-pc");
  // Shown afresh, the list is the service's, newest first.
  page(page_calls::tab_selected(0) + " 'creations'");
  page(page_calls::tab_selected(1) + " 'placed'");
  EXPECT_EQ(page(order), "card-pc card-pb");

  // A card a late answer adds comes where nothing was: a click in its first moment was aimed at
  // that empty place and opens nothing; once the card has settled, a click opens it.
  add_placed_world("pd", "Shed", 300);
  web->web_ui().reload_table_view_data_source();
  ASSERT_TRUE(page_until("!!document.getElementById('card-pd')"));
  const std::string clicked_young =
      page("(function () { var young = !(" + settled("card-pd") +
           "); document.querySelector('#card-pd .open').click(); return String(young); })()");
  run_main_loop_until([] { return false; }, 0.5);
  if (clicked_young == "true") {
    EXPECT_FALSE(app->last_link() && app->last_link()->id == "pd");
  }
  ASSERT_TRUE(page_until(settled("card-pd")));
  page("document.querySelector('#card-pd .open').click(); 'clicked'");
  EXPECT_TRUE(
      run_main_loop_until([&] { return app->last_link() && app->last_link()->id == "pd"; }, kRoom));
}

// The placement form shows no list: a refresh there says nothing of one and leaves Save
// placement where it is, and a line about the lists from before the form does not show over it;
// nor over More, which shows no list either.
TEST_F(PageLoopTest, TheFormSaysNothingOfTheListsAndKeepsItsSaveButtonInPlace) {
  show_page();
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 1"));
  ASSERT_TRUE(run_main_loop_until([&] { return web->web_ui().refreshable(); }, kRoom));
  show_form();
  const std::string says_list =
      "String(document.body.innerText.indexOf('The list could not') >= 0)";
  const std::string save = box("#submit");
  const int port = server->port();
  server.reset();
  refresh_and_settle();
  EXPECT_EQ(page(says_list), "false");
  EXPECT_EQ(box("#submit"), save);
  snapshot("13-form-refreshed");

  // Back on the list, a refresh that fails says so; the next form does not.
  page(page_calls::cancel_button_click() + " 'cancelled'");
  ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
  click("#discard-yes");
  ASSERT_TRUE(page_until("!document.getElementById('tab-0').hidden"));
  refresh_and_settle();
  EXPECT_EQ(page(says_list), "true");
  // More shows no list either: nothing of one there, before or after F5.
  page(page_calls::tab_selected(4) + " 'more'");
  ASSERT_TRUE(page_until("!document.getElementById('tab-4').hidden"));
  EXPECT_EQ(page(says_list), "false");
  const std::string clear_cache = box("#clear-cache");
  refresh_and_settle();
  EXPECT_EQ(page(says_list), "false");
  EXPECT_EQ(box("#clear-cache"), clear_cache);
  start_server(port);
  show_form();
  EXPECT_EQ(page(says_list), "false");
  EXPECT_EQ(box("#submit"), save);
}

// The line over the page that says what became of a thrown-away placement keeps its OK where it
// was when a later answer replaces its text, so a click aimed at OK still lands on it; and each
// text shows whole.
TEST_F(PageLoopTest, TheNoticeKeepsItsOKWhereItWasWhenItsTextIsReplaced) {
  show_page();
  const std::pair<std::string, std::string> events[] = {
      {"placement_discarded", R"({"stored":"maybe","answer_awaited":true})"},
      {"thrown_away_placement_saved",
       R"({"unknown":"The app sent the whole placement and has had no answer."})"},
      {"thrown_away_placement_saved", R"({"error":"The upload did not complete."})"},
      {"thrown_away_placement_saved", R"({"result":[{"id":"p7","map_id":"m7"}]})"},
      {"thrown_away_placement_saved", "\"" + std::string(300, 'x') + "\""},
      {"placement_discarded", R"({"stored":"maybe","answer_awaited":false})"},
  };
  const std::string text = "document.getElementById('notice-text').textContent";
  std::string ok, said;
  for (const auto& [name, data] : events) {
    SCOPED_TRACE(name + " " + data.substr(0, 60));
    page(page_calls::app_event(name, data) + " 'told'");
    ASSERT_TRUE(page_until("!document.getElementById('notice').hidden && " + text +
                           " != " + platform::js_string(said)));
    said = page(text);
    if (ok.empty()) ok = box("#notice-ok");
    EXPECT_EQ(box("#notice-ok"), ok);
    EXPECT_EQ(page("String(document.getElementById('notice-text').getBoundingClientRect()"
                   ".bottom <= window.innerHeight)"),
              "true");
  }
  snapshot("14-notice-replaced");
  click_middle_of(ok);
  EXPECT_TRUE(page_until("document.getElementById('notice').hidden"));
}

// When the line says that a thrown-away placement is stored and shows under Placed worlds, the
// list holds it: the list in view at once, its cards staying where they were, and the list not in
// view when it is next shown.
TEST_F(PageLoopTest, APlacedWorldTheNoticeNamesShowsInTheList) {
  add_placed_world("pa", "Kitchen", 100);
  show_page();
  for (const bool in_view : {true, false}) {
    SCOPED_TRACE(in_view ? "Placed worlds in view" : "Creations in view");
    page(page_calls::tab_selected(in_view ? 1 : 0) + " 'shown'");
    ASSERT_TRUE(page_until("!document.getElementById('tab-" + std::string(in_view ? "1" : "0") +
                           "').hidden && !!document.querySelector('#placed #card-pa')"));
    const std::string before = box("#card-pa");
    const std::string id = in_view ? "pn" : "pm";
    add_placed_world(id, "Stored meanwhile", 0);
    page(page_calls::app_event("thrown_away_placement_saved",
                               R"({"result":[{"id":")" + id + R"(","map_id":"m1"}]})") +
         " 'told'");
    ASSERT_TRUE(
        page_until("document.getElementById('notice-text').textContent.indexOf('placed "
                   "world " +
                   id + " and shows under Placed worlds') >= 0"));
    if (in_view) {
      EXPECT_TRUE(page_until("!!document.querySelector('#placed #card-" + id + "')"));
      EXPECT_EQ(box("#card-pa"), before);
      snapshot("15-stored-placement-listed");
    } else {
      EXPECT_TRUE(page_until("!!document.querySelector('#placed #card-" + id + "')"));
      page(page_calls::tab_selected(1) + " 'shown'");
      EXPECT_EQ(page("document.querySelector('#placed .card').id"), "card-" + id);
    }
  }
}

// What the form says when the app answers an upload: "Not saved" only when the app knows that
// nothing was stored; when it cannot know, the form says so and where to look, and Save
// placement stays to find out; the saved answer then shows in the form, whose Back leads to the
// placed worlds.
TEST_F(PageLoopTest, ThePlacementFormSaysNotSavedOnlyWhenItIsKnown) {
  show_page();
  page(page_calls::world_placed("w1", {}) + " 'placed'");
  ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
  const std::string shown =
      "(function () { var s = document.getElementById('saved'); return (s.hidden ? 'hidden' : "
      "s.className) + '|' + s.textContent + '|' + document.getElementById('submit').disabled;"
      " })()";
  // Scrolled away below the form, as a person may have, so that the answer scrolls its line
  // back into view.
  const std::string top = page(
      "document.body.style.paddingBottom = '2000px'; window.scrollTo(0, 1500);"
      " String(window.scrollY)");
  page(page_calls::app_event("placed_world_saved",
                             R"({"unknown":"The app sent the whole placement and has had no )"
                             R"(answer."})") +
       " 'told'");
  EXPECT_EQ(page(shown),
            "result unsure|Not known whether it was saved: The app sent the whole placement and "
            "has had no answer. If it was, it shows under Placed worlds; Save placement again to "
            "find out: it is stored only once.|false");
  // The answer scrolled its line into view, and everything with it: a click in that moment was
  // aimed at what lay there before and presses nothing (here Save placement, whose press with
  // no title would ask for one).
  EXPECT_EQ(page("(function () { if (String(window.scrollY) === '" + top +
                 "') return 'not scrolled'; document.getElementById('submit').click();"
                 " return String(document.getElementById('title-problem').hidden); })()"),
            "true");
  page("document.body.style.paddingBottom = ''; 'unpadded'");
  snapshot("7-placement-not-known");
  page(page_calls::app_event("placed_world_saved", R"({"error":"The upload did not complete."})") +
       " 'told'");
  EXPECT_EQ(page(shown), "result bad|Not saved: The upload did not complete.|false");
  page(page_calls::app_event("placed_world_saved", R"({"result":[{"id":"p7","map_id":"m7"}]})") +
       " 'told'");
  EXPECT_EQ(page(shown), "result good|Saved as placed world p7. Find it again|true");
  EXPECT_EQ(page("String(document.getElementById('placement').hidden)"), "false");
  page(page_calls::back_button_click() + " 'back'");
  ASSERT_TRUE(page_until("document.getElementById('placement').hidden"));
  EXPECT_EQ(page("document.getElementById('saved-note').textContent"),
            "Saved as placed world p7. Find it again");
}

// "Throw away" while the service holds an upload's reply: the question says plainly that the
// placement was sent and may already be stored, and that only what is on this device goes;
// once the reply has come, the page says what became of it, in a line that moves nothing under
// the pointer, with the service's own id. A reply that comes while the question is up leaves it
// where it is, saying that the service stored it, and its button then leaves the form for the
// placed worlds, which name it.
TEST_F(PageLoopTest, ThrowingAwayWhileTheReplyIsHeldSaysWhatTheServiceKept) {
  show_page();
  const std::string shot = documents.file("temp/screenshot0_with_content.jpg");
  const std::string map = write_map();
  const std::string notice =
      "(document.getElementById('notice').hidden ? '' : "
      "document.getElementById('notice-text').textContent)";
  const std::string shown =
      "['placement', 'discard', 'tab-0', 'tab-1'].filter(function (id) {"
      "  return !document.getElementById(id).hidden; }).join(' ')";
  for (const bool answer_after_reply : {false, true}) {
    SCOPED_TRACE(answer_after_reply ? "answered after the reply" : "answered before the reply");
    page("document.getElementById('notice').hidden = true; 'reset'");
    util::testing::write_text_file(shot, "JPEG");
    app->offer_screenshots({shot});
    app->hold_placement("w1", {shot});
    page(page_calls::world_placed("w1", {shot}) + " 'placed'");
    ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
    page("document.getElementById('place-title').value = 'My table'; 'typed'");
    // Save placement, and the upload the session starts for it, under a reply held back.
    service->add_fault("/api/placedworlds/", vexel_service::parse_fault("delay:8"));
    click("#submit");
    ASSERT_TRUE(page_until("document.getElementById('submit').disabled"));
    const std::string key = answer_after_reply ? "k2" : "k1";
    app->upload_placed_world("My table", "", "t", map, "w1", shot, "", "", key);
    ASSERT_TRUE(run_main_loop_until([&] { return app->awaits_reply_to_whole_upload(); }, kRoom));
    // The panel's Cancel, then the title bar's: the question.
    app->cancel_task();
    ASSERT_TRUE(page_until("!document.getElementById('saved').hidden"));
    page(page_calls::cancel_button_click() + " 'cancelled'");
    ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
    EXPECT_EQ(page("document.getElementById('discard-text').textContent"),
              "This placement was sent to the service, which may already have stored it. "
              "Throwing it away deletes only its screenshots on this device: a placed world the "
              "service stored stays there.");
    if (answer_after_reply) {
      // The reply comes (the app keeps listening): the question stays and says so.
      ASSERT_TRUE(run_main_loop_until([&] { return !app->placement_pending(); }, kRoom));
      ASSERT_TRUE(
          page_until("document.getElementById('discard-yes').textContent == 'Leave the form'"));
      EXPECT_EQ(page(shown), "placement discard");
    }
    snapshot(std::string("10-throw-away-sent-") + (answer_after_reply ? "late" : "early"));
    // The answer that said "not known" scrolled the form: the page takes no click for half a
    // second after that, and a person's click on the question comes later than this test's.
    run_main_loop_for(0.6);
    click("#discard-yes");
    ASSERT_TRUE(page_until("document.getElementById('placement').hidden"));
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(app->placement_pending());
    if (answer_after_reply) {
      ASSERT_TRUE(page_until("!document.getElementById('tab-1').hidden"));
      const std::string note = page("document.getElementById('saved-note').textContent");
      const std::string marker = "Saved as placed world ";
      ASSERT_EQ(note.rfind(marker, 0), 0u) << note;
      const std::string placed_id = note.substr(marker.size(), note.find('.') - marker.size());
      EXPECT_EQ(note, marker + placed_id + ". Find it again");
      EXPECT_EQ(page(notice), "");
      const std::string record = file_bytes(root.file("placedworlds/" + placed_id + ".json"));
      EXPECT_NE(record.find("\"upload_key\":\"" + key + "\""), std::string::npos) << record;
      snapshot("11-thrown-away-stored-late");
      continue;
    }
    ASSERT_TRUE(page_until(notice + ".indexOf('Thrown away on this device') == 0"));
    EXPECT_EQ(page(notice),
              "Thrown away on this device. It had been sent to the service, which may have "
              "stored it: this page will say what the service answers, or that it did not "
              "answer.");
    // What the service answered, in the line over the page; the tab it was on stays.
    ASSERT_TRUE(page_until(notice + ".indexOf('stored there as placed world') >= 0"))
        << page(notice);
    const std::string said = page(notice);
    const std::string marker = "as placed world ";
    const size_t at = said.find(marker) + marker.size();
    const std::string placed_id = said.substr(at, said.find(' ', at) - at);
    EXPECT_EQ(said,
              "The placement you threw away had already reached the service: it is stored "
              "there as placed world " +
                  placed_id +
                  " and shows under Placed worlds. Only "
                  "its screenshots on this device were deleted.");
    EXPECT_EQ(page(shown), "tab-0");
    const std::string record = file_bytes(root.file("placedworlds/" + placed_id + ".json"));
    EXPECT_NE(record.find("\"upload_key\":\"" + key + "\""), std::string::npos) << record;
    snapshot("11-thrown-away-stored-early");
    // Not read yet: a page loaded again (as after its process ended) says it again, until its
    // OK.
    load_page_again();
    ASSERT_TRUE(page_until(notice + " == " + platform::js_string(said))) << page(notice);
    run_main_loop_for(0.6);
    click("#notice-ok");
    EXPECT_TRUE(page_until(notice + " == ''")) << page(notice);
  }
  EXPECT_EQ(placed_worlds(), 2u);
  // Nothing is left to say on the next page.
  load_page_again();
  run_main_loop_for(0.5);
  EXPECT_EQ(page(notice), "");
}

// The title and description typed into the form come back, with its pictures, when the page is
// loaded again under it; a placement thrown away takes them along.
TEST_F(PageLoopTest, APageLoadedAgainUnderTheFormKeepsWhatWasTyped) {
  show_page();
  const std::string shot = documents.file("temp/screenshot0_with_content.jpg");
  util::testing::write_text_file(shot, "JPEG");
  app->offer_screenshots({shot});
  app->hold_placement("w1", {shot});
  // What the session does next: the page shown with the event, which this load brings.
  app->on_page_loaded();
  page(page_calls::world_placed("w1", {shot}) + " 'placed'");
  ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
  const std::string title = "On 'the' table; | %41 \u00e9";
  const std::string description = "Two\nlines";
  page("var t = document.getElementById('place-title'); t.value = " + platform::js_string(title) +
       "; t.dispatchEvent(new Event('input'));"
       "var d = document.getElementById('place-description'); d.value = " +
       platform::js_string(description) + "; d.dispatchEvent(new Event('input')); 'typed'");
  ASSERT_TRUE(run_main_loop_until(
      [&] {
        return app->placement_form_text() == std::pair{title, description};
      },
      kRoom));

  load_page_again();
  ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
  EXPECT_EQ(page("document.getElementById('place-title').value"), title);
  EXPECT_EQ(page("document.getElementById('place-description').value"), description);
  EXPECT_EQ(page("document.querySelectorAll('#shots img').length"), "1");
  // Asked before throwing away, nothing was sent: the plain question.
  page(page_calls::cancel_button_click() + " 'cancelled'");
  ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
  EXPECT_EQ(page("document.getElementById('discard-text').textContent"),
            "Throw away this placement and its screenshots?");
  click("#discard-yes");
  ASSERT_TRUE(run_main_loop_until([&] { return !app->placement_pending(); }, kRoom));
  EXPECT_EQ(app->placement_form_text(), (std::pair<std::string, std::string>{}));

  // The next placement starts with an empty form.
  util::testing::write_text_file(shot, "JPEG");
  app->offer_screenshots({shot});
  app->hold_placement("w1", {shot});
  // What the session does next: the page shown with the event, which this load brings.
  app->on_page_loaded();
  page(page_calls::world_placed("w1", {shot}) + " 'placed'");
  load_page_again();
  ASSERT_TRUE(page_until("!document.getElementById('placement').hidden"));
  EXPECT_EQ(page("document.getElementById('place-title').value + '|' + "
                 "document.getElementById('place-description').value"),
            "|");
}

// What the form says when an upload is given up is what the app knows, from the real core and
// service: the whole placement sent and no answer yet is "not known", not that the service
// received it; a failure the service answered is its refusal; only a placement that never went
// out whole "did not complete".
TEST_F(PageLoopTest, AnUploadGivenUpSaysOnlyWhatTheAppKnows) {
  show_page();
  const std::string map = write_map();
  const std::string shown =
      "(function () { var s = document.getElementById('saved'); return (s.hidden ? 'hidden' : "
      "s.className) + '|' + s.textContent; })()";
  const auto panel_failed = [&] {
    return std::any_of(shell.calls.begin(), shell.calls.end(), [](const Call& call) {
      return call.operation == "show_progress" && call.args[2] == "-1";
    });
  };
  struct Case {
    const char* name;
    const char* fault;  // nullptr: the service is down
    bool cancel;        // the panel's Cancel while the reply is held, else OK on the failure
    const char* said;
  };
  const Case cases[] = {
      {"Cancel while the service holds the reply", "delay:8", true,
       "result unsure|Not known whether it was saved: The app sent the whole placement and has "
       "had no answer. If it was, it shows under Placed worlds; Save placement again to find "
       "out: it is stored only once."},
      {"OK after the service answered 500", "500", false,
       "result bad|Not saved: The service refused it."},
      {"OK with the service down", nullptr, false, "result bad|Not saved: The upload did not complete."},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shot = show_form();
    if (c.fault) {
      service->add_fault("/api/placedworlds/", vexel_service::parse_fault(c.fault));
    } else {
      server.reset();
    }
    shell.calls.clear();
    app->upload_placed_world("My table", "", "t", map, "w1", shot, "", "",
                             "k" + std::to_string(++key));
    if (c.cancel) {
      ASSERT_TRUE(run_main_loop_until([&] { return app->awaits_reply_to_whole_upload(); }, kRoom));
      app->cancel_task();
    } else {
      ASSERT_TRUE(run_main_loop_until(panel_failed, kRoom));
      app->dismiss_failure();
    }
    ASSERT_TRUE(page_until("!document.getElementById('saved').hidden"));
    EXPECT_EQ(page(shown), c.said);
    // The reply held behind Cancel still comes, and says the truth.
    if (c.cancel) {
      EXPECT_TRUE(page_until("document.getElementById('saved').className == 'result good'"))
          << page(shown);
    }
  }
}

// A refresh that waits for its answer says so, on the line at the view's foot where the last
// refresh's failure stood: nothing moves, and the answer then takes the line's place.
TEST_F(PageLoopTest, ARefreshUnderWaySaysSoOnTheSameLine) {
  show_page();
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 1"));
  ASSERT_TRUE(run_main_loop_until([&] { return web->web_ui().refreshable(); }, kRoom));
  const std::string line =
      "(function () { var l = document.getElementById('list-problem'); return l.hidden ? "
      "'hidden' : l.className + '|' + l.textContent; })()";
  const std::string line_bottom =
      "String(Math.round(document.getElementById('list-problem').getBoundingClientRect().bottom))";
  service->add_fault("/app/creations.json", vexel_service::parse_fault("500"));
  web->web_ui().reload_table_view_data_source();
  const std::string failed =
      "result bad over|The list could not be refreshed: the service answered 500. It shows what "
      "it held before; refresh to try again.";
  ASSERT_TRUE(page_until(line + " == " + platform::js_string(failed))) << page(line);
  const std::string bottom = page(line_bottom);
  const std::string card = box("#card-w1");

  // The next refresh's answer is held back: the line says a refresh is under way.
  service->add_fault("/app/creations.json", vexel_service::parse_fault("delay:8"));
  util::testing::write_text_file(root.file("worlds/w2.json"), R"({"ymin":0,"ymax":64})");
  util::testing::write_text_file(root.file("models/w2"), "a region");
  web->web_ui().reload_table_view_data_source();
  ASSERT_TRUE(page_until(line + " == 'result busy over|Refreshing the list...'")) << page(line);
  EXPECT_EQ(page(line_bottom), bottom);
  EXPECT_EQ(box("#card-w1"), card);
  snapshot("16-refreshing");
  // The refresh's pull is over at once: the line, not the pull, says that it waits.
  EXPECT_TRUE(run_main_loop_until([&] { return !web->web_ui().reloading(); }, kRoom));
  // The answer comes: the list, and no line.
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 2"));
  EXPECT_EQ(page(line), "hidden");
  EXPECT_EQ(box("#card-w1"), card);
}

// What the page had to tell of an upload reaches the page loaded again (after its process ended,
// say): the form with its text and the line the answer brought, "not known" while the placement
// waits; the saved form with the stored placed world's id, even when the answer came behind the
// page's question, whose question goes with the page; until the user leaves the saved form.
TEST_F(PageLoopTest, APageLoadedAgainShowsWhatTheUploadAnswered) {
  show_page();
  const std::string map = write_map();
  const std::string shot = show_form();
  // The load that brings the form with its event, as the session shows it.
  app->on_page_loaded();
  page("var t = document.getElementById('place-title'); t.value = 'My table';"
       " t.dispatchEvent(new Event('input')); 'typed'");
  const std::string shown =
      "(function () { var s = document.getElementById('saved'); return [document.getElementById("
      "'placement').hidden ? 'no form' : 'form', document.getElementById('discard').hidden ? '' :"
      " 'asked', document.getElementById('place-title').value, s.hidden ? 'hidden' : s.className,"
      " s.textContent, document.getElementById('submit').textContent].join('|'); })()";
  const auto title_bar = [&] {
    for (auto call = shell.calls.rbegin(); call != shell.calls.rend(); ++call) {
      if (call->operation == "update_title_bar") return call->args[0] + " " + call->args[1];
    }
    return std::string("none");
  };
  // Save placement, the reply held (less than the app's 10 s without a byte); the panel's
  // Cancel: not known.
  service->add_fault("/api/placedworlds/", vexel_service::parse_fault("delay:8"));
  click("#submit");
  ASSERT_TRUE(page_until("document.getElementById('submit').disabled"));
  app->upload_placed_world("My table", "", "t", map, "w1", shot, "", "", "k1");
  ASSERT_TRUE(run_main_loop_until([&] { return app->awaits_reply_to_whole_upload(); }, kRoom));
  app->cancel_task();
  const std::string not_known =
      "form||My table|result unsure|Not known whether it was saved: The app sent the whole "
      "placement and has had no answer. If it was, it shows under Placed worlds; Save placement "
      "again to find out: it is stored only once.|Save placement";
  ASSERT_TRUE(page_until(shown + " == " + platform::js_string(not_known))) << page(shown);
  load_page_again();
  EXPECT_TRUE(page_until(shown + " == " + platform::js_string(not_known))) << page(shown);

  // The question, and the answer held behind it; then the page goes and comes again.
  page(page_calls::cancel_button_click() + " 'cancelled'");
  ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
  ASSERT_TRUE(app->placement_pending()) << "the reply came before the question";
  ASSERT_TRUE(run_main_loop_until([&] { return !app->placement_pending(); }, kRoom));
  EXPECT_EQ(page(shown), not_known.substr(0, 5) + "asked" + not_known.substr(5));
  ASSERT_EQ(placed_worlds(), 1u);
  const std::string id =
      fs::directory_iterator(root.file("placedworlds"))->path().stem().string();
  const std::string saved =
      "form||My table|result good|Saved as placed world " + id + ". Find it again|Saved";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "loaded again under the question" : "loaded again after that");
    load_page_again();
    ASSERT_TRUE(page_until(shown + " == " + platform::js_string(saved))) << page(shown);
    EXPECT_TRUE(run_main_loop_until([&] { return title_bar() == "Placement saved true"; }, kRoom))
        << title_bar();
  }
  snapshot("17-saved-form-loaded-again");

  // Left for the placed worlds: the page loaded again shows no form.
  page(page_calls::back_button_click() + " 'back'");
  ASSERT_TRUE(page_until("!document.getElementById('tab-1').hidden"));
  load_page_again();
  run_main_loop_for(0.5);
  EXPECT_EQ(page("String(document.getElementById('placement').hidden)"), "true");
  EXPECT_EQ(placed_worlds(), 1u);
}

// The page's question over the form, asked while the service holds the upload's reply, follows
// the answer when it comes: stored, it names the placed world and offers only to leave the form;
// refused, it asks as for a placement never sent. Its buttons stay where they were and take no
// click in their first moment; then each does what it now says.
TEST_F(PageLoopTest, TheQuestionFollowsAnAnswerThatComesWhileItIsUp) {
  const struct {
    const char* name;
    const char* fault;
    bool stored;
    const char* button;  // pressed once it has settled
  } cases[] = {
      {"stored, then Leave the form", "delay:8", true, "#discard-yes"},
      {"refused, then Keep editing", "delay:8,500", false, "#discard-keep"},
  };
  show_page();
  const std::string map = write_map();
  const std::string question =
      "(function () { var q = document.getElementById('discard'); return q.hidden ? 'none' : "
      "[document.getElementById('discard-text').textContent, document.getElementById("
      "'discard-keep').textContent, document.getElementById('discard-yes').textContent].join("
      "'|'); })()";
  const std::string buttons =
      "['discard-keep', 'discard-yes'].map(function (id) { var r = document.getElementById(id)"
      ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round)"
      ".join(' '); }).join(', ')";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t stored_before = placed_worlds();
    const std::string shot = show_form();
    app->on_page_loaded();
    page("var t = document.getElementById('place-title'); t.value = 'My table';"
         " t.dispatchEvent(new Event('input')); 'typed'");
    service->add_fault("/api/placedworlds/", vexel_service::parse_fault(c.fault));
    click("#submit");
    ASSERT_TRUE(page_until("document.getElementById('submit').disabled"));
    app->upload_placed_world("My table", "", "t", map, "w1", shot, "", "",
                             c.stored ? "k-stored" : "k-refused");
    ASSERT_TRUE(run_main_loop_until([&] { return app->awaits_reply_to_whole_upload(); }, kRoom));
    app->cancel_task();
    ASSERT_TRUE(page_until("document.getElementById('saved').className == 'result unsure'"));
    page(page_calls::cancel_button_click() + " 'cancelled'");
    ASSERT_TRUE(page_until("!document.getElementById('discard').hidden"));
    ASSERT_TRUE(app->placement_pending()) << "the reply came before the question";
    const std::string before = page(question);
    EXPECT_EQ(before.substr(0, 44), "This placement was sent to the service, whic") << before;
    const std::string where = page(buttons);

    // The answer: the question says what is true now, its buttons where they were.
    std::string now;
    ASSERT_TRUE(run_main_loop_until([&] { return (now = page(question)) != before; }, 20)) << now;
    if (c.stored) {
      // The only placed world: the refused case comes after and stores none.
      ASSERT_EQ(placed_worlds(), stored_before + 1) << now;
      const std::string id =
          fs::directory_iterator(root.file("placedworlds"))->path().stem().string();
      EXPECT_EQ(now, "The service stored this placement as placed world " + id +
                         ", so nothing is left to throw away.|Stay|Leave the form");
    } else {
      EXPECT_EQ(now, "Throw away this placement and its screenshots?|Keep editing|Throw away");
      EXPECT_TRUE(app->placement_pending());
      EXPECT_FALSE(app->placement_may_be_stored());
    }
    EXPECT_EQ(page(buttons), where);
    snapshot(std::string("18-question-followed-") + (c.stored ? "stored" : "refused"));

    // A press in the question's first moment after the change was aimed at what it said before.
    const std::string pressed_young = page(
        "(function () { var q = document.getElementById('discard-yes'); var before = "
        "document.getElementById('discard').hidden; q.click(); return String(!before && "
        "!document.getElementById('discard').hidden); })()");
    run_main_loop_for(0.6);
    if (pressed_young == "true") {
      EXPECT_EQ(page(question), now) << "a press in the first moment acted";
    }
    if (page("String(document.getElementById('discard').hidden)") == "false") {
      click(c.button);
    }
    ASSERT_TRUE(page_until("document.getElementById('discard').hidden"));
    if (c.stored) {
      // Left for the placed worlds, nothing thrown away: the placement stays stored.
      ASSERT_TRUE(page_until("!document.getElementById('tab-1').hidden"));
      EXPECT_EQ(page("String(document.getElementById('placement').hidden)"), "true");
      EXPECT_EQ(placed_worlds(), stored_before + 1);
    } else {
      // Back on the form, which says the service refused it and saves again.
      const std::string line =
          "(function () { var s = document.getElementById('saved'); return s.className + '|' + "
          "s.textContent + '|' + document.getElementById('submit').disabled; })()";
      ASSERT_TRUE(page_until(line + " == " +
                             platform::js_string("result bad|Not saved: The service refused "
                                                 "it.|false")))
          << page(line);
      EXPECT_EQ(placed_worlds(), stored_before);
      app->discard_placement();
    }
  }
}

// Every element of a tab inside the card or note that holds it, and the page no wider than the
// view: "" when so, else what sticks out.
constexpr const char* kOutsideItsCard = R"((function (tab) {
  var bad = [];
  var root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) bad.push('page ' + root.scrollWidth + ' wide');
  var all = document.querySelectorAll('#' + tab + ' *');
  for (var i = 0; i < all.length; ++i) {
    var box = all[i].parentElement.closest('.card, .note, .tab');
    var r = all[i].getBoundingClientRect(), b = box.getBoundingClientRect();
    if (r.width > 0 && (r.left < b.left - 0.5 || r.right > b.right + 0.5)) {
      bad.push(all[i].tagName + '#' + all[i].id + '.' + all[i].className + ' ' + r.left + '..' +
               r.right + ' in ' + b.left + '..' + b.right);
    }
  }
  return bad.join('; ');
}))";

// The focused element's ring, as its outline's width and offset draw it, against every box that
// clips it: "CLASS: whole" when all of it shows.
constexpr const char* kFocusRing = R"((function () {
  var el = document.activeElement;
  var style = getComputedStyle(el);
  var width = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) || 0;
  var out = width + (parseFloat(style.outlineOffset) || 0);
  var r = el.getBoundingClientRect();
  var ring = [r.left - out, r.top - out, r.right + out, r.bottom + out];
  var bad = [];
  if (width < 2) bad.push('ring ' + style.outlineStyle + ' ' + style.outlineWidth);
  for (var a = el.parentElement; a; a = a.parentElement) {
    var s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    var b = a.getBoundingClientRect();
    var x = b.left + a.clientLeft, y = b.top + a.clientTop;
    var clip = [x, y, x + a.clientWidth, y + a.clientHeight];
    if (ring[0] < clip[0] - 0.5 || ring[1] < clip[1] - 0.5 || ring[2] > clip[2] + 0.5 ||
        ring[3] > clip[3] + 0.5) {
      bad.push('cut by ' + a.tagName + '.' + a.className + ': ring ' + ring.join(',') +
               ' in ' + clip.join(','));
    }
  }
  return el.className + ': ' + (bad.join('; ') || 'whole');
})())";

// What a person sees with a long name or search text and with the keyboard on the cards: the
// text stays inside its card, and the focused link's or star's ring shows whole.
TEST_F(PageLoopTest, LongTextStaysInsideItsCardAndTheFocusRingShowsWhole) {
  const std::string long_name(160, 'x');
  util::testing::write_text_file(root.file("models/w2"), "a region");
  util::testing::write_text_file(root.file("worlds/w2.json"),
                                 R"({"ymin":0,"ymax":64,"name":")" + long_name + R"("})");
  show_page();
  ASSERT_TRUE(page_until("document.querySelectorAll('#creations .card').length == 2"));
  EXPECT_EQ(page(std::string(kOutsideItsCard) + "('tab-0')"), "");

  // With the keyboard from the first card's star: its link, then the star again, each with its
  // whole ring.
  // The keys go to the window once it has the keyboard, and into the page once clicked.
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(run_main_loop_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 120));
  page(
      "window.clicked = false; document.addEventListener('mouseup', function () {"
      " window.clicked = true; }, {once: true}); 'listening'");
  click("#tab-0 h1");
  ASSERT_TRUE(page_until("window.clicked", 120));
  page("document.querySelector('#card-w1 .star').focus(); 'focused'");
  page("document.querySelector('#card-w1 .star').focus(); 'focused'");
  for (const auto& [keys, focused] :
       {std::pair<std::string, std::string>{"shift+Tab", "open"}, {"Tab", "star"}}) {
    press(keys);
    ASSERT_TRUE(page_until("document.activeElement.className == '" + focused + "'", 120))
        << page("document.activeElement.outerHTML");
    EXPECT_EQ(page(kFocusRing), focused + ": whole");
    snapshot("7-focus-" + focused);
  }

  // The app's search bar hands the page a long text, with and without spaces.
  page(page_calls::tab_selected(3) + " 'search'");
  ASSERT_TRUE(page_until("!document.getElementById('tab-3').hidden"));
  for (const std::string& text : {long_name, "a long search " + std::string(300, 'y') + " z"}) {
    SCOPED_TRACE(text);
    page(page_calls::search_query_entered(text) + " 'typed'");
    ASSERT_TRUE(page_until("document.getElementById('query').textContent.length == " +
                           std::to_string(text.size())));
    EXPECT_EQ(page(std::string(kOutsideItsCard) + "('tab-3')"), "");
    // The note shows the start of the text, on lines of the card's width.
    EXPECT_EQ(page("(function () { var n = document.getElementById('query').parentElement;"
                   " return String(n.getBoundingClientRect().height > 30); })()"),
              "true");
  }
  // The long text matched the long name: its card, too, keeps its name inside.
  page(page_calls::search_query_entered(long_name) + " 'typed'");
  ASSERT_TRUE(page_until("document.querySelectorAll('#found .card').length == 1"));
  EXPECT_EQ(page(std::string(kOutsideItsCard) + "('tab-3')"), "");
  snapshot("8-long-search");
}

}  // namespace
