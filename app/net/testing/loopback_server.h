// A real HTTP server on 127.0.0.1 and a free port, for tests and benchmarks of code that talks
// HTTP: scripted replies per path (status, headers, delays, chunked, truncated, dropped, stalled,
// trickled, generated bodies) and a log of every request received. It never reaches any other host.
// Thread-safe; the destructor releases stalled replies and joins the server's threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace network::testing {

class LoopbackServer {
 public:
  enum class Mode {
    whole,      // the body with its Content-Length
    chunked,    // the body in chunks of chunk_size, no Content-Length
    truncated,  // announces the whole body, sends its first truncate_at bytes, closes
    dropped,    // sends the status and headers, then closes without a body
    // sends the headers (chunked: no size), then nothing until release_stalls() is called
    // after the request arrived (or the end), and closes without a body
    stalled,
    trickled,   // announces the whole body, then sends chunk_size bytes every piece_seconds
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    double delay_seconds = 0;  // before anything is sent
    // Nothing is sent until release_stalls() is called after the request arrived (or the end):
    // a server slow to answer, for as long as the test needs.
    bool held = false;
    Mode mode = Mode::whole;
    std::size_t chunk_size = 1024;
    std::size_t truncate_at = 0;
    double piece_seconds = 1.0;  // trickled: the pause after each piece
    // When above 0, a body of this many bytes made on the fly (byte i is i % 251) replaces
    // `body`, so large downloads cost no memory on the server's side.
    std::size_t generated_length = 0;
  };

  struct FormPart {
    std::string name;
    std::string filename;  // empty for a text value
    std::string content;
  };

  struct Received {
    std::string method;
    std::string path;    // without the query
    std::string target;  // the path and the query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;            // empty for multipart bodies, whose parts are in `form`
    std::vector<FormPart> form;  // in the order sent
    bool has_header(const std::string& name) const;
    std::string header(const std::string& name) const;
  };

  // Starts listening and waits (with a deadline) until the server accepts connections.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;

  // Every method on `path` gets this reply from now on; unscripted paths answer 404.
  void script(const std::string& path, Reply reply);
  // Successive requests on `path` get successive replies; the last one then repeats.
  void script_sequence(const std::string& path, std::vector<Reply> replies);
  // A redirect to `target` (a path on this server or a whole URL).
  void script_redirect(const std::string& path, const std::string& target, int status = 302);
  // Lets every stalled reply end (closing its connection) and every held reply go on.
  void release_stalls();

  std::vector<Received> log() const;
  std::size_t request_count() const;

  // Byte i of a generated body.
  static char generated_byte(std::size_t i) { return static_cast<char>(i % 251); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound and closed again), for refused connections.
int unused_loopback_port();

}  // namespace network::testing
