// test-labels: threads
#include "app/net/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"

namespace {

using network::testing::LoopbackServer;
using network::testing::run_main_loop_for;
using network::testing::run_main_loop_until;

// Records every notification; optionally releases the request when it ends, as the service
// client does.
struct Recorder : HttpClientObserver {
  std::vector<std::string> events;
  // Every data fraction, in order and not collapsed.
  std::vector<double> fractions;
  std::unique_ptr<HttpClientRequest> owned;  // released at the end when set
  bool ended = false;

  void on_request_started(HttpClientRequest*) override { events.push_back("started"); }
  void on_data_received(HttpClientRequest*, double fraction) override {
    // Consecutive data notifications collapse into one "data" entry, so the event list compares
    // the same however the body is chunked.
    if (events.empty() || events.back() != "data") events.push_back("data");
    fractions.push_back(fraction);
  }
  void on_progress(HttpClientRequest*, double) override {}
  void on_headers_received(HttpClientRequest*) override { events.push_back("headers"); }
  void on_request_finished(HttpClientRequest* r) override {
    // The status is read inside the notification, before end may release the request.
    events.push_back("finished " + std::to_string(r->http_status()));
    end(r);
  }
  void on_request_failed(HttpClientRequest* r) override {
    events.push_back("failed");
    end(r);
  }
  void end(HttpClientRequest* r) {
    ended = true;
    // Only a request this recorder owns is released; a request owned by the test body is left
    // alone.
    if (owned && owned.get() == r) owned.reset();
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Gives pending main-loop work a short turn before the fixture's server and recorder are
  // destroyed.
  void TearDown() override { run_main_loop_for(0.02); }
  LoopbackServer server;
  Recorder recorder;
};

TEST_F(HttpClientTest, LogPostSendsFiveFormFieldsAndReportsInOrder) {
  LoopbackServer::Reply reply;
  reply.body = "{\"ok\":true}";
  server.script("/log", reply);
  HttpClientRequest request(&recorder);
  request.tag = "log_placed_world";
  request.set_method("POST");
  for (int i = 0; i < 5; ++i)
    request.add_form_field("k" + std::to_string(i), "v" + std::to_string(i));
  // This replaces k0's value, so five fields go out and not six.
  request.add_form_field("k0", "replaced");
  // Before start there is no transfer yet, hence the empty reply.
  EXPECT_EQ(request.response_string(), "");
  request.start(server.url("/log"), "", "");
  EXPECT_EQ(request.url(), server.url("/log"));
  ASSERT_TRUE(run_main_loop_until([&] { return recorder.ended; }));

  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"started", "headers", "data", "finished 200"}));
  // The last data event sees the whole announced length, so its fraction is exactly 1.
  EXPECT_EQ(recorder.fractions.back(), 1.0);
  EXPECT_EQ(request.response_string(), "{\"ok\":true}");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  ASSERT_EQ(log[0].form.size(), 5u);
  for (const auto& part : log[0].form) {
    // Field order on the wire is not checked; each part is matched by name, with k0 expected to
    // hold the replaced value.
    std::string expected = part.name == "k0" ? "replaced" : "v" + part.name.substr(1);
    EXPECT_EQ(part.content, expected) << part.name;
  }
}

TEST_F(HttpClientTest, PostWithoutFieldsIsSentEmptyAndNotifies) {
  server.script("/log", LoopbackServer::Reply{});
  HttpClientRequest request(&recorder);
  request.set_method("POST");
  request.start(server.url("/log"));
  ASSERT_TRUE(run_main_loop_until([&] { return recorder.ended; }));
  EXPECT_EQ(recorder.events.back(), "finished 200");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // Even with no fields, the request carries an explicit zero-length body.
  EXPECT_EQ(log[0].header("Content-Length"), "0");
}

TEST_F(HttpClientTest, ReplyWithoutLengthGivesFractionZeroOnEveryChunk) {
  LoopbackServer::Reply reply;
  reply.mode = LoopbackServer::Mode::chunked;
  // Chunked encoding announces no length, so the fraction must be 0 for each of about 200 chunks
  // of 1000 bytes.
  reply.body = std::string(200000, 'z');
  reply.chunk_size = 1000;
  server.script("/chunked", reply);
  HttpClientRequest request(&recorder);
  request.start(server.url("/chunked"));
  ASSERT_TRUE(run_main_loop_until([&] { return recorder.ended; }));
  ASSERT_FALSE(recorder.fractions.empty());
  for (double f : recorder.fractions) EXPECT_EQ(f, 0.0);
  EXPECT_EQ(request.response_string().size(), 200000u);
}

TEST_F(HttpClientTest, DeleteAndFailuresAreReported) {
  server.script("/thing", LoopbackServer::Reply{});
  HttpClientRequest deleting(&recorder);
  deleting.set_method("DELETE");
  deleting.start(server.url("/thing"));
  ASSERT_TRUE(run_main_loop_until([&] { return recorder.ended; }));
  EXPECT_EQ(server.log().at(0).method, "DELETE");

  Recorder refused_recorder;
  HttpClientRequest refused(&refused_recorder);
  // Nobody listens on this port, so the connection fails: started, then failed, with no headers.
  refused.start("http://127.0.0.1:" + std::to_string(network::testing::unused_loopback_port()));
  ASSERT_TRUE(run_main_loop_until([&] { return refused_recorder.ended; }));
  EXPECT_EQ(refused_recorder.events, (std::vector<std::string>{"started", "failed"}));
}

TEST_F(HttpClientTest, ReleasedRequestTellsNothingMore) {
  LoopbackServer::Reply reply;
  reply.delay_seconds = 0.2;
  server.script("/slow", reply);
  auto request = std::make_unique<HttpClientRequest>(&recorder);
  request->start(server.url("/slow"));
  // Waits until the server holds the request, so the release happens mid-flight.
  ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() == 1; }));
  request.reset();
  run_main_loop_for(0.4);
  // The delayed reply arrives after the release and must produce no event.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"started"});
}

TEST_F(HttpClientTest, ObserverMayReleaseTheRequestInsideItsNotification) {
  server.script("/log", LoopbackServer::Reply{});
  server.script("/fail", [] {
    LoopbackServer::Reply r;
    r.mode = LoopbackServer::Mode::dropped;
    return r;
  }());
  for (const char* path : {"/log", "/fail"}) {
    Recorder releasing;
    // The recorder owns this request and resets it inside finished or failed; the dropped path
    // exercises the failure branch.
    releasing.owned = std::make_unique<HttpClientRequest>(&releasing);
    releasing.owned->set_method("POST");
    releasing.owned->add_form_field("a", "b");
    releasing.owned->start(server.url(path));
    ASSERT_TRUE(run_main_loop_until([&] { return releasing.ended; })) << path;
    // A null pointer shows the release happened inside the notification and that the handler
    // returned without touching the freed request.
    EXPECT_EQ(releasing.owned, nullptr);
    run_main_loop_for(0.02);
  }
}

}  // namespace
