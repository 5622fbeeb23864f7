// The local service's own web page, the stand-in for the maker's site that the app shows over
// its camera view: the page's files (index.html, page.js, page.css from the page folder) at
// "/app/", the creations and placed worlds of the service folder as JSON at
// "/app/creations.json", and their images at "/app/images/ID" (worlds/ID.png) and
// "/app/screenshots/ID/N" (an upload's N-th screenshot). "/app" redirects to "/app/".
// Read-only; ids and names are checked as the service checks them, so no request leaves the two
// folders. Thread-safe: the HTTP server calls the handlers from its worker threads.
#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace vexel_service {

// At most this many creations and placed worlds are listed, the newest placed worlds first.
constexpr int kMaxListedItems = 500;

// The page's files as the repository holds them: tools/vexel-service/page, found beside the
// program or above it; "" when there is none.
std::string find_page_folder();

// The listing "/app/creations.json" answers with, for the service folder root:
// {"creations": [{"id", "name", "image" (or null), "link"}],
//  "placed_worlds": [{"id", "title", "world_id", "image" (or null), "link"}]}.
std::string creations_json(const std::string& root);

class Service;

// Registers the page's routes on the server, for the service's folder and under the faults
// scripted on it. Call before the service's own catch-all routes, which would otherwise take
// these requests. An empty page folder serves the listing and the images but no page.
void attach_page_site(httplib::Server& server, Service& service, const std::string& page_folder);

}  // namespace vexel_service
