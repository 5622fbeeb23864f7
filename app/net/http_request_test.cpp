// test-labels: threads
#include "app/net/http_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/net/request_queue.h"
#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "app/net/testing/vanishing_server.h"
#include "sdk/core/testing/temp_directory.h"

namespace network {
namespace {

using testing::LoopbackServer;
using testing::run_main_loop_for;
using testing::run_main_loop_until;

// Counts how often the object it guards was destroyed: the guard is captured by a callback, so
// it dies with the callback container.
struct DestructionCounter {
  // Shared, so the deleter's copy keeps the count alive and readable even after the counter itself
  // is gone.
  std::shared_ptr<int> count = std::make_shared<int>(0);
  std::shared_ptr<void> guard() const {
    auto c = count;
    // The deleter raises the count when the last copy of the guard dies, which happens when
    // whatever captured it is destroyed.
    return std::shared_ptr<void>(new int(0), [c](void* p) {
      delete static_cast<int*>(p);
      ++*c;
    });
  }
};

class HttpRequestTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The queue goes first; the short loop run then lets any posted container releases happen
    // before the server closes.
    queue.reset();
    run_main_loop_for(0.05);
  }

  // A GET with a finished callback that records the handle it was given.
  HTTPRequest get(const std::string& path) {
    HTTPRequest r;
    r.set_url(server.url(path));
    // Each finished request is kept by its handle, which also keeps its instance alive for later
    // checks.
    r.set_finished_callback([this](HTTPRequest done) { finished.push_back(done); });
    return r;
  }

  LoopbackServer server;
  std::unique_ptr<RequestQueue> queue = std::make_unique<RequestQueue>();
  std::vector<HTTPRequest> finished;
  std::vector<HTTPRequest> failed;

  void watch_failures() {
    // Transport failures arrive here through the queue, not through a request's finished callback.
    queue->set_failed_callback([this](HTTPRequest r) { failed.push_back(r); });
  }
};

TEST_F(HttpRequestTest, RepliesOfAnyStatusReachTheFinishedCallbackWithStatusAndBody) {
  struct Case {
    int status;
    std::string body;
  };
  // 404 and 500 are replies, not failures; the 500 and 204 cases have empty bodies.
  const std::vector<Case> cases = {{200, "hello"}, {404, "missing"}, {500, ""}, {204, ""}};
  watch_failures();
  std::vector<HTTPRequest> requests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LoopbackServer::Reply reply;
    reply.status = cases[i].status;
    reply.body = cases[i].body;
    std::string path = "/status" + std::to_string(i);
    server.script(path, reply);
    requests.push_back(get(path));
    queue->add(requests.back());
  }
  // Waits for all four finished callbacks; their order is not assumed.
  ASSERT_TRUE(run_main_loop_until([&] { return finished.size() == cases.size(); }));
  EXPECT_TRUE(failed.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    HTTPRequest copy = requests[i];  // copies share one request
    EXPECT_EQ(copy.response_status_code(), cases[i].status);
    EXPECT_EQ(copy.response_string(), cases[i].body);
    EXPECT_EQ(requests[i].response_string(), cases[i].body);
    // rfind at position 0 is a prefix test: the status line must start with the protocol and the
    // case's code.
    EXPECT_EQ(
        copy.response_status_message().rfind("HTTP/1.1 " + std::to_string(cases[i].status), 0), 0u)
        << copy.response_status_message();
    EXPECT_FALSE(copy.has_error());
    EXPECT_EQ(copy.error_description(), "");
  }
}

TEST_F(HttpRequestTest, BinaryBodyKeepsEveryByteThroughDataBuffer) {
  // Embedded zero bytes check that nothing stops at a terminator; 6 plus 1000 bytes in all.
  std::string bytes("a\0b\0\0c", 6);
  bytes += std::string(1000, '\0');
  LoopbackServer::Reply reply;
  reply.body = bytes;
  server.script("/bin", reply);
  HTTPRequest r = get("/bin");
  queue->add(r);
  ASSERT_TRUE(run_main_loop_until([&] { return !finished.empty(); }));
  DataBuffer data = r.response_data();
  EXPECT_EQ(data.length, bytes.size());
  EXPECT_EQ(to_string(data), bytes);
  // A default DataBuffer has null data and converts to an empty string.
  EXPECT_EQ(to_string(DataBuffer{}), "");
}

