#include "app/net/testing/vanishing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/net/transfer.h"
#include "sdk/core/guarded.h"

namespace network::testing {
namespace {

// How long one wait for a connection or for request bytes lasts before the stop flag is
// looked at again.
constexpr int kPollMs = 20;
// A request's head is read up to its blank line, or this many bytes.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Reads until the request's head has arrived, the client went, or the server stops.
void read_request_head(int fd, const std::atomic<bool>& stopping) {
  std::string head;
  char buffer[4096];
  while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

VanishingServer::VanishingServer(Ending ending) : ending_(ending) {
  // libcurl's global set-up must come before the server's thread.
  Transfer::global_init();
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("vanishing server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    throw std::runtime_error("vanishing server: no loopback port");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { util::guarded("vanishing server", [this] { serve(); }); });
}

VanishingServer::~VanishingServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string VanishingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void VanishingServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    read_request_head(fd, stopping_);
    if (ending_ == Ending::reset) {
      // Closing with no linger time sends a reset instead of the stream's end.
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    ::close(fd);
  }
}

}  // namespace network::testing
