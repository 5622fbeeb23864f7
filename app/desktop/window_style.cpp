/*
 * Builds one CSS stylesheet for the window's views and attaches it to the default screen at
 * application priority, so every widget carrying one of the header's class names picks up these
 * rules. The stylesheet is a single string, and installing it is guarded so it happens once per
 * process.
 */
#include "app/desktop/window_style.h"

#include <gtk/gtk.h>

namespace desktop {

namespace {

// The first rule strips background, border, shadows, padding, margins and minimum sizes from the
// three button-like classes in every state, so only their content shows.
const char kStyle[] = R"(
.vx-bar-button, .vx-panel-button, .vx-tab,
.vx-bar-button:hover, .vx-panel-button:hover, .vx-tab:hover,
.vx-bar-button:active, .vx-panel-button:active, .vx-tab:active,
.vx-bar-button:focus, .vx-panel-button:focus, .vx-tab:focus {
  background: none;
  border: none;
  box-shadow: none;
  outline-width: 0;
  padding: 0;
  margin: 0;
  min-width: 0;
  min-height: 0;
  text-shadow: none;
  -gtk-icon-shadow: none;
}
.vx-bar-button { color: white; font-family: "DejaVu Sans"; font-weight: bold; font-size: 12px; }
.vx-panel-button { color: white; font-family: "DejaVu Sans"; font-weight: bold; font-size: 14px; }
.vx-tab-label { color: black; font-family: "DejaVu Sans"; font-weight: 300; font-size: 10px; }
.vx-title {
  color: rgb(162, 214, 255);
  font-family: "DejaVu Sans Condensed"; font-weight: bold; font-size: 16px;
  text-shadow: 0 1px 4px rgb(29, 156, 255);
}
.vx-splash-label {
  color: rgba(0, 0, 0, 0.5);
  font-family: "DejaVu Sans Condensed"; font-weight: 900; font-size: 15px;
}
.vx-page-message {
  color: rgb(220, 220, 220);
  font-family: "DejaVu Sans"; font-size: 14px;
}
.vx-panel-title {
  color: rgb(40, 40, 40);
  font-family: "DejaVu Sans Condensed"; font-weight: 900; font-size: 16px;
  text-shadow: 0 1px 0 rgba(255, 255, 255, 0.5);
}
progressbar.vx-panel-bar trough, progressbar.vx-panel-bar progress { min-height: 9px; }
)";

}  // namespace

void install_window_style() {
  // Set before installing, so repeated calls add no duplicate providers.
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  // Length -1 reads up to the terminating nul; a null error pointer leaves parse errors
  // unreported.
  gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference, so the provider stays installed after ours is dropped.
  g_object_unref(provider);
}

}  // namespace desktop