TEST_F(HttpRequestTest, RedirectsAreFollowedAndTheLastStatusCounts) {
  LoopbackServer::Reply reply;
  reply.body = "landed";
  server.script("/target", reply);
  // Two hops with different redirect codes; the status that counts is the target's 200.
  server.script_redirect("/hop2", "/target", 307);
  server.script_redirect("/hop1", "/hop2", 301);
  server.script_redirect("/elsewhere", "file:///etc/passwd");
  watch_failures();
  HTTPRequest r = get("/hop1");
  HTTPRequest refused = get("/elsewhere");
  queue->add(r);
  queue->add(refused);
  // One request ends in each callback, so the wait counts both.
  ASSERT_TRUE(run_main_loop_until([&] { return finished.size() + failed.size() == 2; }));
  EXPECT_EQ(r.response_status_code(), 200);
  EXPECT_EQ(r.response_string(), "landed");
  // url() is where the request ended and original_url() where it began.
  EXPECT_EQ(r.url(), server.url("/target"));
  EXPECT_EQ(r.original_url(), server.url("/hop1"));
  // A redirect to another scheme is refused rather than followed.
  ASSERT_EQ(failed.size(), 1u);
  // Instances are compared because handles are separate copies of the same request.
  EXPECT_EQ(failed[0].instance(), refused.instance());
  EXPECT_TRUE(refused.has_error());
}

// Transport failures reach the queue, never the finished callback, and say what a person can act
// on: a server that went away, before or during its reply, or that is not there, must not read
// like a slow line (whose time-out SlowRepliesFailOnlyBelowTheRateFloor checks).
TEST_F(HttpRequestTest, TransportFailuresReachTheQueueNotTheFinishedCallback) {
  LoopbackServer::Reply truncated;
  truncated.body = std::string(5000, 'x');
  truncated.mode = LoopbackServer::Mode::truncated;
  truncated.truncate_at = 100;
  server.script("/truncated", truncated);
  LoopbackServer::Reply dropped;
  dropped.mode = LoopbackServer::Mode::dropped;
  server.script("/dropped", dropped);
  // Servers that end the connection, by close or by reset, before any reply.
  testing::VanishingServer closing(testing::VanishingServer::Ending::closed);
  testing::VanishingServer resetting(testing::VanishingServer::Ending::reset);
  const std::string lost = "The connection to the server was lost";
  struct Case {
    const char* name;
    std::string url;
    std::string expected;  // empty: libcurl's own detail
  };
  // Four ways of losing the server share one message; a refused connection has its own.
  const Case cases[] = {
      {"closed mid-body", server.url("/truncated"), lost},
      {"closed after the headers", server.url("/dropped"), lost},
      {"closed before any reply", closing.url("/"), lost},
      {"reset before any reply", resetting.url("/"), lost},
      {"nobody listening",
       "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/",
       "Could not connect to the server"},
      {"not a URL", "not a url at all", ""},
  };
  // Set before any request is added, so no failure can arrive unrecorded.
  watch_failures();
  std::vector<HTTPRequest> requests;
  for (const Case& c : cases) {
    HTTPRequest r;
    r.set_url(c.url);
    r.set_finished_callback([this](HTTPRequest done) { finished.push_back(done); });
    requests.push_back(r);
    queue->add(r);
  }

  // Only failures are awaited; the short extra run gives a misrouted finished callback time to
  // show up.
  ASSERT_TRUE(run_main_loop_until([&] { return failed.size() == requests.size(); }));
  run_main_loop_for(0.05);
  EXPECT_TRUE(finished.empty());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(requests[i].has_error()) << c.name;
    if (c.expected.empty()) {
      // The malformed URL's message comes from libcurl, so only its presence is checked.
      EXPECT_FALSE(requests[i].error_description().empty()) << c.name;
    } else {
      EXPECT_EQ(requests[i].error_description(), c.expected) << c.name;
    }
  }
}

