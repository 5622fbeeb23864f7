// test-labels: threads
#include "app/core/download_placed_world_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/testing/service_test_bed.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using network::testing::LoopbackServer;
using namespace service_testing;
using util::testing::read_text_file;
using Strings = std::vector<std::string>;

// The fixture serves this path with body "PNG", but it is requested only when a record names its
// URL.
const char* const kTexturePath = "/tex/sky.png";

// The JSON string member "inset_mode" holding the object text given.
std::string inset(const std::string& object_text) {
  // Quotes and backslashes are escaped so the object text can sit inside a JSON string, e.g.
  // inset("{}") yields ,"inset_mode":"{}" for placed_record to append.
  std::string escaped;
  for (char c : object_text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"(,"inset_mode":")" + escaped + "\"";
}

class DownloadPlacedWorldTest : public ::testing::Test {
 protected:
  DownloadPlacedWorldTest() {
    bed.serve_world_w1(false);
    // Each test starts with world w1 and the texture path served; tests may script the texture
    // path again with their own reply.
    bed.server.script(kTexturePath, body_reply("PNG"));
  }

  // Runs a new task for p1; the results it delivered go to `results`.
  std::shared_ptr<DownloadPlacedWorldTask> run_placed() {
    // Events are cleared for each run, but results collect across runs until a test clears them.
    bed.recorder.events.clear();
    auto task = bed.client.download_placed_world("p1");
    EXPECT_TRUE(bed.run(*task, results));
    return task;
  }

  ServiceTestBed bed;
  std::vector<DownloadPlacedWorldTaskResult> results;
};

TEST_F(DownloadPlacedWorldTest, DownloadsAMapPlacementThenFindsItsFilesInTheCache) {
  bed.server.script(kPlacedPath, record_reply(placed_record()));
  // The first run meets an empty cache, so the world and map files are downloaded.
  run_placed();
  EXPECT_EQ(bed.recorder.events, (Strings{"progress Downloading metadata...",
                                          "progress Downloading placed creation...", "finished"}));
  ASSERT_EQ(results.size(), 1u);
  const DownloadPlacedWorldTaskResult r = results[0];
  EXPECT_EQ(r.placed_id, "p1");
  EXPECT_EQ(r.world_id, "w1");
  EXPECT_EQ(r.map_id, "m1");
  EXPECT_EQ(r.transform, "1,0,0,0,0,0,0,1,64");
  EXPECT_EQ(r.ymin, 2);  // the world record's range replaces the placement's
  EXPECT_EQ(r.ymax, 90);
  EXPECT_EQ(read_text_file(r.world_path), "WORLD");
  EXPECT_EQ(read_text_file(r.map_path), "MAP");
  EXPECT_EQ(r.image_path, "");
  EXPECT_FALSE(r.has_inset);
  EXPECT_EQ(r.background, "box");
  EXPECT_TRUE(r.texture.empty());
  // The record request carries the device fields percent-encoded in its query.
  EXPECT_EQ(bed.targets()[0],
            std::string(kPlacedPath) + "?device_id=device%201%262&device_type=phone7%2C1");

  // Warm cache: only the two records travel.
  std::size_t before = bed.server.request_count();
  run_placed();
  ASSERT_EQ(results.size(), 2u);
  // No map request is made the second time; the world files part still asks for the world record.
  EXPECT_EQ(bed.paths_since(before), (Strings{kPlacedPath, kWorldPath}));
  EXPECT_EQ(results[1].map_path, r.map_path);
}

