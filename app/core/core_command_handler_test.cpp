// test-labels: threads
#include "app/core/core_command_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/service_record.h"
#include "app/core/session_interface.h"
#include "app/core/tervala.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/testing/tervala_fakes.h"
#include "app/net/testing/main_loop.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using core_testing::FakeSession;
using core_testing::ScriptedSdk;
using network::testing::LoopbackServer;
using network::testing::run_main_loop_for;
using network::testing::run_main_loop_until;
using platform::RecordingShell;
using service_testing::record_reply;
using Call = RecordingShell::Call;
using Calls = std::vector<Call>;
using Strings = std::vector<std::string>;
using Parameters = std::map<std::string, std::string>;

const URICommand kEarlierLink("placed_world", "earlier", "open");

URICommand link(const std::string& type, const std::string& id, const std::string& action,
                const Parameters& parameters = {}) {
  URICommand command(type, id, action);
  command.parameters = parameters;
  return command;
}

bool same_link(const URICommand& a, const URICommand& b) {
  return a.path() == b.path() && a.parameters == b.parameters;
}

// The application object with the core's own handler, a recording shell, a session that
// records its calls, and the service on a loopback server that knows world w1 (map m1,
// placement p1, an image target for any image address).
class CoreCommandHandlerTest : public ::testing::Test {
 protected:
  CoreCommandHandlerTest() : app(&shell, world_testing::resource_dir(), bed.documents.path(), 1.0) {
    sdk.install(app.sdk);
    app.set_session_factory([this](Tervala&) {
      ++sessions_made;
      return std::make_shared<FakeSession>(log);
    });
    bed.serve_world_w1(true);
  }

  // A session of its own, as a creation opened earlier would have.
  std::shared_ptr<SessionInterface> open_earlier_session() {
    app.show_world_on_map("w0", "/w0", 0, 255);
    return app.session();
  }

  // Runs the main loop until the held task's run has ended, and a little longer.
  bool run_task() {
    const std::shared_ptr<Task> task = app.task_runner().task();
    const bool ended = task && run_main_loop_until([&] { return task->done; });
    run_main_loop_for(0.05);
    return ended;
  }

  service_testing::ServiceTestBed bed;
  RecordingShell shell;
  ScriptedSdk sdk;
  std::shared_ptr<Strings> log = std::make_shared<Strings>();
  int sessions_made = 0;
  Tervala app;
};

// What a link may do to the core.
enum class Outcome {
  left,      // not taken: nothing changes
  refused,   // taken, but nothing changes and stderr says why
  ended,     // taken: session ended and link kept, no download (stderr says why)
  download,  // taken: session ended, link kept, download started
};

struct LinkCase {
  URICommand link;
  Outcome outcome;
  std::string request = "";  // download: a path the service must have been asked for
  std::string opens = "";    // download: the new session's first call holds this ("": none)
};

