/*
 * Copies frames into a cairo RGB24 image surface that a GTK drawing area paints. present() reads
 * the bound GL framebuffer into a scratch buffer, and store() turns its rows over and reorders its
 * bytes into the surface. present_rgba() sends top-first RGBA pixels through the same store().
 * Each store counts a frame and queues a redraw, and on_draw then copies the surface onto the
 * widget in one step.
 */
#include "platform/gtk/gl_frame_view.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/gl_context.h"

namespace platform {

GlFrameView::GlFrameView(int width, int height) : width_(width), height_(height) {
  // Checked before anything is allocated, because a constructor that throws runs no destructor.
  if (width <= 0 || height <= 0) throw std::invalid_argument("GL view of no size");
  // Cairo's 24-bit format is a native-endian 32-bit word per pixel, its top byte unused: on
  // the little-endian machines this runs on, the bytes B, G, R, x, as GL's BGRA reads them.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // cairo hands back an error surface rather than null, and that surface must still be destroyed.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    throw std::runtime_error("cannot make the GL view's image");
  }
  cairo_t* cr = cairo_create(surface_);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Four bytes a pixel, whichever format is read: a 64 x 48 view takes 12288 bytes.
  bottom_first_.resize(static_cast<std::size_t>(width) * height * 4);

  area_ = gtk_drawing_area_new();
  // Takes the floating reference, so the area lives on when a container drops it; the destructor's
  // unref balances it.
  g_object_ref_sink(area_);
  gtk_widget_set_size_request(area_, width, height);
  gtk_widget_set_app_paintable(area_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(&GlFrameView::on_draw), this);
}

GlFrameView::~GlFrameView() {
  // Disconnected first, so no draw can reach this object while the area is being destroyed.
  g_signal_handlers_disconnect_by_data(area_, this);
  gtk_widget_destroy(area_);
  g_object_unref(area_);
  cairo_surface_destroy(surface_);
}

void GlFrameView::present() {
  // Checked on the first present only, when a GL context is current.
  if (!format_checked_) {
    // Mesa reads BGRA straight into the surface's byte order when it offers it.
    read_bgra_ = gl::has_extension("GL_EXT_read_format_bgra");
    format_checked_ = true;
  }
  // Each row is width * 4 bytes, always a multiple of 4, so glReadPixels packs the rows with no
  // padding, as store() expects.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, read_bgra_ ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE,
               bottom_first_.data());
  store(bottom_first_.data(), true, read_bgra_);
}

void GlFrameView::present_rgba(const unsigned char* rgba) {
  store(rgba, false, false);
}

void GlFrameView::store(const unsigned char* pixels, bool bottom_first, bool bgra) {
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y) {
    // Turned over: with a height of 48, surface row 0 takes source row 47.
    const unsigned char* from = pixels + (bottom_first ? height_ - 1 - y : y) * row_bytes;
    unsigned char* to = data + static_cast<std::size_t>(y) * stride;
    if (bgra) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    // From R, G, B, A to cairo's B, G, R, x, with the unused byte set to 0xff.
    for (int x = 0; x < width_; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 0xff;
    }
  }
  // Needed after writing the pixels directly, so cairo drops any copy it cached.
  cairo_surface_mark_dirty(surface_);
  ++frames_presented_;
  gtk_widget_queue_draw(area_);
}

gboolean GlFrameView::on_draw(GtkWidget*, cairo_t* cr, gpointer self_pointer) {
  auto* self = static_cast<GlFrameView*>(self_pointer);
  ++self->paints_;
  // SOURCE replaces what lies below instead of blending with it. Returning TRUE stops other draw
  // handlers.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->surface_, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace platform
