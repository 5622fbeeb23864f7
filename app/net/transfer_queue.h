// Runs transfers on one libcurl multi handle, driven by turns on the main run loop. libcurl
// works only inside a turn; the listener hears of starts, headers, body bytes, endings and then
// the progress after libcurl has returned and the ended transfer is out of the multi handle, so a
// listener call may add, cancel or drop transfers, or destroy the queue itself. Main thread only.
#pragma once

#include <memory>

#include "platform/run_loop.h"

namespace network {

class Transfer;

class TransferListener {
 public:
  virtual void transfer_started(Transfer&) {}
  virtual void transfer_headers(Transfer&) {}
  virtual void transfer_data(Transfer&) {}
  virtual void transfer_sent(Transfer&) {}
  virtual void transfer_finished(Transfer&) {}  // a reply arrived, of any HTTP status
  virtual void transfer_failed(Transfer&) {}    // transport failure, time-out or cancellation
  // Bytes moved over bytes expected by the transfers added since the queue was last idle, 0 to
  // 1; short of 1 until each of them of unknown size (not answered yet, or chunked) has finished.
  virtual void queue_progress(float) {}

 protected:
  ~TransferListener() = default;
};

class TransferQueue {
 public:
  static constexpr int kDefaultMaxConcurrent = 4;

  // The listener must outlive the queue. The run loop is the main one unless a test gives another.
  explicit TransferQueue(TransferListener& listener);
  TransferQueue(TransferListener& listener, platform::RunLoop& loop);
  // Stops every transfer at once and tells the listener nothing more, not even of endings
  // that were already waiting to be told.
  ~TransferQueue();
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  void set_max_concurrent(int count);
  // Starts the transfer on a later turn, once fewer than the maximum are running. A transfer
  // whose set-up libcurl refuses fails like any other. A transfer added before (to any queue)
  // is ignored: it runs once.
  void add(std::shared_ptr<Transfer> transfer);
  // Stops the transfer (or all of them) now; each reports its failure on a later turn.
  void cancel(Transfer& transfer);
  void cancel_all();
  // Transfers added and not yet reported as ended.
  std::size_t count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace network
