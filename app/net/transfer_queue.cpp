#include "app/net/transfer_queue.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <vector>

#include "app/net/transfer.h"
#include "sdk/core/guarded.h"

namespace network {
namespace {

// The longest a turn waits inside libcurl for socket activity. It wakes at once when bytes
// arrive, so replies are not delayed; other work on the loop waits at most this long.
constexpr int kMaxPollWaitMs = 1;
// On a loop with virtual time, idle turns come from a timer rather than a posted job, so that
// time passes (and the loop's timers run) while a server is slow. A real loop keeps posting:
// a timer would add its delay, and a loaded machine's late wake-ups, to every slow reply.
constexpr double kIdleTurnSeconds = 0.001;
constexpr int kIdleTurnsBeforeTimer = 5;
// A poll at least this long tells a real clock (which moved) from a virtual one.
constexpr std::chrono::microseconds kClockProbe{500};

}  // namespace

struct TransferQueue::State {
  State(TransferListener& l, platform::RunLoop& run_loop) : listener(&l), loop(run_loop) {
    Transfer::global_init();
    multi = curl_multi_init();
    if (!multi) throw std::runtime_error("HTTP queue set-up failed: no multi handle");
  }
  ~State() { curl_multi_cleanup(multi); }

  CURLM* multi = nullptr;
  TransferListener* listener;  // null once the queue is destroyed: nothing is told any more
  platform::RunLoop& loop;
  int max_concurrent = kDefaultMaxConcurrent;
  bool scheduled = false;
  platform::TimerId idle_timer = 0;
  int idle_turns = 0;  // turns in a row in which nothing happened
  // The loop's clock stood still while a poll waited in real time: it keeps virtual time.
  bool virtual_clock = false;
  std::deque<std::shared_ptr<Transfer>> pending;
  std::vector<std::shared_ptr<Transfer>> active;
  std::deque<std::shared_ptr<Transfer>> ended;  // ended, not yet told
  // Every transfer since the queue was last idle, for the overall progress.
  std::vector<std::shared_ptr<Transfer>> batch;
  float last_progress = -1.0f;

  bool open() const { return listener != nullptr; }
  void schedule(const std::shared_ptr<State>& self, bool idle = false);
  static void turn(const std::weak_ptr<State>& weak);
  void start_pending(std::vector<std::shared_ptr<Transfer>>& started);
  // Returns whether libcurl saw socket activity.
  bool perform(std::vector<std::shared_ptr<Transfer>>& done, bool may_wait);
  float progress() const;
  void remove_active(Transfer& transfer);
};

void TransferQueue::State::schedule(const std::shared_ptr<State>& self, bool idle) {
  if (scheduled || !open()) return;
  scheduled = true;
  std::weak_ptr<State> weak = self;
  if (idle) {
    idle_timer = loop.add_timer(kIdleTurnSeconds, false, [weak] { turn(weak); });
  } else {
    loop.post([weak] { turn(weak); });
  }
}

void TransferQueue::State::start_pending(std::vector<std::shared_ptr<Transfer>>& started) {
  while (!pending.empty() && static_cast<int>(active.size()) < max_concurrent) {
    std::shared_ptr<Transfer> t = pending.front();
    pending.pop_front();
    try {
      CURL* easy = static_cast<CURL*>(t->prepare());
      CURLMcode code = curl_multi_add_handle(multi, easy);
      if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
      active.push_back(t);
      started.push_back(t);
    } catch (const std::exception& e) {
      t->abort(TransferError::failed, e.what());
      t->finished_ = true;
      ended.push_back(t);
    }
  }
}

bool TransferQueue::State::perform(std::vector<std::shared_ptr<Transfer>>& done, bool may_wait) {
  if (active.empty()) return false;
  int wait_ms = 0;
  if (may_wait) {
    long curl_wait = -1;
    curl_multi_timeout(multi, &curl_wait);
    wait_ms = curl_wait < 0 ? kMaxPollWaitMs
                            : static_cast<int>(std::min<long>(curl_wait, kMaxPollWaitMs));
  }
  int ready = 0;
  const double loop_before = loop.now_seconds();
  const auto real_before = std::chrono::steady_clock::now();
  curl_multi_poll(multi, nullptr, 0, wait_ms, &ready);
  if (wait_ms > 0 && std::chrono::steady_clock::now() - real_before >= kClockProbe &&
      loop.now_seconds() == loop_before) {
    virtual_clock = true;
  }
  int running = 0;
  curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;  // the message dies with the removal below
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    curl_multi_remove_handle(multi, easy);
    auto it = std::find_if(active.begin(), active.end(),
                           [raw](const std::shared_ptr<Transfer>& t) { return t.get() == raw; });
    if (it == active.end()) continue;
    (*it)->complete(result);
    done.push_back(*it);
    active.erase(it);
  }
  return ready > 0;
}

