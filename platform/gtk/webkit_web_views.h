// The desktop web view: each view is a WebKitGTK page laid over the camera surface in a GTK
// overlay, transparent until faded in. Navigations reach the delegate through the engine's
// policy decisions (a refused one is never loaded); loads through its main-frame load events,
// so frames inside the page, redirects and the engine's normalisation of the address never
// count as the page's own load; a failed load shows no error page of the engine. Scripts run
// asynchronously, their results arriving as later main-loop jobs, so no script call runs the
// app's jobs inside it. The end of the engine's process behind the page is reported, not
// mended here: the delegate decides whether to load the page again, and until a load the
// view's keys go on to the window. Private scripts run in a script world of their own, the only one
// with the message handler. F5 stands in for the pull-to-refresh gesture while refreshing is
// enabled. The engine suspends its own threads with a signal; it is kept off SIGUSR1 and
// SIGUSR2, which stay the app's (see WebKitWebViews). Main (GTK) thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/web_view.h"

namespace platform {

// The signal the page's engine suspends its threads with: a real-time signal nobody sends.
int page_engine_signal();

class WebKitWebViews : public WebViewFactory {
 public:
  // The overlay is not owned and must outlive every view made here. Made before the engine
  // first runs in this process: it moves the engine's thread-suspension signal, SIGUSR1
  // unless told otherwise, to page_engine_signal(), as a SIGUSR1 sent to the app would
  // otherwise reach the engine's handler and crash the process.
  explicit WebKitWebViews(GtkOverlay* overlay);

  std::unique_ptr<WebView> create(WebViewDelegate& delegate) override;

 private:
  GtkOverlay* overlay_;
};

}  // namespace platform
