#include "app/net/testing/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/net/reply_headers.h"
#include "app/net/transfer.h"

namespace network::testing {
namespace {

// Pool size bounds how many requests are served at once; each delayed, held, trickled or stalled
// reply occupies one worker while it waits.
constexpr int kWorkerThreads = 16;
// Bounds how many generated bytes one content-provider call produces, so a large generated_length
// is never built as a single string.
constexpr std::size_t kGeneratedPiece = 256 * 1024;

}  // namespace

bool LoopbackServer::Received::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

// Returns the first match, or an empty string when absent; has_header tells an absent header from
// an empty one.
std::string LoopbackServer::Received::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.first, name)) return h.second;
  }
  return std::string();
}

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::map<std::string, std::vector<Reply>> replies;  // the front one answers next
  std::vector<Received> log;
  bool stopping = false;
  // Counts calls to release_stalls(); a waiter compares it with the value recorded when its
  // request was logged.
  unsigned stall_generation = 0;

  // body and form: what a request with a body sent (read in order from the socket).
  void handle(const httplib::Request& request, httplib::Response& response,
              std::string request_body, std::vector<FormPart> form);
  // Waits up to `seconds`, or until the server stops; false when it stopped.
  bool sleep(double seconds);
  // Waits until release_stalls() has moved past `generation`, or the end; false at the end.
  bool wait_for_release(unsigned generation);
};

bool LoopbackServer::Impl::sleep(double seconds) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate re-checks stopping, so spurious wake-ups do not end the wait early, and a stop
  // cuts the delay short.
  wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
  return !stopping;
}

bool LoopbackServer::Impl::wait_for_release(unsigned generation) {
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait(lock, [&] { return stopping || stall_generation != generation; });
  return !stopping;
}

