#include "tools/vexel-service/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vexel_service {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point seconds_from_now(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Workers kept however quiet the service is, and how long an extra one waits for work
// before it ends.
constexpr std::size_t kKeptWorkers = 8;
constexpr auto kWorkerIdleTime = std::chrono::seconds(10);
// Long enough that a burst of connections is queued by the kernel rather than retried by
// the clients a second later.
constexpr int kListenBacklog = 4096;
// Polls wake at least this often to notice that the server is stopping.
constexpr int kPollSliceMs = 200;
// What is drained of a body after its refusal, so the client reads the refusal before the
// connection closes.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = std::size_t{8} << 20;

// Hands the pages of this thread's stack below the frames in use back to the system. Route
// matching and parsing run deep for a moment; without this every worker would keep its
// deepest moment's stack resident for its whole life.
void release_unused_stack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
  char here = 0;
  // A margin below the current frame for the call into the system that does the releasing.
  const std::uintptr_t margin = 16 * 1024;
  const std::uintptr_t current = reinterpret_cast<std::uintptr_t>(&here);
  if (current < low + margin + page) return;
  const std::uintptr_t high = (current - margin) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// A pool with a worker per job: a job waits only when max_workers are busy. The library
// gives each connection one job for its whole life, so a fixed small pool lets a few slow
// clients stall every other one.
class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t max_workers)
      : max_workers_(std::max<std::size_t>(1, max_workers)) {}
  ~WorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      ended.swap(ended_);
      if (jobs_.size() > idle_ && live_ < max_workers_) {
        ++live_;
        workers_.emplace_back([this] { work(); });
      } else {
        wake_.notify_one();
      }
    }
    for (std::thread& t : ended) t.join();
  }

  void shutdown() override {
    std::list<std::thread> workers;
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      workers.swap(workers_);
      ended.swap(ended_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) t.join();
    for (std::thread& t : ended) t.join();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken =
          wake_.wait_for(lock, kWorkerIdleTime, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
          job();
        } catch (const std::exception& e) {
          std::cerr << "vexel-service: connection failed: " << e.what() << "\n";
        } catch (...) {
          std::cerr << "vexel-service: connection failed\n";
        }
        lock.lock();
        continue;
      }
      if (stopping_) return;  // shutdown() joins this worker
      if (!woken && live_ > kKeptWorkers) break;
    }
    // An idle extra worker ends; the next enqueue() or shutdown() joins it.
    --live_;
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
      if (it->get_id() == std::this_thread::get_id()) {
        ended_.push_back(std::move(*it));
        workers_.erase(it);
        break;
      }
    }
  }

  const std::size_t max_workers_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;
  std::vector<std::thread> ended_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// What a handler asked of the connection it runs on.
struct ConnectionRequests {
  bool close = false;
};
thread_local ConnectionRequests* t_connection = nullptr;

