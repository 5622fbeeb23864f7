// The desktop web view: each view is a WebKitGTK page laid over the camera surface in a GTK
// overlay, transparent until faded in. Navigations reach the delegate through the engine's
// policy decisions (a refused one is never loaded), finished main-page loads through its load
// events, and F5 stands in for the pull-to-refresh gesture while refreshing is enabled. Scripts
// run synchronously as the shell expects: the main context is iterated until the result
// arrives or a second has passed. Main (GTK) thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/web_view.h"

namespace platform {

class WebKitWebViews : public WebViewFactory {
 public:
  // The overlay is not owned and must outlive every view made here.
  explicit WebKitWebViews(GtkOverlay* overlay) : overlay_(overlay) {}

  std::unique_ptr<WebView> create(WebViewDelegate& delegate) override;

 private:
  GtkOverlay* overlay_;
};

}  // namespace platform
