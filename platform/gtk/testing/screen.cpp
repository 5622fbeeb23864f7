/*
 * These functions let a window test read and drive the X display. read_screen copies the root
 * window's pixels into a packed RGB image. turn, run_until and wait_until spin the default main
 * context with a bounded wait per turn. settle syncs with the X server and waits for one painted
 * frame of each shown window, and input goes through xdotool or the XTest extension. click_widget
 * reads the deadline a PressGuard stores on a guarded widget, so its click comes only once presses
 * are taken.
 */
#include "platform/gtk/testing/screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/gtk/press_guard.h"

namespace platform::testing {

bool colours_near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

std::array<int, 3> ScreenImage::at(int px, int py) const {
  // Three bytes per pixel, rows packed without padding: in a 10-pixel-wide image, (2, 1) starts at
  // (1 * 10 + 2) * 3 = 36. Nothing checks bounds, so callers keep inside width and height.
  const std::size_t i = (static_cast<std::size_t>(py) * width + px) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

int ScreenImage::distinct_colours(int px, int py, int w, int h) const {
  std::set<int> colours;
  for (int y = py; y < py + h; ++y) {
    for (int x = px; x < px + w; ++x) {
      const auto c = at(x, y);
      // Packs the three 8-bit channels into one int, e.g. (1, 2, 3) gives 0x010203, so the set
      // counts each colour once.
      colours.insert(c[0] << 16 | c[1] << 8 | c[2]);
    }
  }
  return static_cast<int>(colours.size());
}

ScreenImage read_screen(int x, int y, int width, int height) {
  ScreenImage image;
  image.x = x;
  image.y = y;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  // When no pixbuf comes back, the image has zero width and height and no pixels, which
  // save_screenshot then skips.
  if (!pixbuf) return image;
  // The size is taken from the pixbuf rather than from the request.
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int row = 0; row < image.height; ++row) {
    for (int col = 0; col < image.width; ++col) {
      // The pixbuf may carry an alpha channel and padded rows, so each pixel is found by row
      // stride and channel count, and only its first three bytes are copied.
      const guchar* p = pixels + row * stride + col * channels;
      std::uint8_t* q = &image.rgb[(static_cast<std::size_t>(row) * image.width + col) * 3];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  g_object_unref(pixbuf);
  return image;
}

std::string save_screenshot(const ScreenImage& image, const std::string& name) {
  const char* folder = std::getenv("VEXEL_SCREENSHOT_DIR");
  // Gives "" when the variable is unset or empty, or the image has no pixels.
  if (!folder || !*folder || image.width == 0) return "";
  std::filesystem::create_directories(folder);
  const std::string path = std::string(folder) + "/" + name + ".png";
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                               image.height, image.width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved ? path : "";
}

namespace {

// One turn of the default main context: whatever is ready, or a wait of at most a few
// milliseconds for something to become ready. A condition that reads the screen back is
// checked no more often than that, so the test does not take the X server's and the
// machine's time from the programs it waits on.
void turn() {
  // The 10 ms timer wakes the blocking iteration when nothing else is ready. The flag tells
  // whether it fired and removed itself; otherwise it is removed here, so timers do not pile up
  // across turns.
  bool woken = false;
  const guint timer = g_timeout_add(
      10, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &woken);
  g_main_context_iteration(nullptr, TRUE);
  if (!woken) g_source_remove(timer);
}

gint64 deadline_after(double seconds) {
  return g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
}

}  // namespace

bool run_until(const std::function<bool()>& condition, double seconds) {
  const gint64 deadline = deadline_after(seconds);
  while (!condition()) {
    // The condition is checked before the deadline, so a condition already true succeeds even with
    // zero seconds.
    if (g_get_monotonic_time() >= deadline) return false;
    turn();
  }
  return true;
}

::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                      const std::function<std::string()>& stopped, double seconds) {
  const gint64 deadline = deadline_after(seconds);
  // Zero makes the first pass look at stopped() at once.
  gint64 next_look = 0;
  while (!condition()) {
    const gint64 now = g_get_monotonic_time();
    // Logs are read a few times a second, not on every turn.
    if (now >= next_look) {
      // G_USEC_PER_SEC / 5 is 200000 microseconds: five looks a second.
      next_look = now + G_USEC_PER_SEC / 5;
      const std::string why = stopped();
      // What the program did last may have been what was awaited.
      if (!why.empty() && !condition()) return ::testing::AssertionFailure() << why << "; ";
    }
    if (now >= deadline) {
      return ::testing::AssertionFailure() << "not within " << seconds << " s; ";
    }
    turn();
  }
  return ::testing::AssertionSuccess();
}

std::string program_stopped(GSubprocess* process, const std::vector<std::string>& logs,
                            const std::vector<std::string>& error_lines) {
  // GLib reaps its children on its own: a process's identifier goes once it has ended.
  if (!process) return "the program did not start";
  // Checked before the logs, so a program that has ended is reported as ended, whatever its logs
  // hold.
  if (!g_subprocess_get_identifier(process)) return "the program ended";
  static const char* const kSanitizerReports[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                  "runtime error:"};
  for (const std::string& log : logs) {
    gchar* text = nullptr;
    // A log that cannot be read yet is skipped on this look.
    if (!g_file_get_contents(log.c_str(), &text, nullptr, nullptr)) continue;
    const std::string said = text;
    g_free(text);
    // Within each log, sanitizer reports are looked for before the given lines; logs are taken in
    // order and the first match is reported.
    for (const char* report : kSanitizerReports) {
      if (said.find(report) != std::string::npos)
        return "the program said \"" + std::string(report) + "\"";
    }
    for (const std::string& line : error_lines) {
      if (said.find(line) != std::string::npos) return "the program said \"" + line + "\"";
    }
  }
  return "";
}

void run_for(double seconds) {
  // The condition never holds, so the whole time always runs.
  run_until([] { return false; }, seconds);
}

void settle() {
  GdkDisplay* display = gdk_display_get_default();
  // Brings in the replies and events for every request made so far.
  gdk_display_sync(display);
  // Pending draws run on the frame clock, after the events the sync brought in: one whole
  // frame of every shown window, or its end (a clicked alert goes without another frame).
  struct Shown {
    GtkWidget* window;
    GdkFrameClock* clock;
    gulong handler = 0;
    int painted = 0;
  };
  std::vector<Shown> shown;
  // Only mapped windows that have a frame clock are waited for. Each window and clock is
  // referenced, so one closed meanwhile can still be read and disconnected.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    GdkFrameClock* clock =
        gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr;
    if (!clock) continue;
    shown.push_back({GTK_WIDGET(g_object_ref(window)), GDK_FRAME_CLOCK(g_object_ref(clock))});
  }
  g_list_free(toplevels);
  // The unary + turns the capture-free lambda into a plain function pointer. Each handler counts
  // into its entry's painted field, which stays in place because the vector is not resized after
  // this.
  const auto on_painted = +[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); };
  for (Shown& s : shown) {
    s.handler = g_signal_connect(s.clock, "after-paint", G_CALLBACK(on_painted), &s.painted);
    // Requesting the paint phase makes each clock run a frame even when nothing needs drawing.
    gdk_frame_clock_request_phase(s.clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }
  run_until([&] {
    return std::all_of(shown.begin(), shown.end(), [](const Shown& s) {
      // A window unmapped during the wait counts as done, since it paints no more.
      return s.painted > 0 || !gtk_widget_get_mapped(s.window);
    });
  });
  for (Shown& s : shown) {
    g_signal_handler_disconnect(s.clock, s.handler);
    g_object_unref(s.clock);
    g_object_unref(s.window);
  }
  // Sends out and waits for the requests that the paints made.
  gdk_display_sync(display);
}

std::array<int, 2> screen_position(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  // The widget's origin in its top level's coordinates, added to the top level's origin on the
  // screen; without a GDK window that origin stays (0, 0).
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int ox = 0, oy = 0;
  if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_get_origin(window, &ox, &oy);
  return {ox + x, oy + y};
}

bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<gchar*> argv;
  // The arguments outlive the synchronous spawn, so argv can point into their strings.
  argv.push_back(const_cast<gchar*>("xdotool"));
  for (const std::string& a : arguments) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                        nullptr, nullptr, nullptr, &status, nullptr);
  // True only when the spawn worked and xdotool exited normally with status 0.
  return spawned && g_spawn_check_wait_status(status, nullptr);
}

