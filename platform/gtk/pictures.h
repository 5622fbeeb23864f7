// The app's resource pictures for the desktop's widgets: each PNG of the resources folder
// loaded once as a cairo surface, and painted stretched over an area or tiled as a pattern, as
// the phone's views show their background images. A missing picture paints nothing and is
// reported once on standard error. Main (GTK) thread.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <map>
#include <string>

namespace platform {

class Pictures {
 public:
  // folder: the resources folder.
  explicit Pictures(std::string folder) : folder_(std::move(folder)) {}
  ~Pictures();
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  // The picture "name" (with its ".png"), null when it cannot be read.
  cairo_surface_t* get(const std::string& name);
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Stretched over (x, y, w, h) at the opacity.
  void paint_stretched(cairo_t* cr, const std::string& name, double x, double y, double w, double h,
                       double alpha = 1);
  // Repeated from the area's top left over (x, y, w, h).
  void paint_tiled(cairo_t* cr, const std::string& name, double x, double y, double w, double h);

 private:
  std::string folder_;
  std::map<std::string, cairo_surface_t*> loaded_;
};

// A button that shows the picture stretched over it (darkened while pressed) under its title;
// its style class, when given, sets the title's look. The pictures must outlive the button.
GtkWidget* make_picture_button(Pictures& pictures, const std::string& picture,
                               const std::string& title, const char* style_class);

}  // namespace platform
