// test-labels: threads
#include "app/core/api_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/testing/service_test_bed.h"
#include "app/core/upload_placed_world_task.h"
#include "app/net/testing/main_loop.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using network::testing::LoopbackServer;
using network::testing::run_main_loop_until;
using service_testing::body_reply;
using service_testing::ServiceTestBed;
using util::testing::write_text_file;
using Strings = std::vector<std::string>;
// name, file name ("" for a text value), content
using Part = std::tuple<std::string, std::string, std::string>;

// The upload endpoint's path, scripted on the test server before each upload.
const char* const kUploadPath = "/api/placedworlds/";

// Flattens the received form into (name, file name, content) tuples, so whole forms, order
// included, can be compared with one EXPECT_EQ.
std::vector<Part> parts_of(const LoopbackServer::Received& received) {
  std::vector<Part> parts;
  for (const auto& p : received.form) parts.emplace_back(p.name, p.filename, p.content);
  return parts;
}

class ApiClientTest : public ::testing::Test {
 protected:
  // Writes the two screenshots and the map file that the uploads read, with short contents that
  // appear as part bodies.
  ApiClientTest() {
    write_text_file(files.file("a.jpg"), "JPEG-A");
    write_text_file(files.file("b.jpg"), "JPEG-B");
    write_text_file(files.file("current_map.map"), "MAP-BYTES");
  }
  ServiceTestBed bed;
  util::testing::TempDirectory files;
};

TEST_F(ApiClientTest, UploadsAMapPlacementAsOneSignedFormInOrder) {
  bed.server.script(kUploadPath, body_reply("{\"id\":\"p9\"}"));
  bed.client.set_location(51.5, -0.125);
  auto task = bed.client.upload_placed_world(
      "My placement", "On the table", "1,0,0,0,0,0,0,1,64", files.file("current_map.map"), "w1",
      files.file("a.jpg") + "|" + files.file("b.jpg"), "", "", "key-1");
  bed.client.set_location(0, 0);  // the task keeps the location it was made with
  Strings replies;
  task->on_result = [&](const std::string& text) { replies.push_back(text); };
  ASSERT_TRUE(bed.run(*task));
  EXPECT_EQ(bed.recorder.events, (Strings{"progress Uploading placed world...", "finished"}));
  EXPECT_EQ(replies, Strings{"{\"id\":\"p9\"}"});

  auto log = bed.server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // MD5 of "My placement" + device id + key, worked out with another implementation.
  EXPECT_EQ(log[0].target, std::string(kUploadPath) + "?sig=15a4af87b965e62c60fe6be969c6309d");
  // The form order is device, then location with six decimals, then title, desc, world_id,
  // transform and debug_tag. After those comes one data<n> part per '|'-separated screenshot,
  // carrying its file name, then the map, and upload_key last.
  const std::vector<Part> expected = {
      {"device_id", "", "device 1&2"}, {"device_type", "", "phone7,1"},
      {"long", "", "-0.125000"},       {"lat", "", "51.500000"},
      {"title", "", "My placement"},   {"desc", "", "On the table"},
      {"world_id", "", "w1"},          {"transform", "", "1,0,0,0,0,0,0,1,64"},
      {"debug_tag", "", "false"},      {"data0", "a.jpg", "JPEG-A"},
      {"data1", "b.jpg", "JPEG-B"},    {"map", "current_map.map", "MAP-BYTES"},
      {"upload_key", "", "key-1"},
  };
  EXPECT_EQ(parts_of(log[0]), expected);
}

// With an image id, the form has no map part even though a map path is given. Empty screenshots
// add no data part, and inset_mode is sent only when it is not empty, after image_id.
TEST_F(ApiClientTest, UploadsAnImagePlacementWithoutMapOrEmptyScreenshotParts) {
  bed.server.script(kUploadPath, body_reply("ok"));
  struct Case {
    std::string screenshots;
    std::string inset_mode;
    std::vector<Part> tail;  // the parts after "debug_tag"
  };
  const Case cases[] = {
      {"", "{}", {{"image_id", "", "http://img.test/t.jpg"}, {"inset_mode", "", "{}"}}},
      {files.file("a.jpg"),
       "",
       {{"data0", "a.jpg", "JPEG-A"}, {"image_id", "", "http://img.test/t.jpg"}}},
  };
  for (const Case& c : cases) {
    std::size_t before = bed.server.request_count();
    auto task =
        bed.client.upload_placed_world("t", "d", "x", files.file("current_map.map"), "w1",
                                       c.screenshots, "http://img.test/t.jpg", c.inset_mode);
    ASSERT_TRUE(bed.run(*task));
    auto log = bed.server.log();
    ASSERT_EQ(log.size(), before + 1);
    std::vector<Part> parts = parts_of(log.back());
    // Nine parts always come first, device_id through debug_tag.
    ASSERT_EQ(parts.size(), 9 + c.tail.size()) << c.screenshots;
    EXPECT_EQ(std::get<0>(parts[8]), "debug_tag");
    // The bed's client never had set_location called, so long keeps its initial 0.
    EXPECT_EQ(std::get<2>(parts[2]), "0.000000");  // no location fix yet
    EXPECT_EQ(std::vector<Part>(parts.begin() + 9, parts.end()), c.tail) << c.screenshots;
  }
  EXPECT_EQ(bed.recorder.endings(), (Strings{"finished", "finished"}));
}