bool click_at(int x, int y, int button) {
  // No --sync: a move to where the pointer already is would wait for ever.
  const bool clicked =
      xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  // Settling after the click lets its effects be drawn before the caller reads the screen.
  settle();
  return clicked;
}

bool click_widget(GtkWidget* widget) {
  // A guarded button whose look just changed would swallow the press, as it should a
  // person's: the click waits until it takes presses again.
  if (const auto* settles_at = static_cast<const gint64*>(
          g_object_get_data(G_OBJECT(widget), platform::kPressSettlesAtKey))) {
    // The wait reads the guard's member on each pass, so a later changed() extends it, up to the
    // default timeout.
    run_until([&] { return g_get_monotonic_time() >= *settles_at; });
  }
  const auto [x, y] = screen_position(widget);
  return click_at(x + gtk_widget_get_allocated_width(widget) / 2,
                  y + gtk_widget_get_allocated_height(widget) / 2);
}

bool click_at_once(int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // Moves on the current screen (-1), then presses and releases button 1; && stops at the first
  // failed request. No settle follows: the events are only flushed.
  const bool sent = XTestFakeMotionEvent(display, -1, x, y, CurrentTime) &&
                    XTestFakeButtonEvent(display, 1, True, CurrentTime) &&
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  return sent;
}

