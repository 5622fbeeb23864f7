// What showing a drawn frame in the app's window costs beyond drawing it headless: reading the
// GL view's framebuffer back into the window's image, and GTK painting it, with the title bar
// and the footer over it, onto the X display (the X server's work included), at the phone's
// 320 x 480 and at 640 x 960, on Mesa's software renderer. Needs an X display: run it under
// xvfb-run.
#if __has_include(<gtk/gtk.h>)
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <vector>

#include "platform/gl_context.h"
#include "platform/gtk/phone_window.h"

namespace {

// A bar of one colour over the view, as the title bar and the footer lie over it.
GtkWidget* bar() {
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0.1, 0.2, 0.3);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  return area;
}

// Runs the main context until GTK has painted the view again, and waits for the X server to
// have taken the result.
void paint(const platform::GlFrameView& view, int paints) {
  while (view.paints() < paints) g_main_context_iteration(nullptr, TRUE);
  gdk_display_sync(gdk_display_get_default());
}

// show: GTK paints each frame too (its frame clock paints at most at the display's rate, so the
// wall time holds waits: the CPU time is the cost).
void present(benchmark::State& state, bool show) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  gl::GlContext context(w, h);
  platform::PhoneWindow window(w, h, "present");
  window.add_view(bar(), {0, 0, static_cast<double>(w), 49}, false, true);
  window.add_view(bar(), {0, h - 54.0, static_cast<double>(w), 54}, false, true);
  window.show();
  // Shown and painted once before the frames come.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gdk_display_sync(gdk_display_get_default());
  int frame = 0;
  for (auto _ : state) {
    // A new frame each time, drawn outside the measured time.
    state.PauseTiming();
    context.make_current();
    context.bind_framebuffer();
    glClearColor((frame % 7) / 7.0f, (frame % 3) / 3.0f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    ++frame;
    state.ResumeTiming();
    window.gl_view().present();
    if (show) paint(window.gl_view(), window.gl_view().paints() + 1);
  }
}

// Read-back, painting and the X server's copy: the whole cost of showing a frame.
void BM_PresentFrame(benchmark::State& state) {
  present(state, true);
}
BENCHMARK(BM_PresentFrame)->Args({320, 480})->Args({640, 960})->Unit(benchmark::kMillisecond);

// The read-back alone.
void BM_ReadBackFrame(benchmark::State& state) {
  present(state, false);
}
BENCHMARK(BM_ReadBackFrame)->Args({320, 480})->Args({640, 960})->Unit(benchmark::kMillisecond);

}  // namespace
#else
#include <benchmark/benchmark.h>
#endif