// The connection's byte stream as the library reads and writes it, with every read counted
// against the limits of the current request's part (head, lines, body). A broken limit fails
// the read and spoils the connection, which then ends after the current request.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits,
                const std::atomic<socket_t>& listener)
      : sock_(sock), limits_(limits), listener_(listener) {}

  // Waits for the first byte of the next request, up to `seconds`.
  bool wait_for_request(double seconds) {
    if (begin_ < end_) return true;
    return wait(POLLIN, seconds_from_now(seconds));
  }

  void begin_request() {
    in_head_ = true;
    head_bytes_ = 0;
    head_lines_ = 0;
    line_bytes_ = 0;
    body_bytes_ = 0;
    method_.clear();
    method_done_ = false;
    path_bytes_ = 0;
    path_done_ = false;
    replying_ = false;
    last_[0] = last_[1] = 0;
    head_deadline_ = seconds_from_now(limits_.head_seconds);
  }

  bool spoiled() const { return spoiled_; }

  bool is_readable() const override { return begin_ < end_ || wait(POLLIN, read_deadline()); }
  bool is_writable() const override { return wait(POLLOUT, io_deadline()); }

  ssize_t read(char* out, size_t size) override {
    if (spoiled_) return -1;
    if (size == 0) return 0;
    if (begin_ == end_) {
      if (!wait(POLLIN, read_deadline())) return spoil();
      const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    if (!account(buffer_ + begin_, n, size == 1)) return spoil();
    std::copy(buffer_ + begin_, buffer_ + begin_ + n, out);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* data, size_t size) override {
    // The reply is written once the request has been routed and handled: what those needed
    // of the stack is over, and the reply may wait a long time for a slow reader.
    if (!replying_) release_unused_stack();
    replying_ = true;
    if (!wait(POLLOUT, io_deadline())) return -1;
    return ::send(sock_, data, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      describe(address, ip, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      describe(address, ip, port);
    }
  }
  socket_t socket() const override { return sock_; }

 private:
  static void describe(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& a = reinterpret_cast<const sockaddr_in&>(address);
      ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      port = ntohs(a.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
      ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
      port = ntohs(a.sin6_port);
    }
    ip = text;
  }

  ssize_t spoil() {
    spoiled_ = true;
    return -1;
  }

  Clock::time_point io_deadline() const { return seconds_from_now(limits_.io_seconds); }
  Clock::time_point read_deadline() const {
    return in_head_ ? std::min(head_deadline_, io_deadline()) : io_deadline();
  }

  // Waits for the socket to be ready for `events` until the deadline, in slices so that a
  // stopping server is noticed.
  bool wait(short events, Clock::time_point deadline) const {
    for (;;) {
      if (listener_.load() == INVALID_SOCKET) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{sock_, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // Counts `n` bytes handed to the library; false when they break a limit. The library reads
  // lines (request line, headers, chunk sizes) one byte at a time and bodies in blocks.
  bool account(const char* bytes, std::size_t n, bool line_read) {
    if (!in_head_) {
      body_bytes_ += n;
      const std::uint64_t budget =
          method_ == "POST" ? limits_.max_post_body_bytes : limits_.max_other_body_bytes;
      if (body_bytes_ > budget) return false;
      if (!line_read) {
        line_bytes_ = 0;
        return true;
      }
      line_bytes_ = bytes[0] == '\n' ? 0 : line_bytes_ + 1;
      return line_bytes_ <= limits_.max_line_bytes;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      if (!in_head_) return account(bytes + i, n - i, false);
      if (++head_bytes_ > limits_.max_head_bytes) return false;
      if (!method_done_) {
        if (c == ' ' || method_.size() >= 16) {
          method_done_ = true;
        } else {
          method_ += c;
        }
      } else if (!path_done_) {
        path_done_ = c == '?' || c == ' ' || c == '\r' || c == '\n';
        if (!path_done_ && ++path_bytes_ > limits_.max_path_bytes) return false;
      }
      if (c == '\n') {
        // An empty line ends the head: "\n\r\n" or "\n\n".
        if (last_[1] == '\n' || (last_[1] == '\r' && last_[0] == '\n')) in_head_ = false;
        if (++head_lines_ > limits_.max_head_lines) return false;
        line_bytes_ = 0;
      } else if (++line_bytes_ > limits_.max_line_bytes) {
        return false;
      }
      last_[0] = last_[1];
      last_[1] = c;
    }
    return true;
  }

  const socket_t sock_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listener_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool spoiled_ = false;

  bool in_head_ = true;
  Clock::time_point head_deadline_;
  std::size_t head_bytes_ = 0;
  std::size_t head_lines_ = 0;
  std::size_t line_bytes_ = 0;
  std::uint64_t body_bytes_ = 0;
  std::string method_;
  bool method_done_ = false;
  std::size_t path_bytes_ = 0;
  bool path_done_ = false;
  bool replying_ = false;
  char last_[2] = {0, 0};
};

// Ends our side of the sending, then reads and drops what the client still sends for a
// moment, so that it sees the reply rather than a reset.
void drain(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  const auto deadline = Clock::now() + kDrainTime;
  std::size_t dropped = 0;
  char scrap[16 * 1024];
  while (dropped < kDrainBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(sock, scrap, sizeof scrap, 0);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

// The library would parse a form body itself for a content-reader handler, buffering a part's
// header lines without bound; a leading space (insignificant in a header value) hides the type
// from it, and the handler reads the body raw.
void hand_forms_over_raw(httplib::Request& request) {
  const auto type = request.headers.find("Content-Type");
  if (type != request.headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
    type->second.insert(0, " ");
  }
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits) : limits_(limits) {
  new_task_queue = [max = limits_.max_workers] { return new WorkerPool(max); };
  // The library's default shares the port with any other listener (SO_REUSEPORT), so a second
  // service on a busy port would start and take half of the first one's connections. Only the
  // address is reused: a restart on the same port still binds while old connections linger.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

int GuardedServer::bind(const std::string& host, int port) {
  int bound = -1;
  if (port == 0) {
    bound = bind_to_any_port(host);
  } else if (bind_to_port(host, port)) {
    bound = port;
  }
  if (bound > 0) ::listen(svr_sock_.load(), kListenBacklog);
  return bound > 0 ? bound : -1;
}

void GuardedServer::close_after_reply(httplib::Response& response) {
  response.set_header("Connection", "close");
  if (t_connection) t_connection->close = true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  GuardedStream stream(sock, limits_, svr_sock_);
  ConnectionRequests requests;
  t_connection = &requests;
  bool ok = true;
  double wait_seconds = limits_.head_seconds;  // a new connection is expected to speak
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!stream.wait_for_request(wait_seconds)) break;
    wait_seconds = limits_.idle_seconds;
    stream.begin_request();
    bool closed = false;
    ok = process_request(stream, left == 1, closed, hand_forms_over_raw);
    release_unused_stack();
    if (!ok || closed || requests.close || stream.spoiled()) break;
  }
  t_connection = nullptr;
  if (requests.close) drain(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace vexel_service