bool press_key(const std::string& key) {
  const bool pressed = xdotool({"key", key});
  settle();
  return pressed;
}

std::string clipboard_text_of_another_client(double seconds) {
  // A connection of its own makes this process a separate client. The request goes through the
  // server to whichever client owns CLIPBOARD, and a GTK window of this process answers only while
  // run_until turns the main context.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom pasted = XInternAtom(display, "VEXEL_PASTED", False);
  // The owner writes the text into VEXEL_PASTED on the 1×1 window and then sends SelectionNotify.
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), utf8, pasted, window,
                    CurrentTime);
  XFlush(display);
  std::string text;
  run_until(
      [&] {
        XEvent event;
        if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) return false;
        unsigned char* data = nullptr;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        // Property None means the conversion was refused or there was no owner; the text then
        // stays "". Asking for 1 << 16 32-bit units reads up to 262144 bytes, and True deletes the
        // property once read.
        if (event.xselection.property != None &&
            XGetWindowProperty(display, window, pasted, 0, 1 << 16, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && type == utf8 && format == 8) {
          text.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) XFree(data);
        // Any SelectionNotify ends the wait, whether or not text came.
        return true;
      },
      seconds);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return text;
}

bool ask_to_close(const std::string& title) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Window root = DefaultRootWindow(x);
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only the root's direct children are looked at, by the name XFetchName gives.
  if (!XQueryTree(x, root, &root_back, &parent, &children, &count)) return false;
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(x, "WM_DELETE_WINDOW", False);
  bool sent = false;
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(x, children[i], &name) || !name) continue;
    const bool match = title == name;
    XFree(name);
    if (!match) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = children[i];
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // The send comes before "|| sent", so every matching window gets the message; the result is
    // true when any send succeeded.
    sent = XSendEvent(x, children[i], False, NoEventMask, &event) != 0 || sent;
  }
  if (children) XFree(children);
  // XSync makes the messages reach the server before the function returns.
  XSync(x, False);
  return sent;
}

}  // namespace platform::testing
