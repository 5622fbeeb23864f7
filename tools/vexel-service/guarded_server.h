// The service's HTTP server: the library's request handling on connections that a hostile
// client cannot use to exhaust the service's memory or its workers. Every connection gets a
// worker of its own from a pool that grows with demand up to a cap, so a slow client holds up
// nobody else; a request's head must arrive whole within a deadline, a size and a line count;
// a body is read only as far as its method allows; and a handler can have the connection end
// after its reply, so a body it refused is never read as the next request. Form bodies reach
// content-reader handlers raw, for a reader with caps of its own.
// The handlers run on the pool's threads; see httplib::Server for the rest.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexel_service {

struct ConnectionLimits {
  std::size_t max_workers = 2048;          // connections served at once; later ones wait their turn
  std::size_t max_head_bytes = 16 * 1024;  // the request line and header lines together
  std::size_t max_head_lines = 64;
  std::size_t max_line_bytes = 8 * 1024;  // one line of a head or of a chunked body's framing
  // The path of a request's target (before any query): the library matches it against its
  // route patterns with a recursion as deep as the path is long.
  std::size_t max_path_bytes = 256;
  double head_seconds = 10;  // from a request's first byte to the end of its head
  double idle_seconds = 5;   // waiting for the next request on a kept connection
  double io_seconds = 10;    // one read or write of a body or a reply
  std::uint64_t max_post_body_bytes = std::uint64_t{128} << 20;  // as sent, framing included
  std::uint64_t max_other_body_bytes = 64 * 1024;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const ConnectionLimits& limits);

  // Binds like bind_to_port (port 0: any free one, which is returned), with a listen queue
  // long enough for a burst of connections; -1 when it cannot.
  int bind(const std::string& host, int port);

  // From a handler: the reply says "Connection: close", and the connection ends after it
  // without reading on; what the client still sends is drained for a moment and dropped.
  static void close_after_reply(httplib::Response& response);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
};

}  // namespace vexel_service
