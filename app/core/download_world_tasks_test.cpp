// test-labels: threads
#include "app/core/download_world_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/testing/service_test_bed.h"
#include "app/net/testing/main_loop.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using network::testing::LoopbackServer;
using namespace service_testing;
using util::testing::read_text_file;
using util::testing::write_text_file;
using Strings = std::vector<std::string>;

// Used both as the image the trainer is asked about and as the cache key tested with has_image.
const char* const kImage = "http://img.test/target.jpg";

// Also keeps every value the panel's bar is given.
struct ValueRecorder : TaskRecorder {
  // In arrival order, so the tests can check that no value reaches 1.0 early and that values never
  // fall.
  std::vector<double> values;
  // Records the value before forwarding, so the base recorder's events and endings still work for
  // this observer.
  void on_task_progress(Task* task, const std::string& text, double value) override {
    values.push_back(value);
    TaskRecorder::on_task_progress(task, text, value);
  }
};

// gtest builds a new fixture for each test, so each test starts with its own bed: server script,
// cache, recorder and analytics.
class DownloadWorldTest : public ::testing::Test {
 protected:
  ServiceTestBed bed;

  // Keeps only timing hits, in the order sent, as "name: label". Exception and other hit kinds are
  // skipped.
  std::vector<std::string> timing_labels() const {
    std::vector<std::string> labels;
    for (const auto& hit : bed.analytics.hits()) {
      if (hit.kind == "timing")
        labels.push_back(hit.fields.at("name") + ": " + hit.fields.at("label"));
    }
    return labels;
  }
};