TEST_F(HttpRequestTest, DroppingEveryHandleOfARunningRequestStillRunsItsCallback) {
  LoopbackServer::Reply reply;
  reply.body = "late";
  reply.delay_seconds = 0.1;
  server.script("/slow", reply);
  std::weak_ptr<HTTPRequestInstance> weak;
  int calls = 0;
  std::string body;
  {
    // The only handle dies at the end of this block; the started request's container keeps the
    // instance alive.
    HTTPRequest r;
    r.set_url(server.url("/slow"));
    r.set_finished_callback([&](HTTPRequest done) {
      ++calls;
      body = done.response_string();
    });
    weak = r.instance();
    queue->add(r);
  }
  // The callback still runs and reads the body through the handle it is given.
  ASSERT_TRUE(run_main_loop_until([&] { return calls == 1; }));
  EXPECT_EQ(body, "late");
  // The container goes on a later turn; the queue's own handle is the last one then.
  ASSERT_TRUE(run_main_loop_until([&] { return weak.lock()->callbacks() == nullptr; }));
  // Only the queue's reference remains: every handle and the container are gone.
  EXPECT_EQ(weak.use_count(), 1);
  queue.reset();
  // Destroying the queue drops that last reference.
  EXPECT_TRUE(weak.expired());
}

TEST_F(HttpRequestTest, ContainerOfARequestThatFailsBeforeStartingIsDestroyedOnce) {
  LoopbackServer::Reply reply;
  reply.delay_seconds = 0.2;
  server.script("/slow", reply);
  // Destroying the queue at once, or after the cancellation is reported: two orders in which
  // the deferred release and the instance's destruction meet.
  for (bool report_first : {false, true}) {
    DestructionCounter counter;
    queue = std::make_unique<RequestQueue>();
    // One request at a time, so the second waits unstarted in the queue.
    queue->set_max_concurrent(1);
    watch_failures();
    failed.clear();
    HTTPRequest running = get("/slow");
    HTTPRequest waiting;
    waiting.set_url(server.url("/slow"));
    // The guard dies with the container; FAIL marks any call of this callback, which a cancelled
    // request must never get.
    waiting.set_finished_callback([g = counter.guard()](HTTPRequest) { FAIL(); });
    queue->add(running);
    queue->add(waiting);
    ASSERT_TRUE(run_main_loop_until([&] { return running.instance()->started(); }));
    EXPECT_FALSE(waiting.instance()->started());
    // Cancels both the running request and the waiting one, whose container never held its
    // instance because it never started.
    queue->cancel_all();
    EXPECT_TRUE(failed.empty()) << "cancel_all reports on a later turn";
    if (report_first) {
      ASSERT_TRUE(run_main_loop_until([&] { return failed.size() == 2; }));
    }
    std::weak_ptr<HTTPRequestInstance> weak = waiting.instance();
    // Dropping the test's handle leaves any reference the queue still has as the waiting
    // instance's last owner.
    waiting = HTTPRequest();
    failed.clear();
    queue.reset();
    run_main_loop_for(0.05);
    EXPECT_TRUE(weak.expired());
    // Exactly one destruction in each order: the container was neither kept alive nor freed twice.
    EXPECT_EQ(*counter.count, 1) << report_first;
  }
}

TEST_F(HttpRequestTest, CancelAllReportsEachRequestAsCancelledOnALaterTurn) {
  LoopbackServer::Reply reply;
  reply.delay_seconds = 5;
  server.script("/slow", reply);
  watch_failures();
  std::vector<HTTPRequest> requests;
  // Six requests, of which at least four are seen at the server before cancelling.
  for (int i = 0; i < 6; ++i) {
    requests.push_back(get("/slow"));
    queue->add(requests.back());
  }
  // Four at the server shows that requests are in flight, not merely queued.
  ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() >= 4; }));
  queue->cancel_all();
  EXPECT_TRUE(failed.empty());
  // A two-second limit, so the five-second reply cannot be what ends them.
  ASSERT_TRUE(run_main_loop_until([&] { return failed.size() == requests.size(); }, 2.0));
  // Every cancelled request carries the same message, whether it was running or still waiting.
  for (const auto& r : failed) EXPECT_EQ(r.error_description(), "The request was cancelled");
  EXPECT_TRUE(finished.empty());
}