float TransferQueue::State::progress() const {
  // Bytes moved over bytes expected, held back by the share of the batch whose size is not
  // known: a request that has not answered yet, or whose reply is chunked, counts as unfinished
  // until it is done, so a batch's small first reply never reads as the whole batch done.
  // A failed transfer keeps the bytes it moved and, of unknown size, its share: it must not
  // look complete.
  long long now = 0;
  long long total = 0;
  std::size_t sized = 0;
  for (const auto& t : batch) {
    bool complete = t->finished() && !t->has_error();
    if (complete || t->bytes_to_receive() > 0 || t->bytes_to_send() > 0) ++sized;
    if (t->bytes_to_receive() > 0) {
      long long expected = std::max(t->bytes_to_receive(), t->bytes_received());
      total += expected;
      now += complete ? expected : t->bytes_received();
    }
    if (t->bytes_to_send() > 0) {
      long long expected = std::max(t->bytes_to_send(), t->bytes_sent());
      total += expected;
      now += complete ? expected : t->bytes_sent();
    }
  }
  if (total <= 0) return 0.0f;
  const double share = static_cast<double>(sized) / static_cast<double>(batch.size());
  return std::clamp(
      static_cast<float>(static_cast<double>(now) / static_cast<double>(total) * share), 0.0f,
      1.0f);
}

void TransferQueue::State::remove_active(Transfer& transfer) {
  auto it = std::find_if(active.begin(), active.end(),
                         [&transfer](const auto& t) { return t.get() == &transfer; });
  if (it == active.end()) return;
  curl_multi_remove_handle(multi, static_cast<CURL*>(transfer.easy()));
  active.erase(it);
}

