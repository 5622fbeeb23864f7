// Raw-socket clients that misbehave the way a hostile peer of the service would: a body that
// keeps coming whatever the server answers, a request head that never ends, connections held
// open without a request. For the service's tests and benchmarks; loopback only, no shared
// state, any thread. Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace vexel_service::testing {

// A connected loopback socket, closed on destruction; -1 when the connection failed.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  bool send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (ok() && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return ok();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What a client that sends a body whatever the server does saw.
struct SendOutcome {
  int status = 0;                   // the reply's status, 0 when none arrived
  std::uint64_t body_sent = 0;      // body bytes the server's side took in all
  std::uint64_t sent_at_reply = 0;  // of those, before the reply's status line arrived
  bool closed = false;              // the server closed or reset the connection
  bool deadline_passed = false;
  double seconds = 0;  // until the end: closed, all sent and answered, or the deadline
};

// Writes up to `size` next bytes of a body into `out` and gives the count; 0 ends the body.
using BodySource = std::function<std::size_t(char* out, std::size_t size)>;

// Sends `head`, then the body from `source` up to `body_limit` bytes, reading the reply as it
// comes; it keeps sending after the reply, as a hostile client would, until the server closes
// the connection, the body is all sent (and answered, and with `until_closed` the connection
// closed by the server), or `deadline_seconds` pass.
inline SendOutcome send_regardless(int port, const std::string& head, const BodySource& source,
                                   std::uint64_t body_limit, double deadline_seconds,
                                   bool until_closed = false) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(deadline_seconds);
  SendOutcome outcome;
  Socket socket(port);
  if (!socket.ok() || !socket.send_all(head)) {
    outcome.closed = true;
    return outcome;
  }
  std::string reply;
  char piece[64 * 1024];
  std::size_t piece_used = 0;
  std::size_t piece_size = 0;
  bool body_done = body_limit == 0;
  while (!outcome.closed) {
    const auto now = Clock::now();
    if (now >= deadline) {
      outcome.deadline_passed = true;
      break;
    }
    if (body_done && outcome.status != 0 && !until_closed) break;
    pollfd p{socket.fd(), static_cast<short>(POLLIN | (body_done ? 0 : POLLOUT)), 0};
    const int wait_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
    if (::poll(&p, 1, wait_ms) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char in[4096];
      const ssize_t n = ::recv(socket.fd(), in, sizeof in, MSG_DONTWAIT);
      if (n <= 0) {
        outcome.closed = true;
        break;
      }
      if (reply.size() < 1024) reply.append(in, static_cast<std::size_t>(n));
      const std::size_t line_end = reply.find("\r\n");
      if (outcome.status == 0 && line_end != std::string::npos && reply.size() > 12) {
        outcome.status = std::atoi(reply.c_str() + 9);  // "HTTP/1.1 413 ..."
        outcome.sent_at_reply = outcome.body_sent;
      }
    }
    if (!body_done && (p.revents & POLLOUT)) {
      if (piece_used == piece_size) {
        const std::uint64_t left = body_limit - outcome.body_sent;
        piece_size =
            source(piece, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, left)));
        piece_used = 0;
        if (piece_size == 0) {
          body_done = true;
          continue;
        }
      }
      const ssize_t n = ::send(socket.fd(), piece + piece_used, piece_size - piece_used,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        outcome.closed = true;
        break;
      }
      if (n > 0) {
        piece_used += static_cast<std::size_t>(n);
        outcome.body_sent += static_cast<std::uint64_t>(n);
        if (outcome.body_sent >= body_limit) body_done = true;
      }
    }
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

// The head of a form upload to the placement endpoint. `length` < 0 sends the body chunked.
inline std::string upload_head(const std::string& boundary, long long length) {
  std::string head =
      "POST /api/placedworlds/?sig=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      boundary + "\r\n";
  head += length < 0 ? "Transfer-Encoding: chunked\r\n"
                     : "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n";
}

// `bytes`, then the end of the body.
inline BodySource body_of(std::string bytes) {
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes = std::move(bytes), offset](char* out, std::size_t size) {
    const std::size_t n = bytes.copy(out, size, *offset);
    *offset += n;
    return n;
  };
}

// `prefix`, then zeros without end; in chunks of the chunked transfer coding when `chunked`.
inline BodySource endless_body(std::string prefix, bool chunked) {
  struct State {
    std::string prefix;
    bool chunked;
    std::string pending;
    std::size_t used = 0;
  };
  auto state = std::make_shared<State>(State{std::move(prefix), chunked, {}, 0});
  return [state](char* out, std::size_t size) {
    State& s = *state;
    if (s.used == s.pending.size()) {
      std::string content = s.prefix.empty() ? std::string(32 * 1024, '\0') : s.prefix;
      s.prefix.clear();
      if (s.chunked) {
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", content.size());
        content = line + content + "\r\n";
      }
      s.pending = std::move(content);
      s.used = 0;
    }
    const std::size_t n = s.pending.copy(out, size, s.used);
    s.used += n;
    return n;
  };
}

}  // namespace vexel_service::testing