TEST_F(HttpRequestTest, DestroyedQueueSilencesItsRequestsWithOrWithoutCancelAll) {
  LoopbackServer::Reply reply;
  reply.delay_seconds = 0.2;
  reply.body = "too late";
  server.script("/slow", reply);
  for (bool cancel_first : {false, true}) {
    queue = std::make_unique<RequestQueue>();
    int calls = 0;
    // One counter for both callbacks, so any call at all fails the check.
    queue->set_failed_callback([&](HTTPRequest) { ++calls; });
    std::weak_ptr<HTTPRequestInstance> weak;
    {
      HTTPRequest r;
      r.set_url(server.url("/slow"));
      r.set_finished_callback([&](HTTPRequest) { ++calls; });
      weak = r.instance();
      queue->add(r);
    }
    std::size_t before = server.request_count();
    // Compared with the count taken before, since the server persists across both iterations.
    ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() > before; }));
    if (cancel_first) queue->cancel_all();
    // Destroying the queue abandons its requests at once, so the instance is gone immediately,
    // cancelled or not.
    queue.reset();
    // Nothing waits for a loop turn that a quitting program may never run.
    EXPECT_TRUE(weak.expired()) << cancel_first;
    // Runs past the 0.2-second reply to show nothing fires late.
    run_main_loop_for(0.4);
    EXPECT_EQ(calls, 0) << cancel_first;
    EXPECT_TRUE(weak.expired()) << cancel_first;
  }
}

TEST_F(HttpRequestTest, CallbacksMayAddRequestsAndDestroyTheQueue) {
  LoopbackServer::Reply reply;
  reply.body = "ok";
  server.script("/ok", reply);
  LoopbackServer::Reply slow;
  slow.delay_seconds = 0.3;
  server.script("/slow", slow);

  // A finished callback that adds the next request, three deep.
  int chained = 0;
  // next refers to itself by reference, so each new request gets the same chaining callback; three
  // requests run in all.
  std::function<void(HTTPRequest)> next = [&](HTTPRequest) {
    if (++chained < 3) {
      HTTPRequest r;
      r.set_url(server.url("/ok"));
      r.set_finished_callback(next);
      // Adds to the queue from inside a finished callback of that queue.
      queue->add(r);
    }
  };
  HTTPRequest first;
  first.set_url(server.url("/ok"));
  first.set_finished_callback(next);
  queue->add(first);
  ASSERT_TRUE(run_main_loop_until([&] { return chained == 3; }));

  // A finished callback that destroys its own queue while another request runs.
  int slow_calls = 0;
  HTTPRequest in_flight;
  in_flight.set_url(server.url("/slow"));
  in_flight.set_finished_callback([&](HTTPRequest) { ++slow_calls; });
  // Counts either outcome of the slow request; both must stay silent once the queue is gone.
  queue->set_failed_callback([&](HTTPRequest) { ++slow_calls; });
  queue->add(in_flight);
  HTTPRequest destroyer;
  destroyer.set_url(server.url("/ok"));
  bool destroyed = false;
  destroyer.set_finished_callback([&](HTTPRequest) {
    // Destroys the queue while the slow request is in flight and this callback is still running.
    queue.reset();
    destroyed = true;
  });
  queue->add(destroyer);
  ASSERT_TRUE(run_main_loop_until([&] { return destroyed; }));
  // Long enough for the 0.3-second slow reply to have arrived if anything still listened for it.
  run_main_loop_for(0.5);
  EXPECT_EQ(slow_calls, 0);

  // A failure callback that destroys the queue.
  queue = std::make_unique<RequestQueue>();
  HTTPRequest refused;
  refused.set_url("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/");
  // The queue is destroyed from inside its own failure callback.
  queue->set_failed_callback([&](HTTPRequest) { queue.reset(); });
  queue->add(refused);
  // The queue pointer itself is the signal, since only the callback resets it.
  ASSERT_TRUE(run_main_loop_until([&] { return queue == nullptr; }));
}

