// test-labels: threads
#include "app/core/api_client_task.h"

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

// Turns each observer report into one line of text, so a whole run can be compared with an
// expected list. Failure lines join title and message with '|' and add "|fatal" only for fatal
// ones.
struct Recorder : TaskObserver {
  std::vector<std::string> events;
  void on_task_finished(Task*) override { events.push_back("finished"); }
  void on_task_cancelled(Task*) override { events.push_back("cancelled"); }
  void on_task_failed(Task*, const std::string& title, const std::string& message,
                      bool fatal) override {
    events.push_back("failed " + title + "|" + message + (fatal ? "|fatal" : ""));
  }
  // A repeat of the last report adds nothing for the user, so it is not recorded.
  void on_task_progress(Task*, const std::string& text, double value) override {
    std::string event = "progress " + text + " " + std::to_string(value);
    if (events.empty() || events.back() != event) events.push_back(event);
  }
};

// A web-service task of one GET, judged like the service's reply handlers judge theirs.
class FetchTask : public APIClientTask {
 public:
  explicit FetchTask(std::string url) : url_(std::move(url)) {}

  // Reports the step text at the current progress before queuing the GET, which gives the
  // "progress Fetching... 0.000000" line every networked test expects first. Any reply other than
  // 200 counts as a server error.
  void start() override {
    status = "Fetching...";
    progress(status, progress_value);
    network::HTTPRequest request;
    request.set_url(url_);
    request.set_finished_callback([this](network::HTTPRequest reply) {
      if (reply.response_status_code() != 200) {
        fail_with_server_error();
      } else {
        succeed();
      }
    });
    queue().add(request);
  }

  // Follows the order the base class asks of subclasses: a new queue and empty progress, then
  // prepare_restart, then a fresh start.
  void restart() override {
    APIClientTask::restart();
    prepare_restart();
    start();
  }

  // Counted so the tests can show that the error helpers go through this override.
  void fail(const std::string& title, const std::string& message, bool fatal) override {
    own_fail_calls++;
    APIClientTask::fail(title, message, fatal);
  }

  int own_fail_calls = 0;
  std::string url_;
};

// Drives a plain Task through sequences of steps. After the first ending report of a run, fail,
// succeed, cancel and progress add nothing until restart opens a new run. For {"fail", "succeed",
// "cancel"}, only "failed A|a" is recorded.
TEST(TaskTest, EachRunEndsWithOneReport) {
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"fail", "fail"}, {"failed A|a"}},
      {{"fail", "progress"}, {"failed A|a"}},
      {{"fail", "succeed", "cancel"}, {"failed A|a"}},
      {{"succeed", "fail", "progress"}, {"finished"}},
      {{"cancel", "succeed", "fail"}, {"cancelled"}},
      {{"progress", "succeed"}, {"progress p 0.500000", "finished"}},
      {{"fail", "restart", "progress", "fail"},
       {"failed A|a", "progress p 0.500000", "failed A|a"}},
      {{"succeed", "restart", "cancel"}, {"finished", "cancelled"}},
  };
  // A Task that is not an APIClientTask, so is_api_client_task must stay false.
  struct PlainTask : Task {
    void start() override {}
  };
  for (const Case& c : cases) {
    Recorder recorder;
    PlainTask task;
    task.observer = &recorder;
    for (const std::string& step : c.steps) {
      if (step == "fail") task.fail("A", "a", false);
      if (step == "progress") task.progress("p", 0.5);
      if (step == "succeed") task.succeed();
      if (step == "cancel") task.cancel();
      if (step == "restart") task.restart();
    }
    // The steps, joined, label a failing case.
    std::string steps;
    for (const auto& s : c.steps) steps += s + " ";
    EXPECT_EQ(recorder.events, c.expected) << steps;
    EXPECT_FALSE(task.is_api_client_task());
  }
}

// Kinds 1 and 3 have their own texts. Kinds 2 and -7 both fall to the default advice about
// clearing the cache, and 0 selects the server error.
TEST(TaskTest, ErrorKindsReportThroughTheVirtualFail) {
  struct Case {
    int kind;  // 0 for the server error
    std::string expected;
  };
  const std::string clear_cache =
      "failed Error|Try clearing the Realmscope cache and restart your device if this keeps "
      "happening.";
  const std::vector<Case> cases = {
      {1, "failed Disk Error|Could not write to disk."},
      {3, "failed Error|Received corrupt data from server."},
      {2, clear_cache},
      {-7, clear_cache},
      {0, "failed Server Error|The operation failed."},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    FetchTask task("unused");
    task.observer = &recorder;
    if (c.kind == 0) {
      task.fail_with_server_error();
    } else {
      task.fail_with_client_error(c.kind);
    }
    // One call of the override per report proves that the helpers dispatch through the virtual
    // fail.
    EXPECT_EQ(task.own_fail_calls, 1) << c.kind;
    EXPECT_EQ(recorder.events, std::vector<std::string>{c.expected}) << c.kind;
    EXPECT_TRUE(task.is_api_client_task());
  }
}

TEST(TaskTest, QueueProgressShowsTheStepTextAndRequestFailuresAreNetworkErrors) {
  Recorder recorder;
  FetchTask task("unused");
  task.observer = &recorder;
  task.status = "Downloading creation...";
  task.on_queue_progress(&task.queue(), 0.25f);
  EXPECT_EQ(task.progress_value, 0.25);
  // A default request carries no error, so the message after '|' is empty.
  task.on_request_failed(network::HTTPRequest());  // a request without an error
  // Comes after the run has failed, so it adds no line.
  task.on_queue_progress(&task.queue(), 0.5f);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"progress Downloading creation... 0.250000",
                                                       "failed Network Error|"}));
}