TEST_F(CoreCommandHandlerTest, LinksTableGoodUnknownMalformedAndHostile) {
  const std::string id64(64, 'a');
  const std::string long_image = "https://img.example/" + std::string(2100, 'x') + ".png";
  const std::vector<LinkCase> cases = {
      // Taken, and the download they name opens the creation.
      {link("placed_world", "p1", "open"), Outcome::download, "/api/placedworlds/p1/",
       "show_placed_world p1 w1 "},
      {link("world", "w1", "open"), Outcome::download, "/api/worlds/w1/", "show_world_on_map w1 "},
      {link("world", "w1", "open", {{"image", ""}, {"x", "1"}}), Outcome::download,
       "/api/worlds/w1/", "show_world_on_map w1 "},
      {link("world", "w1", "open", {{"image", "https://img.example/a.png?s=2&t=%41"}}),
       Outcome::download, "/trainer/imagetrainer/", " https://img.example/a.png?s=2&t=%41 w1 "},
      {link("placed_world", "Az09_-" + std::string(58, 'z'), "open"), Outcome::download,
       "/api/placedworlds/Az09_-" + std::string(58, 'z') + "/"},
      // Taken; the type starts nothing, yet the session ends.
      {link("user", "u1", "open"), Outcome::ended},
      {link("World", "w1", "open"), Outcome::ended},
      // Left to the shell, hostile or not: only "open" is the core's.
      {link("placed_world", "p1", "view"), Outcome::left},
      {link("placed_world", "p1", "OPEN"), Outcome::left},
      {link("placed_world", "p1", "open "), Outcome::left},
      {link("placed_world", "p1", ""), Outcome::left},
      {link("placed_world", "../x", "view"), Outcome::left},
      // Ids and types that would leave a path segment, a file name, the shared address or a
      // quoted script string.
      {link("placed_world", "", "open"), Outcome::refused},
      {link("placed_world", id64 + "a", "open"), Outcome::refused},
      {link("placed_world", "..", "open"), Outcome::refused},
      {link("placed_world", "../../etc/passwd", "open"), Outcome::refused},
      {link("placed_world", "p1?x=1", "open"), Outcome::refused},
      {link("placed_world", "p1#top", "open"), Outcome::refused},
      {link("placed_world", "p1%2F..", "open"), Outcome::refused},
      {link("world", "w1'); qb.api.x('", "open"), Outcome::refused},
      {link("world", "w1\n", "open"), Outcome::refused},
      {link("world", std::string("w1\0x", 4), "open"), Outcome::refused},
      {link("world", "w\xc3\xbc", "open"), Outcome::refused},
      {link("world", "w1 ", "open"), Outcome::refused},
      {link("", "w1", "open"), Outcome::refused},
      {link("placed_world'", "p1", "open"), Outcome::refused},
      // Image addresses the trainer must not be sent.
      {link("world", "w1", "open", {{"image", "file:///etc/passwd"}}), Outcome::refused},
      {link("world", "w1", "open", {{"image", "javascript:alert(1)"}}), Outcome::refused},
      {link("world", "w1", "open", {{"image", "https://"}}), Outcome::refused},
      {link("world", "w1", "open", {{"image", "https://img.example/a b.png"}}), Outcome::refused},
      {link("world", "w1", "open", {{"image", long_image}}), Outcome::refused},
  };

  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link.path() +
                 " image=" + map_get_string(c.link.parameters, "image", "").substr(0, 40));
    const std::shared_ptr<SessionInterface> earlier = open_earlier_session();
    app.set_last_link(kEarlierLink);
    const Task* earlier_task = app.task_runner().task().get();
    const std::size_t earlier_requests = bed.server.request_count();
    log->clear();

    ::testing::internal::CaptureStderr();
    const bool taken = app.handle_uri_command(c.link);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(taken, c.outcome != Outcome::left);
    EXPECT_EQ(err.empty(), c.outcome == Outcome::left || c.outcome == Outcome::download) << err;
    EXPECT_LT(err.size(), 300u);
    const bool changes = c.outcome == Outcome::ended || c.outcome == Outcome::download;
    EXPECT_EQ(app.session(), changes ? nullptr : earlier);
    EXPECT_TRUE(same_link(*app.last_link(), changes ? c.link : kEarlierLink));
    const bool started = app.task_runner().task().get() != earlier_task;
    EXPECT_EQ(started, c.outcome == Outcome::download);
    if (!started) {
      EXPECT_EQ(bed.server.request_count(), earlier_requests);
      continue;
    }

    ASSERT_TRUE(run_task());
    const Strings paths = bed.paths();
    EXPECT_NE(std::find(paths.begin() + earlier_requests, paths.end(), c.request), paths.end());
    if (c.opens.empty()) {
      EXPECT_EQ(app.session(), nullptr);
    } else {
      ASSERT_NE(app.session(), nullptr);
      ASSERT_FALSE(log->empty());
      EXPECT_NE(log->back().find(c.opens), std::string::npos) << log->back();
    }
  }
}

// One real download from a link, and the link then named by a share without an address.
TEST_F(CoreCommandHandlerTest, OpenedPlacementLinkDownloadsItAndIsSharedAsAView) {
  app.share("", "/tmp/s.jpg", "look");  // before any link: the empty address goes on

  const std::shared_ptr<SessionInterface> earlier = open_earlier_session();
  ASSERT_TRUE(app.handle_uri_command(link("placed_world", "p1", "open", {{"ref", "mail"}})));
  ASSERT_TRUE(run_task());

  ASSERT_NE(app.session(), nullptr);
  EXPECT_NE(app.session(), earlier);
  const std::string world_path = app.cache().world_path("w1");
  const std::string map_path = app.cache().map_path("m1");
  EXPECT_EQ(util::testing::read_text_file(world_path), "WORLD");
  EXPECT_EQ(util::testing::read_text_file(map_path), "MAP");
  EXPECT_EQ(log->back(),
            "show_placed_world p1 w1 " + world_path + " " + map_path + "  1,0,0,0,0,0,0,1,64 2 90");
  EXPECT_EQ(shell.calls.back(), (Call{"show_progress", {"false", "", "-2"}}));

  app.share("", "/tmp/s.jpg", "look");
  app.share("world/w7/view", "", "");
  EXPECT_EQ(shell.calls[0], (Call{"share", {"", "/tmp/s.jpg", "look"}}));
  EXPECT_EQ(Calls(shell.calls.end() - 2, shell.calls.end()),
            (Calls{{"share", {"placed_world/p1/view", "/tmp/s.jpg", "look"}},
                   {"share", {"world/w7/view", "", ""}}}));
  EXPECT_EQ(app.last_link()->action, "open");
}