// A stalled reply and one that trickles far below the rate floor both fail once the time-out
// has passed; a reply that takes two time-outs in all but keeps far above the floor finishes.
// libcurl measures the rate only when the clock's second changes, and a one-second time-out
// could end before the first measure after the first bytes, failing a fast reply whose bytes
// came a moment late (a slow process, a busy machine): two seconds give it a measure first.
TEST_F(HttpRequestTest, SlowRepliesFailOnlyBelowTheRateFloor) {
  struct Case {
    const char* path;
    LoopbackServer::Mode mode;
    std::size_t length;
    std::size_t piece;
    double piece_seconds;
    bool finishes;
  };
  // /trickle sends one byte every 0.1 second, 10 bytes per second; /slow sends 1024 bytes every
  // 1/16 second, 16384 bytes per second, so the floor here is 1024 bytes per second and its 65536
  // bytes take 4 seconds.
  const Case cases[] = {
      {"/stall", LoopbackServer::Mode::stalled, 1000, 1, 0, false},
      {"/trickle", LoopbackServer::Mode::trickled, 100000, 1, 0.1, false},
      // 16 times the floor, for 4 seconds.
      {"/slow", LoopbackServer::Mode::trickled, 64 * 1024, 1024, 1.0 / 16, true},
  };
  watch_failures();
  // Requests made between these two calls get 2 seconds; those made afterwards get 10 again.
  HTTPRequest::set_default_timeout_seconds(2);
  std::vector<HTTPRequest> requests;
  for (const Case& c : cases) {
    LoopbackServer::Reply reply;
    reply.mode = c.mode;
    reply.generated_length = c.length;
    reply.chunk_size = c.piece;
    reply.piece_seconds = c.piece_seconds;
    server.script(c.path, reply);
    requests.push_back(get(c.path));
    queue->add(requests.back());
  }
  HTTPRequest::set_default_timeout_seconds(10);
  // Twenty seconds leave room for the 4-second slow reply.
  ASSERT_TRUE(run_main_loop_until([&] { return finished.size() + failed.size() == 3; }, 20.0));
  // Ends the server-side stall now that every outcome is in.
  server.release_stalls();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Case& c = cases[i];
    if (c.finishes) {
      EXPECT_FALSE(requests[i].has_error()) << c.path;
      // The finishing reply arrives whole: 65536 bytes.
      EXPECT_EQ(requests[i].response_data().length, c.length) << c.path;
    } else {
      EXPECT_EQ(requests[i].error_description(), "The request timed out") << c.path;
    }
  }
  // Only /slow finishes.
  EXPECT_EQ(finished.size(), 1u);
}

TEST_F(HttpRequestTest, FormDataRequestSendsValuesAndFileWithoutWaitingForContinue) {
  util::testing::TempDirectory dir;
  // The zero byte at index 3 checks that the file is sent as bytes and not as text.
  std::string file_bytes("map\0data", 8);
  file_bytes += std::string(200000, 'm');  // large enough for a client to want "100 Continue"
  util::testing::write_text_file(dir.file("current_map.map"), file_bytes);
  LoopbackServer::Reply reply;
  reply.body = "stored";
  server.script("/upload", reply);

  FormDataRequest r;
  r.set_url(server.url("/upload"));
  r.set_finished_callback([this](HTTPRequest done) { finished.push_back(done); });
  for (int i = 0; i < 5; ++i)
    r.add_post_value("field" + std::to_string(i), "value " + std::to_string(i));
  r.add_file("map", dir.file("current_map.map"));
  queue->add(r);
  ASSERT_TRUE(run_main_loop_until([&] { return !finished.empty(); }));
  EXPECT_EQ(r.response_string(), "stored");

  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // No Expect header: the upload goes out without waiting for a 100 Continue reply.
  EXPECT_FALSE(log[0].has_header("Expect"));
  // Five value parts plus one file part.
  ASSERT_EQ(log[0].form.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    bool seen = false;
    for (const auto& part : log[0].form) {
      if (part.name == "field" + std::to_string(i)) {
        seen = true;
        EXPECT_EQ(part.content, "value " + std::to_string(i));
        // Value parts carry no filename; only the file part does.
        EXPECT_EQ(part.filename, "");
      }
    }
    EXPECT_TRUE(seen) << i;
  }
  bool file_seen = false;
  for (const auto& part : log[0].form) {
    if (part.name == "map") {
      file_seen = true;
      // The part's filename is the file's last path component.
      EXPECT_EQ(part.filename, "current_map.map");
      EXPECT_EQ(part.content, file_bytes);
    }
  }
  EXPECT_TRUE(file_seen);
}

TEST_F(HttpRequestTest, FormWithAMissingFileFailsAsATransportFailure) {
  server.script("/upload", LoopbackServer::Reply{});
  watch_failures();
  FormDataRequest r;
  r.set_url(server.url("/upload"));
  // The path does not exist, so reading it at send time fails the request.
  r.add_file("map", "/nonexistent/current_map.map");
  queue->add(r);
  // Awaited through the failed callback, since no finished callback is set.
  ASSERT_TRUE(run_main_loop_until([&] { return !failed.empty(); }));
  EXPECT_TRUE(r.has_error());
}

