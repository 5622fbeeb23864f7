#include "app/shell/link_router.h"

#include <exception>
#include <iostream>
#include <utility>

#include "app/core/tervala.h"
#include "app/shell/url_links.h"

namespace shell {
namespace {

enum class CoreAnswer { kTaken, kLeft, kRefused };

// A link the core finds unfit (it throws) is dropped with a message rather than handed on.
CoreAnswer offer(Tervala* core, const URICommand& command) {
  if (!core) return CoreAnswer::kLeft;
  try {
    return core->handle_uri_command(command) ? CoreAnswer::kTaken : CoreAnswer::kLeft;
  } catch (const std::exception& e) {
    std::cerr << "Link refused: " << e.what() << std::endl;
    return CoreAnswer::kRefused;
  }
}

}  // namespace

platform::Alert throw_away_placement_alert(bool may_be_stored) {
  platform::Alert alert;
  alert.title = "Save your placement";
  alert.message = may_be_stored
                      ? "This placement was sent to the service, which may already have stored "
                        "it. Throwing it away deletes only its screenshots on this device: a "
                        "placed world the service stored stays there."
                      : "Throw away this placement and its screenshots?";
  alert.cancel_button = "Keep editing";
  alert.other_buttons = {"Throw away"};
  alert.tag = kThrowAwayPlacementAlertTag;
  return alert;
}

void LinkRouter::on_uri(const std::string& text) {
  std::optional<URICommand> command = parse_link(text);
  if (!command) return;
  // While the question is up, a later link to open something replaces the one it asks about,
  // even once the placement no longer needs it (its upload was stored meanwhile): opened at
  // once, it would leave the question asking about a link already followed.
  const bool asking = held_.has_value();
  if (ask_ && command->action == "open" && (asking || ends_pending_placement(*command))) {
    held_ = std::move(command);
    if (!asking) ask_();
    return;
  }
  route(std::move(*command));
}

bool LinkRouter::ends_pending_placement(const URICommand& command) const {
  return core_ && core_->placement_pending() && command.action == "open";
}

void LinkRouter::answer_throw_away(bool throw_away, bool discard) {
  std::optional<URICommand> held = std::move(held_);
  held_.reset();
  if (!held || !throw_away) return;
  if (core_ && discard) core_->discard_placement();
  route(std::move(*held));
}

void LinkRouter::route(URICommand command) {
  if (offer(core_, command) != CoreAnswer::kLeft) return;
  if (web_ui_.page_loaded()) {
    web_ui_.execute_javascript(uri_received_script(command));
    return;
  }
  pending_ = std::move(command);
}

void LinkRouter::offer_pending_to_core() {
  if (pending_ && offer(core_, *pending_) != CoreAnswer::kLeft) pending_.reset();
}

void LinkRouter::deliver_pending_to_page() {
  if (!pending_) return;
  web_ui_.execute_javascript(uri_received_script(*pending_));
  pending_.reset();
}

}  // namespace shell