// The first POST gets status 500 and the retry succeeds; the rerun must rebuild the same form.
TEST_F(ApiClientTest, RetryAfterAServerErrorSendsTheWholeFormAgain) {
  bed.server.script_sequence(kUploadPath, {body_reply("busy", 500), body_reply("saved")});
  auto task = bed.client.upload_placed_world("t", "d", "x", files.file("current_map.map"), "w1",
                                             files.file("b.jpg"), "", "");
  Strings replies;
  task->on_result = [&](const std::string& text) { replies.push_back(text); };
  ASSERT_TRUE(bed.run(*task));
  EXPECT_EQ(bed.recorder.endings(), Strings{"failed Server Error|The operation failed."});
  // A failed run passes no reply to on_result.
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(bed.rerun(*task));
  EXPECT_EQ(bed.recorder.endings(),
            (Strings{"failed Server Error|The operation failed.", "finished"}));
  EXPECT_EQ(replies, Strings{"saved"});
  auto log = bed.server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(parts_of(log[0]), parts_of(log[1]));
  // Nine leading parts, one screenshot and the map.
  EXPECT_EQ(log[1].form.size(), 11u);
}

// A map path that does not exist fails during sending, so the upload ends as a network error, not
// a server error.
TEST_F(ApiClientTest, AMissingMapFileFailsTheUploadInTransport) {
  auto task =
      bed.client.upload_placed_world("t", "d", "x", files.file("gone.map"), "w1", "", "", "");
  ASSERT_TRUE(bed.run(*task));
  Strings endings = bed.recorder.endings();
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0].rfind("failed Network Error|", 0), 0u) << endings[0];
}

// The p43 path answers 500, yet its request is released like the others.
TEST_F(ApiClientTest, LogsActionsSignedByThePlacementIdAndReleasesEveryRequest) {
  bed.server.script("/api/placedworlds/p42/log/", body_reply("logged"));
  bed.server.script("/api/placedworlds/p43/log/", body_reply("no", 500));
  bed.client.set_location(1.5, 2.25);
  const Strings actions = {"opened_adhoc", "found_adhoc", "opened_place", "found_place", ""};
  // Codes 0 to 3 and an unknown 9; code 9 sends an empty action.
  for (int code = 0; code < 5; ++code) bed.client.log_placed_world("p42", code == 4 ? 9 : code);
  bed.client.log_placed_world("p43", APIClient::kFoundPlace);
  // All six are still pending, because log_placed_world returns at once.
  EXPECT_EQ(bed.client.pending_log_requests(), 6u);
  ASSERT_TRUE(run_main_loop_until([&] { return bed.client.pending_log_requests() == 0; }));

  auto log = bed.server.log();
  ASSERT_EQ(log.size(), 6u);
  Strings sent_actions;
  for (const auto& r : log) {
    std::map<std::string, std::string> fields;
    for (const auto& p : r.form) fields[p.name] = p.content;
    EXPECT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields["device_id"], "device 1&2");
    EXPECT_EQ(fields["device_type"], "phone7,1");
    EXPECT_EQ(fields["lat"], "1.500000");
    EXPECT_EQ(fields["long"], "2.250000");
    if (r.path == "/api/placedworlds/p42/log/") {
      sent_actions.push_back(fields["action"]);
      // Every p42 log carries the same signature, whatever its action.
      EXPECT_EQ(r.target, r.path + "?sig=a1a5557aacc9843b251314fd2467bd2f");
    }
  }
  // Requests may finish in any order, so the actions are compared after sorting.
  std::sort(sent_actions.begin(), sent_actions.end());
  Strings expected = actions;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent_actions, expected);

  // A log that fails in transport is released too.
  vision::global_config.set_string(
      kApiBaseUrlKey,
      "http://127.0.0.1:" + std::to_string(network::testing::unused_loopback_port()));
  // The base URL now names a loopback port with no listener, so this log fails in transport.
  bed.client.log_placed_world("p42", APIClient::kOpenedPlace);
  ASSERT_TRUE(run_main_loop_until([&] { return bed.client.pending_log_requests() == 0; }));
}

TEST_F(ApiClientTest, ReleasingTheClientStopsItsRunningLogs) {
  LoopbackServer::Reply slow = body_reply("late");
  slow.delay_seconds = 0.3;
  bed.server.script("/api/placedworlds/p1/log/", slow);
  {
    util::testing::TempDirectory documents;
    CacheManager cache(documents.path());
    // A client of its own, released at the end of the block while its log waits on the 0.3 second
    // delay. The 0.4 second loop afterwards would deliver any late report.
    APIClient client(&cache, "d", "t", "k");
    client.log_placed_world("p1", APIClient::kFoundPlace);
    ASSERT_TRUE(run_main_loop_until([&] { return bed.server.request_count() == 1; }));
  }
  network::testing::run_main_loop_for(0.4);  // nothing reaches the released client
}

}  // namespace
