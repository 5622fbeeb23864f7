// The reachability check of the HTTP client package: whether a request to an address could
// leave the machine at all. Loopback hosts are always reachable; any other needs a network
// interface other than loopback that is up and has an address. Any thread.
#pragma once

#include <string>

namespace platform {

bool network_reachable(const std::string& url);

// The host part of an http(s) address ("" when there is none).
std::string url_host(const std::string& url);

}  // namespace platform
