// The desktop web view: each view is a WebKitGTK page laid over the camera surface in a GTK
// overlay, transparent until faded in. Navigations reach the delegate through the engine's
// policy decisions (a refused one is never loaded); loads through its main-frame load events,
// so frames inside the page, redirects and the engine's normalisation of the address never
// count as the page's own load; a failed load shows no error page of the engine. Scripts run
// asynchronously, their results arriving as later main-loop jobs, so no script call runs the
// app's jobs inside it. Private scripts run in a script world of their own, the only one with
// the message handler. F5 stands in for the pull-to-refresh gesture while refreshing is
// enabled. Main (GTK) thread only.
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
