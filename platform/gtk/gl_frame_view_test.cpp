// test-labels: gui gl
#include "platform/gtk/gl_frame_view.h"

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <array>

#include "platform/gl_context.h"
#include "platform/gtk/phone_window.h"
#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/screen.h"

namespace platform {
namespace {

using testing::ScreenImage;

// Clears a quarter of the bound framebuffer (GL's rows count from the bottom).
void clear_quarter(int x, int y, int w, int h, float r, float g, float b) {
  // The scissor box limits glClear to this rectangle, but only while GL_SCISSOR_TEST is enabled.
  glScissor(x, y, w, h);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST(GlFrameView, ShowsTheDrawnFrameTheRightWayUpInItsColours) {
  VEXEL_REQUIRE_DISPLAY();
  // Even sizes split exactly into quarters of 32 x 24.
  constexpr int kW = 64, kH = 48;
  gl::GlContext context(kW, kH);
  PhoneWindow window(kW, kH, "GL view test");
  window.show();
  testing::settle();
  context.bind_framebuffer();
  glEnable(GL_SCISSOR_TEST);
  // GL's y = kH / 2 is the upper half of the screen, because GL's rows count from the bottom and
  // present() turns them over.
  clear_quarter(0, kH / 2, kW / 2, kH / 2, 1, 0, 0);       // top left: red
  clear_quarter(kW / 2, kH / 2, kW / 2, kH / 2, 0, 1, 0);  // top right: green
  clear_quarter(0, 0, kW / 2, kH / 2, 0, 0, 1);            // bottom left: blue
  // A blue of 0.5 is stored as 127.5 of 255, read back as the 128 checked below.
  clear_quarter(kW / 2, 0, kW / 2, kH / 2, 1, 1, 0.5f);    // bottom right: yellow
  glDisable(GL_SCISSOR_TEST);
  window.gl_view().present();
  testing::settle();

  const auto [x, y] = testing::screen_position(window.gl_view().widget());
  const ScreenImage screen = testing::read_screen(x, y, kW, kH);
  testing::save_screenshot(screen, "gl_frame_view");
  ASSERT_EQ(screen.width, kW);
  // Each sample lies 8 pixels in from a corner, well inside its 32 x 24 quarter, so no edge
  // rounding matters.
  EXPECT_EQ(screen.at(8, 8), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(screen.at(kW - 8, 8), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(screen.at(8, kH - 8), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(screen.at(kW - 8, kH - 8), (std::array<int, 3>{255, 255, 128}));
  // One present gives exactly one frame.
  EXPECT_EQ(window.gl_view().frames_presented(), 1);
}

// Paints the colour that swatch() stored on the widget.
gboolean paint_swatch(GtkWidget* area, cairo_t* cr, gpointer) {
  const auto* rgb =
      static_cast<std::array<double, 3>*>(g_object_get_data(G_OBJECT(area), "colour"));
  cairo_set_source_rgb(cr, (*rgb)[0], (*rgb)[1], (*rgb)[2]);
  cairo_paint(cr);
  return TRUE;
}

// A view of one colour.
GtkWidget* swatch(double r, double g, double b) {
  GtkWidget* area = gtk_drawing_area_new();
  // The array is deleted when the widget is destroyed.
  g_object_set_data_full(G_OBJECT(area), "colour", new std::array<double, 3>{r, g, b},
                         [](gpointer c) { delete static_cast<std::array<double, 3>*>(c); });
  g_signal_connect(area, "draw", G_CALLBACK(paint_swatch), nullptr);
  return area;
}

TEST(PhoneWindow, ViewsLieAtTheirFramesEvenPastTheEdgeAndMoveThere) {
  VEXEL_REQUIRE_DISPLAY();
  constexpr int kW = 80, kH = 60;
  PhoneWindow window(kW, kH, "frame test");
  // Every byte is 40; present_rgba ignores the alpha byte and writes 0xff, so the screen shows
  // grey 40, 40, 40.
  std::vector<unsigned char> grey(kW * kH * 4, 40);
  window.gl_view().present_rgba(grey.data());
  GtkWidget* bar = swatch(1, 0, 0);
  // A frame of y -20, h 40 covers only rows 0 to 19 of x 10 to 40, so (20, 5) is red while (20,
  // 25) and (5, 5) stay grey.
  window.add_view(bar, {10, -20, 30, 40});  // half above the window
  window.show();
  testing::settle();
  auto [x, y] = testing::screen_position(window.gl_view().widget());
  ScreenImage screen = testing::read_screen(x, y, kW, kH);
  EXPECT_EQ(screen.at(20, 5), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(screen.at(20, 25), (std::array<int, 3>{40, 40, 40}));
  EXPECT_EQ(screen.at(5, 5), (std::array<int, 3>{40, 40, 40}));

  bool moved = false;
  // Moves to x 40 to 70, y 20 to 60, at half opacity over 0.1 s; done sets moved.
  window.animate(bar, {40, 20, 30, 40}, 0.5, 0.1, [&] { moved = true; });
  ASSERT_TRUE(testing::run_until([&] { return moved; }));
  testing::settle();
  screen = testing::read_screen(x, y, kW, kH);
  testing::save_screenshot(screen, "phone_window_frames");
  EXPECT_EQ(screen.at(20, 5), (std::array<int, 3>{40, 40, 40}));
  // Half transparent over the grey.
  const auto half = screen.at(50, 40);
  // Half red over grey: red (255 + 40) / 2 = 147, green 0.5 * 40 = 20.
  EXPECT_NEAR(half[0], (255 + 40) / 2, 2);
  EXPECT_NEAR(half[1], 20, 2);
}

}  // namespace
}  // namespace platform