TEST_F(HttpRequestTest, EmptyPostIsSentWithZeroLength) {
  LoopbackServer::Reply reply;
  reply.body = "posted";
  server.script("/log", reply);
  HTTPRequest r = get("/log");
  // The method is changed after get() set the URL and callback; no body is ever set.
  r.set_request_method("POST");
  queue->add(r);
  ASSERT_TRUE(run_main_loop_until([&] { return !finished.empty(); }));
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].header("Content-Length"), "0");
  EXPECT_EQ(r.response_string(), "posted");
}

TEST_F(HttpRequestTest, QueueProgressCountsKnownSizesAndIgnoresChunkedReplies) {
  LoopbackServer::Reply sized;
  // 4 MiB with a known length, so the queue can count it toward 1.
  sized.generated_length = 4 << 20;
  server.script("/sized", sized);
  LoopbackServer::Reply chunked;
  chunked.mode = LoopbackServer::Mode::chunked;
  chunked.body = std::string(300000, 'c');
  chunked.chunk_size = 4096;
  server.script("/chunked", chunked);

  for (const char* path : {"/sized", "/chunked"}) {
    queue = std::make_unique<RequestQueue>();
    std::vector<float> values;
    // The callback is also given the queue, which is checked against the current one.
    queue->set_progress_callback([&](RequestQueue* q, float v) {
      EXPECT_EQ(q, queue.get());
      values.push_back(v);
    });
    finished.clear();
    queue->add(get(path));
    ASSERT_TRUE(run_main_loop_until([&] { return !finished.empty(); }));
    ASSERT_FALSE(values.empty()) << path;
    // Values never go down.
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);
    if (std::string(path) == "/sized") {
      EXPECT_FLOAT_EQ(values.back(), 1.0f);
    } else {
      // A chunked reply has no size to count, so progress stays at 0.
      for (float v : values) EXPECT_EQ(v, 0.0f);
    }
  }
}

// A batch's first reply is small (a record) and the second large and slow to answer (the file the
// record names), added beside it or by the first one's finished callback: until the second has
// answered, its size is unknown and the bar must not read full.
TEST_F(HttpRequestTest, QueueProgressStaysShortOfDoneUntilEveryRequestHasAnswered) {
  LoopbackServer::Reply small;
  small.body = "{\"result\":{}}";
  server.script("/small", small);
  LoopbackServer::Reply held;
  held.generated_length = 1 << 20;
  // held keeps the server from answering until release_stalls.
  held.held = true;
  server.script("/held", held);

  for (const bool chained : {false, true}) {
    SCOPED_TRACE(chained ? "added by the first reply" : "added together");
    queue = std::make_unique<RequestQueue>();
    finished.clear();
    std::vector<float> values;
    queue->set_progress_callback([&](RequestQueue*, float v) { values.push_back(v); });
    HTTPRequest first = get("/small");
    HTTPRequest second = get("/held");
    if (chained) {
      // Captures second by value, a handle on the same request, and adds it from inside the first
      // request's callback.
      first.set_finished_callback([this, second](HTTPRequest done) {
        finished.push_back(done);
        queue->add(second);
      });
    }
    const std::size_t before = server.request_count();
    queue->add(first);
    if (!chained) queue->add(second);
    // Both requests are at the server and the first one's reply is in.
    ASSERT_TRUE(run_main_loop_until(
        [&] { return !finished.empty() && server.request_count() == before + 2; }));
    ASSERT_FALSE(values.empty());
    // Every value so far stays below 1 while the held size is unknown.
    for (float v : values) EXPECT_LT(v, 1.0f);
    EXPECT_GT(values.back(), 0.0f) << "the first reply counts for something";

    server.release_stalls();
    ASSERT_TRUE(run_main_loop_until([&] { return finished.size() == 2; }));
    // The full 1 MiB arrives after the release.
    EXPECT_EQ(second.response_data().length, held.generated_length);
    // Progress reaches exactly 1 only after every request has answered.
    EXPECT_FLOAT_EQ(values.back(), 1.0f);
  }
}

}  // namespace
}  // namespace network
