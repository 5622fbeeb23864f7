// Decides who gets a link of the app's own scheme: the core when it takes it (action "open"),
// else the web page once it has loaded, else it waits as the one pending link, offered to the
// core again on the first camera frame and given to the page when it next loads (a page still
// loading would drop the call). A newer pending link replaces the older. A link that would
// open a creation while the page holds a placement not yet saved waits for the user's answer
// to the throw-away alert: kept editing, the link is dropped; thrown away, the placement goes
// and the link is followed. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/core/uri_command.h"
#include "app/shell/user_interface_web_view.h"
#include "platform/shell_controller.h"

class Tervala;

namespace shell {

// The question asked before a link throws away the placement the page holds: the page's own
// words for the same loss. Buttons "Keep editing" (cancel, 0) and "Throw away" (1).
// may_be_stored: an upload of it went out (Tervala::placement_may_be_stored), and the question
// says that throwing it away cannot take back what the service stored.
constexpr int kThrowAwayPlacementAlertTag = 161;
platform::Alert throw_away_placement_alert(bool may_be_stored = false);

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
  // Shows the throw-away alert; set by whoever shows alerts. Without it no link waits.
  void set_ask(std::function<void()> ask) { ask_ = std::move(ask); }
  // The throw-away alert was answered. A link that arrived while it was up replaced the one it
  // asked about. discard: the placement still goes first; false when the service has stored
  // it meanwhile and the question asked only whether to open the link.
  void answer_throw_away(bool throw_away, bool discard = true);

  const std::optional<URICommand>& pending() const { return pending_; }
  // The link waiting for the throw-away alert's answer.
  const std::optional<URICommand>& held() const { return held_; }

 private:
  // A link the core would take now would end the placement the page holds.
  bool ends_pending_placement(const URICommand& command) const;
  void route(URICommand command);

  UserInterfaceWebView& web_ui_;
  Tervala* core_ = nullptr;
  std::optional<URICommand> pending_;
  std::optional<URICommand> held_;
  std::function<void()> ask_;
};

}  // namespace shell
