// The GL view on the desktop. The phone draws into a layer-backed OpenGL ES 1.1 surface; GTK's
// own GL widget needs a newer GL than ES 1.1, so frames are drawn offscreen (platform/
// gl_context.h) and presented here: present() reads the bound framebuffer back into a cairo
// image surface, and the drawing area paints that surface whenever GTK draws it. The view is
// opaque and one pixel is one point. Main (GTK) thread, with the GL context current.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <vector>

namespace platform {

class GlFrameView {
 public:
  // A drawing area of width x height pixels, black until the first frame.
  GlFrameView(int width, int height);
  ~GlFrameView();
  GlFrameView(const GlFrameView&) = delete;
  GlFrameView& operator=(const GlFrameView&) = delete;

  GtkWidget* widget() const { return area_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Reads the bound framebuffer's lower-left width x height pixels and shows them on the next
  // draw.
  void present();
  // Shows RGBA pixels, rows top first, of the view's size (tests and pictures made without GL).
  void present_rgba(const unsigned char* rgba);

  int frames_presented() const { return frames_presented_; }
  // Times GTK has painted the view onto the window.
  int paints() const { return paints_; }

 private:
  // Turns the rows over into the surface (bottom_first) and orders the bytes as cairo keeps them.
  void store(const unsigned char* pixels, bool bottom_first, bool bgra);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);

  int width_;
  int height_;
  GtkWidget* area_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  // glReadPixels' rows, bottom first, before they are turned over into the surface.
  std::vector<unsigned char> bottom_first_;
  bool read_bgra_ = false;
  bool format_checked_ = false;
  int frames_presented_ = 0;
  int paints_ = 0;
};

}  // namespace platform