TEST_F(DownloadWorldTest, FetchesRecordAndWorldThenOnlyTheRecordOnceCached) {
  // script_sequence answers successive requests to the path in order: the first run gets the
  // ymin/ymax record, the second run gets "{}".
  bed.server.script_sequence(kWorldPath,
                             {record_reply(R"({"ymin":5,"ymax":60})"), record_reply("{}")});
  bed.server.script(kModelPath, body_reply("REGION-BYTES"));

  auto task = bed.client.download_world_using_slam("w1");
  std::vector<DownloadWorldUsingSlamTaskResult> results;
  // results collects each result the task reports; it is shared with the second run below.
  ASSERT_TRUE(bed.run(*task, results));
  EXPECT_EQ(bed.recorder.events, (Strings{"progress Downloading creation...", "finished"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].world_id, "w1");
  EXPECT_EQ(results[0].ymin, 5);
  EXPECT_EQ(results[0].ymax, 60);
  EXPECT_EQ(read_text_file(results[0].world_path), "REGION-BYTES");
  EXPECT_EQ(bed.paths(), (Strings{kWorldPath, kModelPath}));
  // The space, ampersand and comma in the device values are percent-encoded, so they cannot split
  // the query.
  EXPECT_EQ(bed.targets()[0],
            std::string(kWorldPath) + "?device_id=device%201%262&device_type=phone7%2C1");
  // Once when the world file arrives, once when the task succeeds.
  EXPECT_EQ(timing_labels(), (Strings{"Download world: Download successful",
                                      "Download world: Download successful"}));

  // With the world now cached, only the record is fetched again. Its "{}" leaves ymin and ymax at
  // the 0 and 255 the next lines expect.
  auto again = bed.client.download_world_using_slam("w1");
  ASSERT_TRUE(bed.run(*again, results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].world_path, results[0].world_path);
  EXPECT_EQ(results[1].ymin, 0);
  EXPECT_EQ(results[1].ymax, 255);
  // The third request is the record alone; the cached file is reused, which is why world_path
  // matches.
  EXPECT_EQ(bed.paths(), (Strings{kWorldPath, kModelPath, kWorldPath}));
}

TEST_F(DownloadWorldTest, FailedWorldRepliesAreNotCachedAndFailTheTask) {
  struct Case {
    const char* name;
    LoopbackServer::Reply record;
    LoopbackServer::Reply model;
    std::string expected;
  };
  // A reply the server drops without answering, used as the record in the last case.
  const LoopbackServer::Reply dropped = dropped_reply();
  // A 5000-byte body cut off after 100 bytes, so the model reply ends early.
  LoopbackServer::Reply truncated = body_reply(std::string(5000, 'x'));
  truncated.mode = LoopbackServer::Mode::truncated;
  truncated.truncate_at = 100;
  const std::string corrupt = "failed Error|Received corrupt data from server.";
  // Bad HTTP statuses give Server Error, and bodies that arrive but cannot be used give corrupt
  // data. Those include an empty model, a null, fractional or text bound, and a record that is not
  // JSON. Cut or dropped connections give Network Error.
  const Case cases[] = {
      {"model 500", record_reply("{}"), body_reply("<html>oops</html>", 500),
       "failed Server Error|The operation failed."},
      {"record 404", body_reply("", 404), body_reply("x"),
       "failed Server Error|The operation failed."},
      {"empty model", record_reply("{}"), body_reply(""), corrupt},
      {"null ymin", record_reply(R"({"ymin":null})"), body_reply("x"), corrupt},
      {"1.5 ymax", record_reply(R"({"ymax":1.5})"), body_reply("x"), corrupt},
      {"abc ymin", record_reply(R"({"ymin":"abc"})"), body_reply("x"), corrupt},
      {"record not JSON", body_reply("<html>"), body_reply("x"), corrupt},
      {"truncated model", record_reply("{}"), truncated,
       "failed Network Error|The connection to the server was lost"},
      {"dropped record", dropped, body_reply("x"),
       "failed Network Error|The connection to the server was lost"},
  };
  for (const Case& c : cases) {
    // The recorder is shared across cases, so it is cleared to keep each case's single ending on
    // its own.
    bed.recorder.events.clear();
    bed.server.script(kWorldPath, c.record);
    bed.server.script(kModelPath, c.model);
    auto task = bed.client.download_world_using_slam("w1");
    int results = 0;
    task->on_result = [&](const DownloadWorldUsingSlamTaskResult&) { ++results; };
    ASSERT_TRUE(bed.run(*task)) << c.name;
    Strings endings = bed.recorder.endings();
    ASSERT_EQ(endings.size(), 1u) << c.name;
    // Compares a prefix only, so text after the expected message does not fail the case.
    EXPECT_EQ(endings[0].substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_EQ(results, 0) << c.name;
    // A failure in either part must leave no world in the cache, or a later run would skip the
    // download.
    EXPECT_FALSE(bed.cache.has_world("w1")) << c.name;
  }
  // Only the last case's timing label is checked.
  EXPECT_EQ(timing_labels().back(), "Download world: Download failed");
}

TEST_F(DownloadWorldTest, UnreadableRecordIsReportedToAnalytics) {
  // A 200 reply with JSON cut off mid-array, which the record parser must reject.
  bed.server.script(kWorldPath, body_reply("{\"result\": [", 200));
  auto task = bed.client.download_world_using_slam("w1");
  ASSERT_TRUE(bed.run(*task));
  std::string report;
  // Keeps the description of the last exception hit.
  for (const auto& hit : bed.analytics.hits()) {
    if (hit.kind == "exception") report = hit.fields.at("description");
  }
  // The report lists the same request URL twice, as both original and final URL, because the
  // loopback reply does not redirect.
  const std::string url =
      bed.server.url(kWorldPath) + "?device_id=device%201%262&device_type=phone7%2C1";
  EXPECT_EQ(
      report,
      "Invalid JSON response in WorldFilesDownloader::on_world_metadata.\n"
      "Original URL: " +
          url + "\nURL: " + url +
          "\nHTTP Status: 200\nStatus message: HTTP/1.1 200 OK\nHas Error: 0\nError: \nResponse:\n"
          "{\"result\": [");
}

TEST_F(DownloadWorldTest, AFailedCacheWriteIsADiskError) {
  util::testing::TempDirectory documents;
  // A plain file named "cache" where the cache folder would go, so every cache write under
  // documents fails.
  write_text_file(documents.file("cache"), "a file where the folder should be");
  CacheManager blocked(documents.path());
  // A second client over the blocked cache; bed.run still drives its tasks on the bed's server.
  APIClient client(&blocked, "d", "t", "k");
  bed.server.script(kWorldPath, record_reply("{}"));
  bed.server.script(kModelPath, body_reply("x"));
  bed.server.script(kTrainerPath, body_reply("descriptor"));
  auto world = client.download_world_using_slam("w1");
  ASSERT_TRUE(bed.run(*world));
  auto image = client.download_world_using_image("w1", kImage);
  ASSERT_TRUE(bed.run(*image));
  // Both the slam and the image task map the write failure to the same Disk Error.
  EXPECT_EQ(bed.recorder.endings(), (Strings{"failed Disk Error|Could not write to disk.",
                                             "failed Disk Error|Could not write to disk."}));
}

TEST_F(DownloadWorldTest, ImageTaskUsesWhatTheCacheHolds) {
  bed.server.script(kWorldPath, record_reply(R"({"ymin":1,"ymax":2})"));
  bed.server.script(kModelPath, body_reply("WORLD"));
  bed.server.script(kTrainerPath, body_reply("DESCRIPTOR"));
  struct Case {
    const char* name;
    bool world_cached;
    bool image_cached;
    Strings paths;
  };
  // The record is fetched in every state because the bounds come from it. A cached world skips the
  // model request, and a cached image skips the trainer request.
  const Case cases[] = {
      {"nothing cached", false, false, {kWorldPath, kModelPath, kTrainerPath}},
      {"world cached", true, false, {kWorldPath, kTrainerPath}},
      {"both cached", true, true, {kWorldPath}},
      {"image cached", false, true, {kWorldPath, kModelPath}},
  };
  for (const Case& c : cases) {
    // Cleared for each case so a previous case's downloads do not count as cached.
    bed.cache.clear();
    if (c.world_cached) bed.cache.put_world("w1", "WORLD", 5);
    if (c.image_cached) bed.cache.put_image(kImage, "DESCRIPTOR", 10);
    std::size_t before = bed.server.request_count();
    bed.recorder.events.clear();
    auto task = bed.client.download_world_using_image("w1", kImage);
    std::vector<DownloadWorldUsingImageTaskResult> results;
    ASSERT_TRUE(bed.run(*task, results)) << c.name;
    EXPECT_EQ(bed.recorder.endings(), Strings{"finished"}) << c.name;
    Strings expected = c.paths;
    // Sorted to compare with paths_since, so the order in which the parts send their requests does
    // not matter.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bed.paths_since(before), expected) << c.name;
    ASSERT_EQ(results.size(), 1u) << c.name;
    // The bounds come from the record even when the world file comes from the cache.
    EXPECT_EQ(results[0].ymin, 1);
    EXPECT_EQ(results[0].ymax, 2);
    EXPECT_EQ(results[0].image_url, kImage);
    EXPECT_EQ(read_text_file(results[0].world_path), "WORLD") << c.name;
    EXPECT_EQ(read_text_file(results[0].image_path), "DESCRIPTOR") << c.name;
  }
  // The image URL reaches the trainer whole, as one query value.
  for (const auto& r : bed.server.log()) {
    if (r.path == kTrainerPath) {
      EXPECT_EQ(r.target, std::string(kTrainerPath) +
                              "?imageurl=http%3A%2F%2Fimg.test%2Ftarget.jpg&s=5e0a9c3f");
    }
  }
}

TEST_F(DownloadWorldTest, TrainerStatusesTellNotReadyFromServerErrors) {
  bed.server.script(kWorldPath, record_reply("{}"));
  bed.server.script(kModelPath, body_reply("WORLD"));
  // Not ready is reported with a trailing "|fatal", unlike the server and corrupt endings below.
  const std::string generating =
      "failed Generating Image|This image is currently being generated. Please retry again in a "
      "few minutes|fatal";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // 404 and 202 both mean the image is still being generated; 500 and 403 are server errors; a 200
  // with an empty body is corrupt data.
  const Case cases[] = {
      {404, "", generating},
      {202, "", generating},
      {500, "", "failed Server Error|The operation failed."},
      {403, "", "failed Server Error|The operation failed."},
      {200, "", "failed Error|Received corrupt data from server."},
  };
  for (const Case& c : cases) {
    bed.recorder.events.clear();
    bed.server.script(kTrainerPath, body_reply(c.body, c.status));
    auto task = bed.client.download_world_using_image("w1", kImage);
    ASSERT_TRUE(bed.run(*task)) << c.status;
    EXPECT_EQ(bed.recorder.endings(), Strings{c.expected}) << c.status;
    // No trainer outcome here may leave a descriptor in the cache.
    EXPECT_FALSE(bed.cache.has_image(kImage)) << c.status;
  }
}

TEST_F(DownloadWorldTest, RetryAfterADroppedRecordRepeatsBothParts) {
  const LoopbackServer::Reply dropped = dropped_reply();
  // The first record request is dropped and the retry's record succeeds with ymin 3.
  bed.server.script_sequence(kWorldPath, {dropped, record_reply(R"({"ymin":3})")});
  bed.server.script(kModelPath, body_reply("WORLD"));
  LoopbackServer::Reply slow_descriptor = body_reply("DESCRIPTOR");
  // The delay keeps the descriptor in flight when the record fails, so the test sees the failure
  // stop it.
  slow_descriptor.delay_seconds = 0.3;
  bed.server.script(kTrainerPath, slow_descriptor);

  auto task = bed.client.download_world_using_image("w1", kImage);
  std::vector<DownloadWorldUsingImageTaskResult> results;
  ASSERT_TRUE(bed.run(*task, results));
  Strings endings = bed.recorder.endings();
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_EQ(endings[0].rfind("failed Network Error|", 0), 0u) << endings[0];
  EXPECT_FALSE(bed.cache.has_image(kImage));  // the failure stopped the descriptor

  bed.recorder.events.clear();
  // The retry requests both parts again: each path is counted twice, and the descriptor that was
  // stopped is fetched anew.
  ASSERT_TRUE(bed.rerun(*task));
  EXPECT_EQ(bed.recorder.events,
            (Strings{"progress Downloading creation and image...", "finished"}));
  EXPECT_EQ(bed.count(kWorldPath), 2u);
  EXPECT_EQ(bed.count(kTrainerPath), 2u);
  // Only the retry produced a result; the failed run added none.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ymin, 3);
  EXPECT_EQ(read_text_file(results[0].image_path), "DESCRIPTOR");
}

// The record answers at once, the creation's file only when the test lets it: until then the
// panel's bar must not read full, though every request the task has made so far is done.
TEST_F(DownloadWorldTest, TheBarStaysShortOfFullUntilTheCreationFileHasAnswered) {
  bed.server.script(kWorldPath, record_reply(R"({"ymin":1,"ymax":2})"));
  // 200000 bytes withheld until release_stalls, so the model request stays open while the other
  // parts finish.
  LoopbackServer::Reply held_model = body_reply(std::string(200000, 'w'));
  held_model.held = true;
  bed.server.script(kModelPath, held_model);
  bed.server.script(kTrainerPath, body_reply("DESCRIPTOR"));
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Task>()> make;
    // The task's other parts are in.
    std::function<bool()> others_done;
  };
  const Case cases[] = {
      {"creation", [&] { return bed.client.download_world_using_slam("w1"); }, [] { return true; }},
      {"creation and image", [&] { return bed.client.download_world_using_image("w1", kImage); },
       [&] { return bed.cache.has_image(kImage); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bed.cache.clear();
    ValueRecorder observer;
    // The count accumulates across cases, so each case waits for one model request beyond the ones
    // already made.
    const std::size_t files_before = bed.count(kModelPath);
    std::shared_ptr<Task> task = c.make();
    task->observer = &observer;
    task->start();
    ASSERT_TRUE(network::testing::run_main_loop_until(
        [&] { return bed.count(kModelPath) == files_before + 1 && c.others_done(); }));
    EXPECT_TRUE(observer.endings().empty());
    ASSERT_FALSE(observer.values.empty());
    // Every part but the held file is done, yet no reported value may reach 1.0.
    for (double v : observer.values) EXPECT_LT(v, 1.0);

    // Lets the held file answer so the task can finish.
    bed.server.release_stalls();
    ASSERT_TRUE(network::testing::run_main_loop_until([&] { return task->done; }));
    EXPECT_EQ(observer.endings(), Strings{"finished"});
  }
}

// The record answers at once and the bar stands at half while the creation's file is held;
// when it comes, its size outweighs what is in. The panel's bar never moves back within a run,
// also on Retry after a run that failed at half, and ends full.
TEST_F(DownloadWorldTest, TheBarNeverMovesBackWithinARunAndEndsFull) {
  bed.server.script(kWorldPath, record_reply(R"({"ymin":1,"ymax":2})"));
  // The first run's file fails after headers that give no size, so the bar stays at half
  // however far the failing reply got before the task heard of it (a reply that announced its
  // size would move the bar by the share of its bytes the client saw before the close).
  LoopbackServer::Reply failing_model;
  // A stalled model reply with no announced size. After release it fails, leaving the bar at
  // exactly 0.5.
  failing_model.mode = LoopbackServer::Mode::stalled;
  // Sent in pieces, so the bar is told of the file's bytes while they arrive: its size comes
  // long before half its bytes, also when this process is slow to look.
  LoopbackServer::Reply held_model;
  // 200000 bytes in 10000-byte pieces, 20 pieces about 0.03 s apart, so many progress reports
  // arrive after the size is known.
  held_model.generated_length = 200000;
  held_model.held = true;
  held_model.mode = LoopbackServer::Mode::trickled;
  held_model.chunk_size = 10000;
  held_model.piece_seconds = 0.03;
  bed.server.script_sequence(kModelPath, {failing_model, held_model});

  ValueRecorder observer;
  std::shared_ptr<Task> task = bed.client.download_world_using_slam("w1");
  task->observer = &observer;
  task->start();
  // Waits until the first model request has arrived before releasing it into failure.
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return bed.count(kModelPath) == 1; }));
  bed.server.release_stalls();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return task->done; }));
  ASSERT_EQ(observer.endings().size(), 1u);
  EXPECT_EQ(observer.endings()[0].rfind("failed Network Error|", 0), 0u);
  ASSERT_FALSE(observer.values.empty());
  // The record's half is in and the failed file adds nothing.
  EXPECT_EQ(observer.values.back(), 0.5) << "the record in, the file not";

  // Retry: the bar starts again from nothing, as the failure's panel left it.
  observer.values.clear();
  observer.events.clear();
  const std::size_t files_before = bed.count(kModelPath);
  // Restarts the same task, so it must reset its progress rather than continue from 0.5.
  task->restart();
  ASSERT_TRUE(network::testing::run_main_loop_until(
      [&] { return bed.count(kModelPath) == files_before + 1; }));
  bed.server.release_stalls();
  ASSERT_TRUE(network::testing::run_main_loop_until([&] { return task->done; }));
  EXPECT_EQ(observer.endings(), Strings{"finished"});
  // At least a start value, a value while the file trickles in, and the final one.
  ASSERT_GE(observer.values.size(), 3u);
  EXPECT_EQ(observer.values.front(), 0.0);
  // Non-decreasing across the whole retry, from the first value at 0.0 to exactly 1.0 at the end.
  for (std::size_t i = 1; i < observer.values.size(); ++i) {
    EXPECT_GE(observer.values[i], observer.values[i - 1]) << "report " << i;
  }
  EXPECT_EQ(observer.values.back(), 1.0);
}

TEST_F(DownloadWorldTest, CancelStopsThePartsAndReportsOnce) {
  LoopbackServer::Reply slow = record_reply("{}");
  // The 0.3 s delay keeps the record request open when cancel is called.
  slow.delay_seconds = 0.3;
  bed.server.script(kWorldPath, slow);
  auto task = bed.client.download_world_using_slam("w1");
  int results = 0;
  task->on_result = [&](const DownloadWorldUsingSlamTaskResult&) { ++results; };
  task->observer = &bed.recorder;
  task->start();
  ASSERT_TRUE(
      network::testing::run_main_loop_until([&] { return bed.server.request_count() == 1; }));
  task->cancel();
  // 0.5 s outlasts the record's delay, so a reply not stopped by the cancel would have produced a
  // result or a second ending.
  network::testing::run_main_loop_for(0.5);
  EXPECT_EQ(bed.recorder.endings(), Strings{"cancelled"});
  EXPECT_EQ(results, 0);
  // The single timing hit is the cancel; no success or failure label is sent after it.
  EXPECT_EQ(timing_labels(), Strings{"Download world: Download canceled"});
}

}  // namespace