void LoopbackServer::Impl::handle(const httplib::Request& request, httplib::Response& response,
                                  std::string request_body, std::vector<FormPart> form) {
  Received received;
  received.method = request.method;
  received.path = request.path;
  received.target = request.target;
  for (const auto& h : request.headers) received.headers.emplace_back(h.first, h.second);
  received.body = std::move(request_body);
  received.form = std::move(form);

  Reply reply;
  bool found = false;
  // Taken as the request is logged, so a release after the log shows it lets a held reply go.
  unsigned arrival_generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Read in the same locked section that appends the log entry, so any release made after a test
    // sees the request in log() moves the generation past this value.
    arrival_generation = stall_generation;
    log.push_back(std::move(received));
    auto it = replies.find(request.path);
    if (it != replies.end() && !it->second.empty()) {
      reply = it->second.front();
      // The last reply of a sequence is never removed and repeats: a sequence of 503 then 200
      // answers the first request with 503 and every later one with 200.
      if (it->second.size() > 1) it->second.erase(it->second.begin());
      found = true;
    }
  }
  if (!found) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  // When the server stops during the wait, the handler returns without filling in the scripted
  // reply.
  if (reply.delay_seconds > 0 && !sleep(reply.delay_seconds)) return;
  if (reply.held && !wait_for_release(arrival_generation)) return;

  response.status = reply.status;
  for (const auto& h : reply.headers) response.set_header(h.first.c_str(), h.second);

  // Held by shared pointer because the content-provider lambdas copy piece and are called after
  // handle() returns.
  auto body = std::make_shared<std::string>(reply.body);
  // A nonzero generated_length replaces the literal body, whose text is then not used for the
  // bytes.
  std::size_t length = reply.generated_length > 0 ? reply.generated_length : body->size();
  std::size_t generated = reply.generated_length;
  // Copies of the body's bytes from `offset`, at most `count` of them.
  auto piece = [body, generated](std::size_t offset, std::size_t count) {
    if (generated == 0) return body->substr(offset, count);
    std::string out(std::min(count, generated - offset), '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = generated_byte(offset + i);
    return out;
  };

  switch (reply.mode) {
    case Mode::whole:
      if (generated == 0) {
        response.set_content(*body, reply.content_type.c_str());
      } else {
        response.set_content_provider(
            length, reply.content_type.c_str(),
            [piece](std::size_t offset, std::size_t count, httplib::DataSink& sink) {
              std::string bytes = piece(offset, std::min(count, kGeneratedPiece));
              return sink.write(bytes.data(), bytes.size());
            });
      }
      break;
    case Mode::chunked: {
      // At least 1, so each call advances the offset and the stream reaches length.
      std::size_t chunk = std::max<std::size_t>(1, reply.chunk_size);
      response.set_chunked_content_provider(
          reply.content_type.c_str(),
          [piece, length, chunk](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= length) {
              sink.done();
              return true;
            }
            std::string bytes = piece(offset, chunk);
            return sink.write(bytes.data(), bytes.size());
          });
      break;
    }
    case Mode::truncated: {
      // The announced length stays the full length while only cut bytes go out: with length 100
      // and truncate_at 40, 40 bytes are sent and the next call returns false.
      std::size_t cut = std::min(reply.truncate_at, length);
      response.set_content_provider(
          length, reply.content_type.c_str(),
          [piece, cut](std::size_t offset, std::size_t count, httplib::DataSink& sink) {
            if (offset >= cut) return false;  // closes the connection mid-body
            std::string bytes = piece(offset, std::min(count, cut - offset));
            return sink.write(bytes.data(), bytes.size());
          });
      break;
    }
    case Mode::dropped:
      // Announces at least one byte, even for an empty body, so the client waits for a body that
      // never comes; the provider fails on its first call.
      response.set_content_provider(
          std::max<std::size_t>(length, 1), reply.content_type.c_str(),
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      break;
    case Mode::trickled: {
      const std::size_t chunk = std::max<std::size_t>(1, reply.chunk_size);
      const double pause = reply.piece_seconds;
      response.set_content_provider(
          length, reply.content_type.c_str(),
          [this, piece, chunk, pause](std::size_t offset, std::size_t count,
                                      httplib::DataSink& sink) {
            std::string bytes = piece(offset, std::min(count, chunk));
            // The pause follows every piece; a stop during the pause returns false and ends the
            // response.
            return sink.write(bytes.data(), bytes.size()) && sleep(pause);
          });
      break;
    }
    case Mode::stalled:
      // Like a held reply, it waits for a release after its request was logged: a test that
      // saw the request and then releases must not race the headers going out.
      response.set_chunked_content_provider(
          reply.content_type.c_str(), [this, arrival_generation](std::size_t, httplib::DataSink&) {
            // Ends the response by returning false whether it was released or stopped; no body
            // bytes are ever written.
            wait_for_release(arrival_generation);
            return false;
          });
      break;
  }
}

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  // libcurl's global set-up must come before the server's threads.
  Transfer::global_init();
  Impl& s = *impl_;
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Headers and body go out in separate writes; without this, Nagle's algorithm and the
  // client's delayed acknowledgement add 40 ms to every reply.
  s.server.set_tcp_nodelay(true);
  s.server.set_keep_alive_max_count(100000);
  // Idle keep-alive connections close after one second, while up to 100000 requests may share one
  // connection.
  s.server.set_keep_alive_timeout(1);
  s.server.set_read_timeout(5, 0);
  s.server.set_write_timeout(5, 0);
  // Accepts request bodies up to 256 MiB.
  s.server.set_payload_max_length(std::size_t{256} << 20);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // GET requests arrive without a content reader, so the library's own body is passed with no
    // form parts.
    impl_->handle(request, response, request.body, {});
  };
  // Bodies are read here rather than by the library, which would sort multipart parts by name.
  auto reading_handler = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& read) {
    std::string body;
    std::vector<FormPart> form;
    if (request.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& part) {
            // Each part opens an entry and the data callback appends to the newest one, so parts
            // keep their arrival order and duplicate names stay separate.
            form.push_back({part.name, part.filename, std::string()});
            return true;
          },
          [&](const char* data, std::size_t length) {
            // Data arriving before any part header is dropped.
            if (!form.empty()) form.back().content.append(data, length);
            return true;
          });
    } else {
      read([&](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
      });
    }
    impl_->handle(request, response, std::move(body), std::move(form));
  };
  // The ".*" pattern routes every path to the same handler; the path only selects a script inside
  // handle().
  s.server.Get(".*", handler);
  s.server.Post(".*", reading_handler);
  s.server.Put(".*", reading_handler);
  s.server.Delete(".*", reading_handler);
  s.server.Patch(".*", reading_handler);

  s.port = s.server.bind_to_any_port("127.0.0.1");
  // A port of zero or less means binding failed; the constructor throws before any thread starts.
  if (s.port <= 0) throw std::runtime_error("loopback server: no free port");
  s.thread = std::thread([this] { impl_->server.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to ten seconds so the server accepts connections once the
  // constructor returns; on timeout it stops and joins the thread before throwing.
  while (!s.server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      s.server.stop();
      s.thread.join();
      throw std::runtime_error("loopback server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so a waiter cannot check stopping and then miss the notification.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // Waiters are woken before the server stops, so handlers blocked on a delay, a hold or a stall
  // return instead of keeping workers busy.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const {
  return impl_->port;
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void LoopbackServer::script(const std::string& path, Reply reply) {
  script_sequence(path, {std::move(reply)});
}

void LoopbackServer::script_sequence(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Replaces whatever was scripted for the path, including the rest of a partly consumed sequence.
  impl_->replies[path] = std::move(replies);
}

void LoopbackServer::script_redirect(const std::string& path, const std::string& target,
                                     int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", target);
  reply.body = "moved";
  script(path, std::move(reply));
}

void LoopbackServer::release_stalls() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only replies whose requests were logged before this call are released; later arrivals wait
    // for the next call.
    ++impl_->stall_generation;
  }
  impl_->wake.notify_all();
}

std::vector<LoopbackServer::Received> LoopbackServer::log() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while workers keep appending.
  return impl_->log;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log.size();
}

int unused_loopback_port() {
  // Binds a TCP socket to loopback port 0 so the system picks a port, reads the chosen number back
  // with getsockname, then closes the socket and returns that number.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace network::testing

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXEL_LOOPBACK_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VEXEL_LOOPBACK_UNDER_TSAN)
// The server library comes from Debian without ThreadSanitizer instrumentation, so the ordering
// among its own worker threads is invisible to the sanitizer; races reported inside it are
// not ours. Races in our code, on either side of the socket, are still reported.
extern "C" const char* __tsan_default_suppressions() {
  // Suppresses reports whose stack involves the named shared library, leaving other reports on.
  return "race:libcpp-httplib.so\n";
}
#endif
