// Decides who gets a link of the app's own scheme: the core when it takes it (action "open"),
// else the web page once it has loaded, else it waits as the one pending link, offered to the
// core again on the first camera frame and given to the page when it next loads (a page still
// loading would drop the call). A newer pending link replaces the older. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "app/core/uri_command.h"
#include "app/shell/user_interface_web_view.h"

class Tervala;

namespace shell {

class LinkRouter {
 public:
  // The web user interface must outlive the router.
  explicit LinkRouter(UserInterfaceWebView& web_ui) : web_ui_(web_ui) {}

  // Not owned; null while no core exists.
  void set_core(Tervala* core) { core_ = core; }

  // A link from the system or a launch notification; malformed ones are ignored.
  // A link the core refuses (throws) is dropped with a line on standard error.
  void on_uri(const std::string& text);
  // The first camera frame, right after the core's initialisation: the core may take the
  // pending link now; otherwise it stays.
  void offer_pending_to_core();
  // The page has loaded: a pending link goes to it.
  void deliver_pending_to_page();

  const std::optional<URICommand>& pending() const { return pending_; }

 private:
  UserInterfaceWebView& web_ui_;
  Tervala* core_ = nullptr;
  std::optional<URICommand> pending_;
};

}  // namespace shell
