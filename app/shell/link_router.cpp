#include "app/shell/link_router.h"

#include "app/core/tervala.h"
#include "app/shell/url_links.h"

namespace shell {

void LinkRouter::on_uri(const std::string& text) {
  std::optional<URICommand> command = parse_link(text);
  if (!command) return;
  if (core_ && core_->handle_uri_command(*command)) return;
  if (web_ui_.page_loaded()) {
    web_ui_.execute_javascript(uri_received_script(*command));
    return;
  }
  pending_ = std::move(command);
}

void LinkRouter::offer_pending_to_core() {
  if (pending_ && core_ && core_->handle_uri_command(*pending_)) pending_.reset();
}

void LinkRouter::deliver_pending_to_page() {
  if (!pending_) return;
  web_ui_.execute_javascript(uri_received_script(*pending_));
  pending_.reset();
}

}  // namespace shell
