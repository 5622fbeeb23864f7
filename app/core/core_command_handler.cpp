#include "app/core/core_command_handler.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/core/page_calls.h"
#include "app/core/service_protocol.h"
#include "app/core/service_record.h"
#include "app/core/session_interface.h"
#include "app/core/tervala.h"
#include "app/core/uri_command.h"
#include "platform/shell_bridge.h"
#include "sdk/core/string_util.h"

namespace {

// The service's ids never hold anything else; every other byte could leave a URL's path
// segment, a cache file name, the shared address or a quoted string in a page script.
bool is_link_token(const std::string& text) {
  if (text.empty() || text.size() > CoreCommandHandler::kMaxLinkTokenBytes) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Outside text as it may appear in a diagnostic line: bounded, no control bytes.
std::string shown(const std::string& text) {
  constexpr std::size_t kShownBytes = 80;
  return util::percent_encode(text.substr(0, kShownBytes)) +
         (text.size() > kShownBytes ? "..." : "");
}

// Why an "open" link must not be followed, or "" when it may.
std::string refusal(const URICommand& command, const std::string& image) {
  if (!is_link_token(command.type)) return "unusable type";
  if (!is_link_token(command.id)) return "unusable id";
  if (command.type == "world" && !image.empty() &&
      (image.size() > CoreCommandHandler::kMaxImageUrlBytes || !is_fetchable_url(image))) {
    return "unusable image address";
  }
  return "";
}

}  // namespace

bool CoreCommandHandler::handle_uri_command(Tervala& app, const URICommand& command) {
  if (command.action != "open") return false;

  // An empty image asks for a new map, like a missing one.
  const std::string image = map_get_string(command.parameters, "image", "");
  const std::string why = refusal(command, image);
  if (!why.empty()) {
    // Refused before it changes anything: the last link names what is shared later, so it must
    // never hold such a link.
    std::cerr << "Link not opened (" << why << "): " << shown(command.type) << "/"
              << shown(command.id) << std::endl;
    return true;
  }

  app.set_last_link(command);
  app.end_session();
  if (command.type == "world") {
    if (image.empty()) {
      app.download_world_using_slam(command.id);
    } else {
      app.download_world_using_image(command.id, image);
    }
  } else if (command.type == "placed_world") {
    app.download_placed_world(command.id);
  } else {
    std::cerr << "Link of unknown type opened nothing: " << command.type << std::endl;
  }
  return true;
}

void CoreCommandHandler::handle_ui_command(Tervala& app, const std::string& command,
                                           const std::string& argument) {
  if (command == "clear_cache") {
    // The page hears what was done, as it cannot see the files.
    const CacheManager::ClearResult cleared = app.cache().clear();
    const nlohmann::json data = {{"deleted", cleared.deleted},
                                 {"not_deleted", cleared.not_deleted}};
    app.execute_javascript(page_calls::app_event("cache_cleared", data.dump()));
  } else if (command == "report_abuse") {
    platform::shell_report_abuse(app.owner(), argument);
  } else if (command == "set_refreshable") {
    platform::shell_set_refreshable(app.owner(), argument == "true");
  } else if (command == "on_refresh_done") {
    platform::shell_refresh_done(app.owner());
  } else if (command == "submit_placed_world") {
    // Held for the call, like every call into the session from here.
    if (const std::shared_ptr<SessionInterface> session = app.session()) {
      session->submit_placed_world();
    }
  } else if (command == "discard_placed_world") {
    // The user threw the form's placement away on the page.
    app.discard_placement();
  } else if (command == "placement_form_changed") {
    // The typed text is read back, so that a page loaded again under the form gets it.
    app.read_placement_draft();
  } else if (command == "placement_form_left") {
    // The saved form is done with: a page loaded again shows what the user went on to.
    app.leave_saved_form();
  } else if (command == "thrown_away_outcome_read") {
    app.thrown_away_outcome_read();
  } else {
    std::cerr << "Unknown page command ignored: " << shown(command) << std::endl;
  }
}