TEST_F(DownloadPlacedWorldTest, ImageTargetsReplaceTheMapPart) {
  struct Case {
    const char* name;
    std::string record;
    std::string image_url;  // the URL the trainer is asked for
  };
  // The two ways a record selects the image part: map_type true turning map_id into the image URL,
  // or an explicit image_id.
  const Case cases[] = {
      {"map_type true",
       R"({"world_id":"w1","map_id":"http://img.test/m.jpg","transform":"t",)"
       R"("map_type":true})",
       "http://img.test/m.jpg"},
      {"image_id", placed_record(R"(,"image_id":"http://img.test/i.jpg","map_type":false)"),
       "http://img.test/i.jpg"},
  };
  for (const Case& c : cases) {
    bed.server.script(kPlacedPath, record_reply(c.record));
    std::size_t before = bed.server.request_count();
    results.clear();
    run_placed();
    ASSERT_EQ(results.size(), 1u) << c.name;
    // Either way, no map request is made; the descriptor part asks for the model and trainer
    // paths.
    EXPECT_EQ(bed.paths_since(before), (Strings{kPlacedPath, kWorldPath, kModelPath, kTrainerPath}))
        << c.name;
    EXPECT_EQ(results[0].map_path, "") << c.name;
    EXPECT_EQ(read_text_file(results[0].image_path), "DESCRIPTOR") << c.name;
    EXPECT_EQ(results[0].image_path, bed.cache.image_path(c.image_url)) << c.name;
    // The cache is cleared so the next case fetches its descriptor again.
    bed.cache.clear();
  }
  // Results are cleared each loop, so this checks the last case, whose map_id stays "m1" beside
  // its image_id.
  EXPECT_EQ(results[0].map_id, "m1");
}

TEST_F(DownloadPlacedWorldTest, ReadsTheInsetMode) {
  struct Case {
    std::string extra;
    bool has_inset;
    std::string background;
    float box_x;
    double sky_scale;
    bool render_frame;
  };
  // In order: absent, null and "" give no inset; "{}" gives an inset with all defaults; "cave"
  // falls back to sky; the last case sends an object instead of a string.
  const Case cases[] = {
      {"", false, "box", 1.0f, 0.8, true},
      {R"(,"inset_mode":null)", false, "box", 1.0f, 0.8, true},
      {R"(,"inset_mode":"")", false, "box", 1.0f, 0.8, true},
      {inset("{}"), true, "box", 1.0f, 0.8, true},
      {inset(R"({"type":"sky","sky_scale":0.5,"render_frame":0})"), true, "sky", 1.0f, 0.5, false},
      {inset(R"({"type":"cave","box_scale_x":2.5})"), true, "sky", 2.5f, 0.8, true},
      {inset(R"({"type":"box","frame_depth":0.1})"), true, "box", 1.0f, 0.8, true},
      {R"(,"inset_mode":{"type":"sky"})", true, "sky", 1.0f, 0.8, true},
  };
  for (const Case& c : cases) {
    bed.server.script(kPlacedPath, record_reply(placed_record(c.extra)));
    results.clear();
    run_placed();
    ASSERT_EQ(results.size(), 1u) << c.extra;
    const auto& r = results[0];
    EXPECT_EQ(r.has_inset, c.has_inset) << c.extra;
    EXPECT_EQ(r.background, c.background) << c.extra;
    EXPECT_EQ(r.box_scale[0], c.box_x) << c.extra;
    EXPECT_EQ(r.box_scale[1], 1.0f) << c.extra;
    EXPECT_EQ(r.sky_scale, c.sky_scale) << c.extra;
    EXPECT_EQ(r.render_frame, c.render_frame) << c.extra;
  }
  // No case names a texture_url, so the texture path is never requested.
  EXPECT_EQ(bed.count(kTexturePath), 0u);
}

TEST_F(DownloadPlacedWorldTest, WaitsForTheBackdropTexture) {
  LoopbackServer::Reply slow_texture = body_reply(std::string("\x89PNG\0data", 9));
  // The delay makes the texture arrive after the world and map, so the run has to wait for it.
  slow_texture.delay_seconds = 0.3;
  bed.server.script(kTexturePath, slow_texture);
  bed.server.script(kPlacedPath,
                    record_reply(placed_record(inset(R"({"type":"sky","texture_url":")" +
                                                     bed.server.url(kTexturePath) + "\"}"))));
  run_placed();
  EXPECT_EQ(bed.recorder.events, (Strings{"progress Downloading metadata...",
                                          "progress Downloading background texture...",
                                          "progress Downloading placed creation...", "finished"}));
  ASSERT_EQ(results.size(), 1u);
  // Nine bytes including the zero byte, which shows the body is copied by length.
  EXPECT_EQ(results[0].texture, std::string("\x89PNG\0data", 9));
  EXPECT_EQ(results[0].background, "sky");
}

