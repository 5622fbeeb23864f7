/*
 * Loads PNG pictures by name into cached cairo surfaces and paints them into a rectangle, either
 * stretched or tiled. get() loads each name once and also caches a failure as null, so a missing
 * file is reported once and later calls return null at once. make_picture_button draws such a
 * picture under a GTK button's label, darkened while the button is pressed. The destructor frees
 * every surface that loaded.
 */
#include "platform/gtk/pictures.h"

#include <iostream>

namespace platform {

Pictures::~Pictures() {
  for (auto& [name, surface] : loaded_) {
    // Null entries are names that failed to load.
    if (surface) cairo_surface_destroy(surface);
  }
}

cairo_surface_t* Pictures::get(const std::string& name) {
  const auto found = loaded_.find(name);
  if (found != loaded_.end()) return found->second;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path(name).c_str());
  // On failure cairo returns an error surface, not null; it is destroyed and null is kept instead.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::cerr << "Error reading " << path(name) << "\n";
    cairo_surface_destroy(surface);
    surface = nullptr;
  }
  // Caching the failure too means no retry, and one error message for each name.
  loaded_[name] = surface;
  return surface;
}

void Pictures::paint_stretched(cairo_t* cr, const std::string& name, double x, double y, double w,
                               double h, double alpha) {
  cairo_surface_t* picture = get(name);
  // A width or height of zero would give cairo a scale of zero, which it cannot invert.
  if (!picture || w <= 0 || h <= 0) return;
  const int pw = cairo_image_surface_get_width(picture);
  const int ph = cairo_image_surface_get_height(picture);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // A 20 x 10 picture painted into 100 x 30 is scaled by 5 across and 3 down.
  cairo_scale(cr, w / pw, h / ph);
  cairo_set_source_surface(cr, picture, 0, 0);
  // PAD repeats the edge pixels, so filtering at the picture's border does not fade into
  // transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

void Pictures::paint_tiled(cairo_t* cr, const std::string& name, double x, double y, double w,
                           double h) {
  cairo_surface_t* picture = get(name);
  if (!picture) return;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  // The source origin at x, y makes the tiles start at the rectangle's corner.
  cairo_set_source_surface(cr, picture, x, y);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
  cairo_paint(cr);
  cairo_restore(cr);
}

namespace {

struct ButtonArt {
  Pictures* pictures;
  std::string picture;
};

gboolean paint_button_art(GtkWidget* button, cairo_t* cr, gpointer art_pointer) {
  const auto* art = static_cast<ButtonArt*>(art_pointer);
  const double w = gtk_widget_get_allocated_width(button);
  const double h = gtk_widget_get_allocated_height(button);
  art->pictures->paint_stretched(cr, art->picture, 0, 0, w, h);
  if (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_ACTIVE) {
    // The pressed look: the picture darkened where it is painted.
    cairo_surface_t* picture = art->pictures->get(art->picture);
    if (picture) {
      cairo_save(cr);
      // The same scale as paint_stretched at 0, 0, so the mask lines up with the painted picture.
      cairo_scale(cr, w / cairo_image_surface_get_width(picture),
                  h / cairo_image_surface_get_height(picture));
      cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
      // The picture's alpha is the mask, so only its opaque parts take the 30% black.
      cairo_mask_surface(cr, picture, 0, 0);
      cairo_restore(cr);
    }
  }
  return FALSE;  // the title is drawn over the picture
}

}  // namespace

GtkWidget* make_picture_button(Pictures& pictures, const std::string& picture,
                               const std::string& title, const char* style_class) {
  GtkWidget* button = gtk_button_new_with_label(title.c_str());
  // The button never takes the keyboard focus.
  gtk_widget_set_can_focus(button, FALSE);
  if (style_class) gtk_style_context_add_class(gtk_widget_get_style_context(button), style_class);
  // Only a pointer to pictures is kept, so pictures must outlive the button.
  auto* art = new ButtonArt{&pictures, picture};
  // The art is deleted along with the button.
  g_object_set_data_full(G_OBJECT(button), "vexel-button-art", art,
                         [](gpointer data) { delete static_cast<ButtonArt*>(data); });
  g_signal_connect(button, "draw", G_CALLBACK(paint_button_art), art);
  return button;
}

}  // namespace platform
