// What a window test sees and does on the X display: the screen's pixels read back from the
// root window, pictures of them for a person to look at, the main context run until
// something holds, widgets' places on the screen, and real pointer and key input through
// xdotool.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/testing/display.h"

namespace platform::testing {

// Each channel of a within the tolerance of b's.
bool colours_near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance);

struct ScreenImage {
  int x = 0, y = 0;  // where on the screen the image starts
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top first
  // The pixel at (px, py) inside the image.
  std::array<int, 3> at(int px, int py) const;
  // How many different colours the rectangle holds (a picture has many, a flat fill one).
  int distinct_colours(int px, int py, int w, int h) const;
};

// The screen's pixels in the rectangle, as the X server holds them now.
ScreenImage read_screen(int x, int y, int width, int height);
// Writes the image as a PNG into the folder named by VEXEL_SCREENSHOT_DIR, when it is set;
// gives the path written or "".
std::string save_screenshot(const ScreenImage& image, const std::string& name);

// Runs GLib's default main context until the condition holds or the seconds have passed.
bool run_until(const std::function<bool()>& condition, double seconds = kLoadedMachineSeconds);
// As run_until, but ends at once when stopped gives a reason (the awaited event cannot come
// any more); the result says what happened, for an ASSERT.
::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                      const std::function<std::string()>& stopped,
                                      double seconds = kLoadedMachineSeconds);
// Why a program a test started can no longer bring what the test waits for: it has ended, or
// one of its logs holds a sanitizer's report or one of the error lines given; "" while it runs.
std::string program_stopped(GSubprocess* process, const std::vector<std::string>& logs,
                            const std::vector<std::string>& error_lines = {});
// Runs it for the seconds, whatever comes.
void run_for(double seconds);
// Waits until the X server has handled every request made so far, the windows have taken the
// events it sent back and every shown window has painted once.
void settle();

// The widget's top-left corner on the screen.
std::array<int, 2> screen_position(GtkWidget* widget);

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const std::vector<std::string>& arguments);
// A click of the button at the screen position, and one in the middle of the widget (a button
// that takes no presses for a moment after its look changed is clicked once it takes them).
bool click_at(int x, int y, int button = 1);
bool click_widget(GtkWidget* widget);
bool press_key(const std::string& key);
// A click at the screen position sent from this process through the X server's test extension,
// as xdotool sends it but without starting a program first: for a click that must come the
// moment after something changed. True when the server took it.
bool click_at_once(int x, int y);
// The text on the clipboard as another X client gets it (a browser the user pastes into),
// asked for on a connection of its own while this process's main context runs, so that a
// window of this process that holds the clipboard answers; "" when none answers in time.
std::string clipboard_text_of_another_client(double seconds = kLoadedMachineSeconds);
// Asks each top-level window titled exactly title to close, as a window manager's close
// button does (WM_DELETE_WINDOW); false when there is none.
bool ask_to_close(const std::string& title);

}  // namespace platform::testing
