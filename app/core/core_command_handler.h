// The core's own handling of links and web-page commands: a link whose action is "open" ends
// the current session (the page comes back when it showed a creation) and starts the download
// it names; the page's commands reach the cache,
// the shell's refresh and abuse-report functions, the session's upload and the throwing away of
// a placement. Links and commands
// are outside data: a link whose type, id or image address could step out of a path, a URL or
// a page script is refused whole and changes nothing. Stateless; main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "app/core/tervala_command_handler.h"

class CoreCommandHandler final : public TervalaCommandHandler {
 public:
  // Ids and types are 1 to this many letters, digits, '_' and '-', as the service makes them.
  static constexpr std::size_t kMaxLinkTokenBytes = 64;
  // An image address longer than this is refused.
  static constexpr std::size_t kMaxImageUrlBytes = 2048;

  // False for any action but "open", which stays with the shell. An "open" link is always
  // taken (true), so the shell hands it to nobody else, even when it is refused or its type
  // starts no download.
  bool handle_uri_command(Tervala& app, const URICommand& command) override;
  // "clear_cache", "report_abuse", "set_refreshable", "on_refresh_done",
  // "submit_placed_world", "discard_placed_world" (the user threw the form's placement
  // away), "placement_form_changed" (the form's text changed: the core keeps it),
  // "placement_form_left" (the user left the form of a placement saved) and
  // "thrown_away_outcome_read" (the user dismissed what became of a placement thrown away); any
  // other command does nothing but say so on stderr.
  void handle_ui_command(Tervala& app, const std::string& command,
                         const std::string& argument) override;
};
