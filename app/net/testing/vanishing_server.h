// A loopback port whose server reads each request and then ends the connection without a reply,
// as a service killed while it worked on the request does: either closed (the client reads the
// end of the stream) or reset (the client's read fails). For tests of what a client makes of a
// server that went away. Thread-safe; the destructor stops and joins the server's thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace network::testing {

class VanishingServer {
 public:
  enum class Ending { closed, reset };

  explicit VanishingServer(Ending ending);
  ~VanishingServer();
  VanishingServer(const VanishingServer&) = delete;
  VanishingServer& operator=(const VanishingServer&) = delete;

  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;

 private:
  void serve();

  Ending ending_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace network::testing
