// test-labels: threads
#include "app/net/transfer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "app/net/transfer.h"
#include "platform/testing/virtual_run_loop.h"

namespace network {
namespace {

using testing::LoopbackServer;
using testing::run_main_loop_for;
using testing::run_main_loop_until;

// Counts the transfers started but not yet ended, the highest that count ever reached, the endings
// of either kind, and the header reports.
struct Listener : TransferListener {
  int running = 0;
  int most_running = 0;
  int ended = 0;
  int header_reports = 0;
  // Updates the running count before taking the peak, so most_running is the largest number open
  // at once; with a limit of 2 and six transfers the peak should be 2.
  void transfer_started(Transfer&) override { most_running = std::max(most_running, ++running); }
  void transfer_headers(Transfer&) override { ++header_reports; }
  void transfer_finished(Transfer&) override { end(); }
  void transfer_failed(Transfer&) override { end(); }
  // Finishing and failing both come here, so ended reaches the number added whatever the outcome.
  void end() {
    --running;
    ++ended;
  }
};

class TransferQueueTest : public ::testing::Test {
 protected:
  // Gives the main loop 0.02 seconds more after each test, so turns still queued on it run before
  // the next test begins.
  void TearDown() override { run_main_loop_for(0.02); }
  LoopbackServer server;
  Listener listener;
};

// The POST asks for a 100 Continue before its body, and /hop answers 302 towards /final, so each
// transfer sees an interim header block before the last one.
TEST_F(TransferQueueTest, OnlyTheLastResponseCountsAfterContinueAndRedirectHops) {
  LoopbackServer::Reply reply;
  reply.body = "final";
  reply.headers.emplace_back("X-Final", "yes");
  server.script("/final", reply);
  server.script_redirect("/hop", "/final", 302);

  auto continued = std::make_shared<Transfer>();
  continued->set_url(server.url("/final"));
  continued->set_method("POST");
  continued->set_body(std::string(5000, 'b'));
  continued->add_header("Expect", "100-continue");
  auto redirected = std::make_shared<Transfer>();
  redirected->set_url(server.url("/hop"));

  TransferQueue queue(listener);
  queue.add(continued);
  queue.add(redirected);
  ASSERT_TRUE(run_main_loop_until([&] { return listener.ended == 2; }));

  auto log = server.log();
  // The three requests are the POST to /final, the GET of /hop and the GET that follows the
  // redirect.
  ASSERT_EQ(log.size(), 3u);
  auto post =
      std::find_if(log.begin(), log.end(), [](const auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, log.end());
  EXPECT_EQ(post->header("Expect"), "100-continue");
  // The whole 5000-byte body still arrives after the interim reply.
  EXPECT_EQ(post->body.size(), 5000u);
  for (const auto& t : {continued, redirected}) {
    EXPECT_FALSE(t->has_error()) << t->error_text();
    EXPECT_EQ(t->status_code(), 200);
    EXPECT_EQ(t->status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(t->body(), "final");
    EXPECT_EQ(t->content_length(), 5);
    // Exactly one block is kept: neither the 100 nor the 302 headers survive, which is why no
    // Location header may appear below.
    EXPECT_EQ(t->header_blocks(), 1u);
    bool final_header = false;
    for (const auto& h : t->headers()) {
      EXPECT_NE(h.first, "Location");
      if (h.first == "X-Final") final_header = true;
    }
    EXPECT_TRUE(final_header);
  }
  // Two transfers give two reports, so the listener hears headers once per transfer and not once
  // per block.
  EXPECT_EQ(listener.header_reports, 2);
}

TEST_F(TransferQueueTest, RunsAtMostTheGivenNumberAtOnce) {
  LoopbackServer::Reply reply;
  // The delay keeps each transfer open long enough for the others to queue behind the limit.
  reply.delay_seconds = 0.05;
  server.script("/slow", reply);
  TransferQueue queue(listener);
  queue.set_max_concurrent(2);
  std::vector<std::shared_ptr<Transfer>> transfers;
  for (int i = 0; i < 6; ++i) {
    transfers.push_back(std::make_shared<Transfer>());
    transfers.back()->set_url(server.url("/slow"));
    queue.add(transfers.back());
  }
  // Transfers still waiting for a free slot already count.
  EXPECT_EQ(queue.count(), 6u);
  ASSERT_TRUE(run_main_loop_until([&] { return listener.ended == 6; }));
  EXPECT_EQ(listener.most_running, 2);
  EXPECT_EQ(queue.count(), 0u);
}

TEST_F(TransferQueueTest, VirtualTimeMovesWhileTheServerIsSlow) {
  LoopbackServer::Reply reply;
  reply.delay_seconds = 0.3;
  reply.body = "slow";
  server.script("/slow", reply);
  platform::VirtualRunLoop loop;
  // The queue gets the virtual loop directly, and the main loop is pointed at it too, so main-loop
  // work elsewhere runs on the same clock.
  platform::set_main_run_loop(&loop);
  {
    TransferQueue queue(listener, loop);
    auto t = std::make_shared<Transfer>();
    t->set_url(server.url("/slow"));
    queue.add(t);
    bool ticked_before_reply = false;
    // The timer fires at 0.1 seconds, before the 0.3-second reply, so the flag is set only if
    // virtual time advanced while the transfer was still open.
    loop.add_timer(0.1, false, [&] { ticked_before_reply = listener.ended == 0; });
    EXPECT_TRUE(loop.run_until([&] { return listener.ended == 1; }, 60.0));
    EXPECT_TRUE(ticked_before_reply);
    EXPECT_EQ(t->body(), "slow");
    EXPECT_GT(loop.now_seconds(), 0.1);
  }
  // The queue is gone by now; work still pending on the virtual loop runs before the main loop is
  // unset.
  loop.run_pending();
  platform::set_main_run_loop(nullptr);
}

}  // namespace
}  // namespace network