// A second link while the first download still waits for the service: the first task is let
// go and never opens its creation, even when its reply comes later.
TEST_F(CoreCommandHandlerTest, SecondOpenLinkReleasesTheRunningDownload) {
  LoopbackServer::Reply late =
      record_reply(R"({"world_id":"w1","map_id":"m1","transform":"1,0,0,0,0,0,0,1,64"})");
  late.delay_seconds = 0.3;
  bed.server.script("/api/placedworlds/late/", late);

  ASSERT_TRUE(app.handle_uri_command(link("placed_world", "late", "open")));
  const std::weak_ptr<Task> first = app.task_runner().task();
  ASSERT_FALSE(first.expired());
  ASSERT_TRUE(run_main_loop_until([&] { return bed.count("/api/placedworlds/late/") == 1; }));

  ASSERT_TRUE(app.handle_uri_command(link("world", "w1", "open")));
  EXPECT_TRUE(first.expired());
  ASSERT_TRUE(run_task());
  run_main_loop_for(0.5);

  EXPECT_EQ(sessions_made, 1);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->front().rfind("show_world_on_map w1 ", 0), 0u) << log->front();
  EXPECT_TRUE(same_link(*app.last_link(), link("world", "w1", "open")));
}

TEST_F(CoreCommandHandlerTest, PageCommandsTable) {
  vision::global_config.set_string(platform::kAbuseReportAddressKey, "abuse@example.org");
  struct Case {
    std::string command;
    std::string argument;
    bool with_session;
    Calls shell_calls;
    Strings session_calls;
    bool cache_cleared = false;
    bool unknown = false;
  };
  const std::vector<Case> cases = {
      {"set_refreshable", "true", false, {{"set_refreshable", {"true"}}}, {}},
      {"set_refreshable", "TRUE", false, {{"set_refreshable", {"false"}}}, {}},
      {"set_refreshable", "1", false, {{"set_refreshable", {"false"}}}, {}},
      {"set_refreshable", "", false, {{"set_refreshable", {"false"}}}, {}},
      {"set_refreshable", "true;true", false, {{"set_refreshable", {"false"}}}, {}},
      {"set_refreshable", "true'); x('", false, {{"set_refreshable", {"false"}}}, {}},
      {"on_refresh_done", "", false, {{"end_refreshing", {}}}, {}},
      {"on_refresh_done", "ignored", false, {{"end_refreshing", {}}}, {}},
      {"report_abuse",
       "p1 & more?cc=x",
       false,
       {{"open_url",
         {"mailto:abuse@example.org?subject=Abuse%20p1%20%26%20more%3Fcc%3Dx"
          "&body=Your%20message%20here"}}},
       {}},
      {"submit_placed_world", "", true, {}, {"submit_placed_world"}},
      {"submit_placed_world", "", false, {}, {}},
      // The page hears what was deleted (the one file put in the cache below).
      {"clear_cache",
       "",
       false,
       {{"evaluate_javascript",
         {R"(qb.api.onAppEvent('cache_cleared', {"deleted":1,"not_deleted":0});)"}}},
       {},
       true},
      {"clear_cache",
       "anything",
       false,
       {{"evaluate_javascript",
         {R"(qb.api.onAppEvent('cache_cleared', {"deleted":1,"not_deleted":0});)"}}},
       {},
       true},
      // Not the core's: nothing happens, and stderr says so.
      {"CLEAR_CACHE", "", true, {}, {}, false, true},
      {"clear_cache ", "", true, {}, {}, false, true},
      {"", "", true, {}, {}, false, true},
      {"log", "text", true, {}, {}, false, true},
      {"submit_placed_world\n", "", true, {}, {}, false, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + "|" + c.argument);
    app.drop_session();
    if (c.with_session) open_earlier_session();
    const std::string cached = app.cache().put_world("w9", "X", 1);
    ASSERT_FALSE(cached.empty());
    log->clear();
    shell.calls.clear();

    ::testing::internal::CaptureStderr();
    app.handle_ui_command(c.command, c.argument);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(shell.calls, c.shell_calls);
    EXPECT_EQ(*log, c.session_calls);
    EXPECT_EQ(app.cache().has_world("w9"), !c.cache_cleared);
    EXPECT_EQ(err.empty(), !c.unknown) << err;
  }
  vision::global_config.set_string(platform::kAbuseReportAddressKey, "");
}

}  // namespace