void TransferQueue::State::turn(const std::weak_ptr<State>& weak) {
  std::shared_ptr<State> s = weak.lock();
  if (!s || !s->open()) return;
  s->scheduled = false;
  s->idle_timer = 0;

  std::vector<std::shared_ptr<Transfer>> started;
  std::vector<std::shared_ptr<Transfer>> done;
  s->start_pending(started);
  bool busy = !started.empty() || !s->ended.empty();
  busy = s->perform(done, !busy) || busy || !done.empty();

  // From here on libcurl is idle and the ended transfers are out of the multi handle, so the
  // listener may do anything, including destroying the queue: check after every call.
  for (const auto& t : started) {
    util::guarded("HTTP request started", [&] { s->listener->transfer_started(*t); });
    if (!s->open()) return;
  }

  std::vector<std::shared_ptr<Transfer>> news(s->active.begin(), s->active.end());
  news.insert(news.end(), done.begin(), done.end());
  for (const auto& t : news) {
    if (t->error() == TransferError::cancelled) continue;
    if (t->header_blocks() != t->reported_header_blocks_) {
      t->reported_header_blocks_ = t->header_blocks();
      util::guarded("HTTP headers", [&] { s->listener->transfer_headers(*t); });
      if (!s->open()) return;
    }
    if (static_cast<long long>(t->body().size()) != t->reported_received_) {
      t->reported_received_ = static_cast<long long>(t->body().size());
      util::guarded("HTTP data", [&] { s->listener->transfer_data(*t); });
      if (!s->open()) return;
    }
    if (t->bytes_sent() != t->reported_sent_) {
      t->reported_sent_ = t->bytes_sent();
      util::guarded("HTTP upload", [&] { s->listener->transfer_sent(*t); });
      if (!s->open()) return;
    }
  }

  // Endings told in this turn; transfers cancelled by a listener call wait for the next one.
  std::deque<std::shared_ptr<Transfer>> ending;
  ending.swap(s->ended);
  ending.insert(ending.end(), done.begin(), done.end());
  for (const auto& t : ending) {
    if (t->has_error()) {
      util::guarded("HTTP request failed", [&] { s->listener->transfer_failed(*t); });
    } else {
      util::guarded("HTTP request finished", [&] { s->listener->transfer_finished(*t); });
    }
    if (!s->open()) return;
  }

  // After the endings: a listener that answers one reply with the next request (a record, then
  // the file it names) has added it to the batch by now, so the first reply's end does not read
  // as the batch's.
  float progress = s->progress();
  if (progress != s->last_progress && !s->batch.empty()) {
    s->last_progress = progress;
    util::guarded("HTTP progress", [&] { s->listener->queue_progress(progress); });
    if (!s->open()) return;
  }

  if (!s->pending.empty() || !s->active.empty() || !s->ended.empty()) {
    s->idle_turns = busy || !s->ended.empty() ? 0 : s->idle_turns + 1;
    s->schedule(s, s->virtual_clock && s->idle_turns >= kIdleTurnsBeforeTimer);
  } else {
    s->batch.clear();
    s->last_progress = -1.0f;
  }
}

TransferQueue::TransferQueue(TransferListener& listener)
    : TransferQueue(listener, platform::main_run_loop()) {}

TransferQueue::TransferQueue(TransferListener& listener, platform::RunLoop& loop)
    : state_(std::make_shared<State>(listener, loop)) {}

TransferQueue::~TransferQueue() {
  State& s = *state_;
  s.listener = nullptr;
  if (s.idle_timer != 0) s.loop.cancel_timer(s.idle_timer);
  for (const auto& t : s.active) curl_multi_remove_handle(s.multi, static_cast<CURL*>(t->easy()));
  s.active.clear();
  s.pending.clear();
  s.ended.clear();
  s.batch.clear();
}

void TransferQueue::set_max_concurrent(int count) {
  state_->max_concurrent = std::max(1, count);
}

void TransferQueue::add(std::shared_ptr<Transfer> transfer) {
  if (!transfer || transfer->queued_) return;
  transfer->queued_ = true;
  state_->pending.push_back(transfer);
  state_->batch.push_back(std::move(transfer));
  state_->schedule(state_);
}

void TransferQueue::cancel(Transfer& transfer) {
  State& s = *state_;
  if (transfer.finished()) return;
  std::shared_ptr<Transfer> held;
  for (const auto& t : s.active) {
    if (t.get() == &transfer) held = t;
  }
  if (held) {
    s.remove_active(transfer);
  } else {
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [&transfer](const auto& t) { return t.get() == &transfer; });
    if (it == s.pending.end()) return;
    held = *it;
    s.pending.erase(it);
  }
  held->abort(TransferError::cancelled, "The request was cancelled");
  held->finished_ = true;
  s.ended.push_back(held);
  s.schedule(state_);
}

void TransferQueue::cancel_all() {
  State& s = *state_;
  std::vector<std::shared_ptr<Transfer>> all(s.active.begin(), s.active.end());
  all.insert(all.end(), s.pending.begin(), s.pending.end());
  for (const auto& t : all) cancel(*t);
}

std::size_t TransferQueue::count() const {
  const State& s = *state_;
  return s.pending.size() + s.active.size() + s.ended.size();
}

}  // namespace network