TEST_F(DownloadPlacedWorldTest, FailuresEndTheRunOnceAndNothingSucceedsLater) {
  const std::string corrupt = "failed Error|Received corrupt data from server.";
  const std::string server_error = "failed Server Error|The operation failed.";
  auto texture_inset = [&](const std::string& url) {
    return inset(R"({"texture_url":")" + url + "\"}");
  };
  struct Case {
    const char* name;
    LoopbackServer::Reply record;
    std::string expected;
    bool parts_started;               // whether the world and map parts may have begun
    const char* requested = nullptr;  // a path that must have been asked for
    bool map_cached = false;
  };
  const LoopbackServer::Reply dropped = dropped_reply();
  // The early cases fail on the record itself. The texture and map cases fail after the parts have
  // started. "no transform" and "inset not JSON" fail with the map cached, and "no transform" also
  // leaves a slow texture request pending.
  const Case cases[] = {
      {"record 500", body_reply("", 500), server_error, false},
      {"record dropped", dropped, "failed Network Error", false},
      {"not JSON", body_reply("<html>"), corrupt, false},
      {"no transform",
       record_reply(R"({"world_id":"w1","map_id":"m1"})" + texture_inset(bed.server.url("/slow"))),
       corrupt, false, nullptr, true},
      {"empty world id", record_reply(R"({"world_id":"","map_id":"m1","transform":"t"})"), corrupt,
       false},
      {"null ymin", record_reply(placed_record(R"(,"world_ymin":null)")), corrupt, false},
      {"map_type abc", record_reply(placed_record(R"(,"map_type":"abc")")), corrupt, false},
      {"inset not JSON", record_reply(placed_record(R"(,"inset_mode":"{bad")")), corrupt, false,
       nullptr, true},
      {"inset sky_scale text", record_reply(placed_record(inset(R"({"sky_scale":"big"})"))),
       corrupt, false},
      {"file texture", record_reply(placed_record(texture_inset("file:///etc/passwd"))), corrupt,
       false, nullptr, true},
      // The map comes from the cache, so the empty texture is the one failure (the map's 500
      // would otherwise race it to be first).
      {"empty texture", record_reply(placed_record(texture_inset(bed.server.url("/empty")))),
       corrupt, true, "/empty", true},
      {"texture 404", record_reply(placed_record(texture_inset(bed.server.url("/none")))),
       server_error, true, "/none"},
      {"map 500", record_reply(placed_record()), server_error, true, "/maps/m1"},
  };
  // The slow texture's delay (0.2 s) is shorter than the 0.25 s wait below, so its late reply is
  // seen by the finished task.
  LoopbackServer::Reply slow = body_reply("PNG");
  slow.delay_seconds = 0.2;
  bed.server.script("/slow", slow);
  bed.server.script("/empty", body_reply(""));
  // The map answers 500 in every case, so only a cached map lets a case fail on something else.
  bed.server.script(kMapPath, body_reply("error page", 500));
  for (const Case& c : cases) {
    // Each case starts with an empty cache, so the checks below see only what this run stored.
    bed.cache.clear();
    // A cached map would complete its part inside the record's handler.
    if (c.map_cached) bed.cache.put_map("m1", "MAP", 3);
    bed.server.script(kPlacedPath, c.record);
    std::size_t before = bed.server.request_count();
    results.clear();
    run_placed();
    // Whatever was still in flight has time to come back (and must change nothing).
    if (c.parts_started || c.map_cached) network::testing::run_main_loop_for(0.25);
    Strings endings = bed.recorder.endings();
    ASSERT_EQ(endings.size(), 1u) << c.name;
    // Only the prefix is compared; the recorded ending may carry more text.
    EXPECT_EQ(endings[0].substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_TRUE(results.empty()) << c.name;
    Strings paths = bed.paths_since(before);
    auto asked = [&](const char* path) {
      return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    if (!c.parts_started) {
      // A run that fails on its record must not have started the world, map or image parts.
      EXPECT_FALSE(asked(kWorldPath) || asked(kMapPath) || asked(kTrainerPath)) << c.name;
    }
    if (c.requested) {
      EXPECT_TRUE(asked(c.requested)) << c.name;
    }
    if (!c.map_cached) {
      // A failed map download leaves nothing in the cache.
      EXPECT_FALSE(bed.cache.has_map("m1")) << c.name;
    }
  }
}

TEST_F(DownloadPlacedWorldTest, RetryFetchesTheRecordAgainAndKeepsNothingStale) {
  // The first record names a texture; the retry's record has no inset, so any inset fields left
  // from the first run would show.
  bed.server.script_sequence(
      kPlacedPath, {record_reply(placed_record(inset(R"({"type":"sky","texture_url":")" +
                                                     bed.server.url(kTexturePath) + "\"}"))),
                    record_reply(placed_record())});
  // The first map reply fails the run, and the second one serves the retry.
  bed.server.script_sequence(kMapPath, {body_reply("error page", 500), body_reply("MAP")});
  auto task = run_placed();
  EXPECT_EQ(bed.recorder.endings(), Strings{"failed Server Error|The operation failed."});
  EXPECT_FALSE(bed.cache.has_map("m1"));

  bed.recorder.events.clear();
  ASSERT_TRUE(bed.rerun(*task));
  EXPECT_EQ(bed.recorder.endings(), Strings{"finished"});
  // The retry asks for the record again, and the map too, since the failed download cached
  // nothing.
  EXPECT_EQ(bed.count(kPlacedPath), 2u);
  EXPECT_EQ(bed.count(kMapPath), 2u);
  ASSERT_EQ(results.size(), 1u);
  // These show prepare_restart cleared the first run's backdrop and texture.
  EXPECT_FALSE(results[0].has_inset);
  EXPECT_EQ(results[0].background, "box");
  EXPECT_TRUE(results[0].texture.empty());
  EXPECT_EQ(read_text_file(results[0].map_path), "MAP");
}

}  // namespace