class ApiClientTaskTest : public ::testing::Test {
 protected:
  // Gives callbacks still queued on the main loop a moment to run before the server and recorder
  // are destroyed.
  void TearDown() override { run_main_loop_for(0.02); }
  LoopbackServer server;
  Recorder recorder;
};

// The server answers the first GET with status 500 and the second with a 100000-byte body. Each
// turn of the loop makes a new task, which gets the next reply in the sequence.
TEST_F(ApiClientTaskTest, RunsAgainstTheServerAndReportsServerErrors) {
  LoopbackServer::Reply broken;
  broken.status = 500;
  LoopbackServer::Reply ok;
  ok.body = std::string(100000, 'w');
  server.script_sequence("/job", {broken, ok});
  for (const char* expected : {"failed Server Error|The operation failed.", "finished"}) {
    Recorder r;
    auto task = std::make_shared<FetchTask>(server.url("/job"));
    task->observer = &r;
    task->start();
    ASSERT_TRUE(run_main_loop_until([&] { return task->done; })) << expected;
    // Leaves time for the queue's late progress report, which must not appear after the ending.
    run_main_loop_for(0.02);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.front(), "progress Fetching... 0.000000");
    EXPECT_EQ(r.events.back(), expected);
  }
}

// The server drops the connection, so every request of the run fails in transport.
TEST_F(ApiClientTaskTest, TransportFailureIsOneNetworkErrorAndRestartRunsAgain) {
  LoopbackServer::Reply dropped;
  dropped.mode = LoopbackServer::Mode::dropped;
  server.script("/data", dropped);
  auto task = std::make_shared<FetchTask>(server.url("/data"));
  task->observer = &recorder;
  task->start();
  // A second request of the same run fails too: still one report.
  network::HTTPRequest second;
  second.set_url(server.url("/data"));
  task->queue().add(second);
  ASSERT_TRUE(run_main_loop_until([&] { return second.has_error(); }));
  run_main_loop_for(0.05);
  // Only the start's progress and one failure are recorded: the second request's failure comes
  // after the run has ended and adds nothing.
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].rfind("failed Network Error|", 0), 0u) << recorder.events[1];
  // The network error's message is the request's error description, which is not empty here.
  EXPECT_GT(recorder.events[1].size(), std::string("failed Network Error|").size());

  // From here the path answers with a default Reply, which the restarted run takes as a success.
  server.script("/data", LoopbackServer::Reply{});
  recorder.events.clear();
  // The restarted run reports 0 at start, then 1 from succeed's full bar, then finished.
  task->restart();
  ASSERT_TRUE(run_main_loop_until([&] { return task->done; }));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"progress Fetching... 0.000000",
                                      "progress Fetching... 1.000000", "finished"}));
}

TEST_F(ApiClientTaskTest, ReportsOfAnEarlierRunNeverReachTheNewOne) {
  // Held until both runs' requests are in, so the first run cannot end on its own first,
  // however slow this process is to look.
  LoopbackServer::Reply held;
  held.held = true;
  server.script("/slow", held);
  auto task = std::make_shared<FetchTask>(server.url("/slow"));
  task->observer = &recorder;
  task->start();
  // The first run's request must reach the server before the run is failed.
  ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() == 1; }));
  // Failing cancels the first run's request; its cancellation would arrive on a later turn,
  // after the new run started.
  task->fail_with_client_error(APIClientTask::kCorruptReply);
  task->restart();
  ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() == 2; }));
  // Both held replies are sent now; only the second run's reply can still be reported.
  server.release_stalls();
  ASSERT_TRUE(run_main_loop_until([&] { return task->done; }));
  run_main_loop_for(0.05);
  // One failure for the first run and a clean second run: the first run's cancellation, arriving
  // late, reaches nothing.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{
                "progress Fetching... 0.000000", "failed Error|Received corrupt data from server.",
                "progress Fetching... 0.000000", "progress Fetching... 1.000000", "finished"}));
}

// Three cases: observed and cancelled, observed and only released, and cancelled without an
// observer.
TEST_F(ApiClientTaskTest, CancelOrReleaseWithRequestsInFlightGivesNoLaterReport) {
  LoopbackServer::Reply slow;
  slow.delay_seconds = 0.2;
  server.script("/slow", slow);
  struct Case {
    bool observed;
    bool cancel;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {true, true, {"progress Fetching... 0.000000", "cancelled"}},
      {true, false, {"progress Fetching... 0.000000"}},
      {false, true, {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    auto task = std::make_shared<FetchTask>(server.url("/slow"));
    task->observer = c.observed ? &r : nullptr;
    task->start();
    network::HTTPRequest extra;
    extra.set_url(server.url("/slow"));
    task->queue().add(extra);
    // The server is shared by all the cases, so requests are counted from this point.
    std::size_t before = server.request_count();
    ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() >= before + 2; }));
    if (c.cancel) {
      task->cancel();
      EXPECT_TRUE(task->done);
      if (!c.observed) {
        // Without an observer the requests are still cancelled, silently.
        ASSERT_TRUE(run_main_loop_until([&] { return extra.has_error(); }, 2.0));
        EXPECT_EQ(extra.error_description(), "The request was cancelled");
      }
    }
    // Dropping the last reference destroys the task and its queue. The 0.4 second wait outlasts
    // the 0.2 second reply delay, so any late report would have arrived.
    task.reset();
    run_main_loop_for(0.4);
    EXPECT_EQ(r.events, c.expected) << c.observed << c.cancel;
  }
}

}  // namespace
