// test-labels: threads
#include "tools/vexel-service/vexel_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/api_client.h"
#include "app/core/cache_manager.h"
#include "app/core/download_placed_world_task.h"
#include "app/core/download_world_tasks.h"
#include "app/core/md5_digest.h"
#include "app/core/service_protocol.h"
#include "app/core/service_record.h"
#include "app/core/tervala.h"
#include "app/core/testing/service_test_bed.h"
#include "app/core/upload_placed_world_task.h"
#include "app/net/testing/main_loop.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-service/page_site.h"
#include "tools/vexel-service/testing/hostile_client.h"

namespace {

using network::testing::run_main_loop_for;
using network::testing::run_main_loop_until;
using service_testing::TaskRecorder;
using util::testing::read_text_file;
using util::testing::write_text_file;
using Strings = std::vector<std::string>;

// Byte i is (i * 131 + seed) % 256, so the contents are fixed for a given seed and differ between
// seeds; for example, i = 2 with seed 1 gives 263 % 256 = 7. Because 131 is odd, the pattern
// repeats every 256 bytes.
std::string bytes_of(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
}

class VexelServiceTest : public ::testing::Test {
 protected:
  // The caps here are smaller than the defaults: 1 MiB per upload and 20 parts. This lets the 2
  // MiB map and the 34-part form in RefusesHostileRequests go over them cheaply. The signing key
  // and trainer signature match the ones the clients and the app config carry below.
  VexelServiceTest() {
    write_text_file(root.file("placeholder"), "");
    vexel_service::Options options;
    options.root = root.path();
    options.signing_key = "k3y";
    options.trainer_signature = "5e0a9c3f";
    options.max_upload_bytes = 1 << 20;
    options.max_parts = 20;
    service = std::make_shared<vexel_service::Service>(options);
    // Every request line goes into request_lines under log_mutex, because the server's worker
    // threads call this sink while the test thread reads the vector.
    service->set_request_log([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex);
      request_lines.push_back(line);
    });
    // The world record, model, map and screenshot are written after the server is up but before
    // any test sends a request. The service's folder is only read when a request arrives.
    start_server();
    // The app's image-trainer requests must carry the same "s" as options.trainer_signature, or
    // the service answers them 403.
    vision::global_config.set_string(kImageTrainerSignatureKey, "5e0a9c3f");
    write_text_file(root.file("worlds/w1.json"), R"({"ymin":3,"ymax":70})");
    write_text_file(root.file("models/w1"), world_bytes);
    write_text_file(files.file("current.map"), map_bytes);
    write_text_file(files.file("shot.jpg"), "JPEG");
  }
  // Runs the main loop for 0.02 seconds before the members are destroyed.
  ~VexelServiceTest() override { run_main_loop_for(0.02); }

  // The server on the service, and the clients' settings pointed at it.
  void start_server() {
    // Port 0 lets the server take a free port. The clients are then pointed at whatever URL it
    // got, which is also why a restarted server below needs this call again.
    server = std::make_unique<vexel_service::Server>(service, "127.0.0.1", 0);
    service_testing::point_service_at(server->url());
  }

  // With restart set, run_task_to_end runs the same task again. The fault test uses this for the
  // retry after a failed run.
  bool run(Task& task, bool restart = false) {
    return service_testing::run_task_to_end(task, recorder, restart);
  }

  // Uploads a placement and gives its new id ("" when it failed).
  std::string upload(const std::string& image_id, const std::string& inset_mode,
                     const std::string& upload_key = "", const std::string& title = "Tower") {
    // An empty image_id makes this a map placement, so current.map is sent as its map. The
    // upload_key, when empty, asks for a new placed world on every call.
    auto task = client.upload_placed_world(title, "on the desk", "1,0,0,0,0,0,0,1,64",
                                           files.file("current.map"), "w1", files.file("shot.jpg"),
                                           image_id, inset_mode, upload_key);
    std::string reply;
    task->on_result = [&](const std::string& text) { reply = text; };
    // A failed run or an empty reply gives "". Otherwise the new id is the "id" of the reply's
    // "result" record.
    if (!run(*task) || reply.empty()) return std::string();
    return map_get_string(read_service_record(reply, "result"), "id", "");
  }

  // Uses reader_client with its own cache. Each download then fetches from the service rather than
  // finding the uploader's cached files.
  std::vector<DownloadPlacedWorldTaskResult> download(const std::string& placed_id) {
    std::vector<DownloadPlacedWorldTaskResult> results;
    auto task = reader_client.download_placed_world(placed_id);
    task->on_result = [&](const DownloadPlacedWorldTaskResult& r) { results.push_back(r); };
    // EXPECT rather than ASSERT, so a failed run is recorded but the results gathered so far are
    // still returned.
    EXPECT_TRUE(run(*task));
    return results;
  }

  // root is the service's folder; files holds the app-side map and screenshot that uploads send.
  util::testing::TempDirectory root;
  util::testing::TempDirectory files;
  util::testing::TempDirectory documents;
  util::testing::TempDirectory reader_documents;
  // The request log outlives the server: its workers may still log while it stops.
  std::mutex log_mutex;
  Strings request_lines;
  std::shared_ptr<vexel_service::Service> service;
  std::unique_ptr<vexel_service::Server> server;
  // The world is 300000 bytes and the map 200000. Both are far longer than the 1000 bytes a
  // "truncate:1000" fault lets through.
  const std::string world_bytes = bytes_of(300000, 1);
  const std::string map_bytes = bytes_of(200000, 2);
  CacheManager cache{documents.path()};
  CacheManager reader_cache{reader_documents.path()};
  // Both clients sign with "k3y", the service's signing_key, so their POST signatures pass.
  APIClient client{&cache, "device-1", "phone", "k3y"};
  APIClient reader_client{&reader_cache, "device-2", "pad", "k3y"};
  TaskRecorder recorder;
};

TEST_F(VexelServiceTest, AnUploadedMapPlacementDownloadsAsAPlacedWorld) {
  const std::string id = upload("", "");
  ASSERT_FALSE(id.empty()) << ::testing::PrintToString(recorder.events);
  EXPECT_TRUE(vexel_service::is_safe_id(id));
  // The single screenshot of the upload is stored as data0 in the folder named by the new id.
  EXPECT_EQ(read_text_file(root.file("screenshots/" + id + "/data0")), "JPEG");

  auto results = download(id);
  ASSERT_EQ(results.size(), 1u);
  const auto& r = results[0];
  EXPECT_EQ(r.placed_id, id);
  EXPECT_EQ(r.world_id, "w1");
  EXPECT_EQ(r.transform, "1,0,0,0,0,0,0,1,64");
  EXPECT_EQ(r.ymin, 3);
  EXPECT_EQ(r.ymax, 70);
  EXPECT_EQ(read_text_file(r.world_path), world_bytes);
  EXPECT_EQ(read_text_file(r.map_path), map_bytes);
  EXPECT_FALSE(r.has_inset);

  client.log_placed_world(id, APIClient::kFoundPlace);
  // A log for a placed world the service does not have is answered 404 (see
  // RefusesHostileRequests), so logs.jsonl gets no line for it.
  client.log_placed_world("p-unknown", APIClient::kOpenedPlace);
  // Logs are sent in the background, so the test waits until the client has none pending before
  // reading the file.
  ASSERT_TRUE(run_main_loop_until([&] { return client.pending_log_requests() == 0; }));
  const std::string logs = read_text_file(root.file("logs.jsonl"));
  EXPECT_NE(logs.find("\"action\":\"found_place\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"placed_id\":\"" + id + "\""), std::string::npos) << logs;
  EXPECT_EQ(logs.find("p-unknown"), std::string::npos) << logs;

  std::lock_guard<std::mutex> lock(log_mutex);
  ASSERT_FALSE(request_lines.empty());
  // The first logged request is the upload itself, with its signature in the query.
  EXPECT_EQ(request_lines[0].rfind("POST /api/placedworlds/?sig=", 0), 0u) << request_lines[0];
}

TEST_F(VexelServiceTest, AnUploadedImagePlacementWithInsetDownloadsItsTargetAndTexture) {
  const std::string image = "http://img.test/poster.jpg";
  // The descriptor is stored under the MD5 hex of the image URL, the name the image-trainer route
  // looks it up by.
  write_text_file(root.file("descriptors/" + Md5Digest(image).hex()), "DESCRIPTOR");
  write_text_file(root.file("textures/sky.png"), "PNG-SKY");
  // The inset's texture URL points at this server, so the download fetches PNG-SKY from
  // textures/sky.png.
  const std::string inset =
      R"({"type":"sky","sky_scale":0.5,"texture_url":")" + server->url() + "/textures/sky.png\"}";
  const std::string id = upload(image, inset);
  ASSERT_FALSE(id.empty()) << ::testing::PrintToString(recorder.events);

  auto results = download(id);
  ASSERT_EQ(results.size(), 1u) << ::testing::PrintToString(recorder.events);
  const auto& r = results[0];
  EXPECT_EQ(read_text_file(r.image_path), "DESCRIPTOR");
  // An image placement has no map file; its map_id is the image URL instead.
  EXPECT_EQ(r.map_path, "");
  EXPECT_EQ(r.map_id, image);
  EXPECT_TRUE(r.has_inset);
  EXPECT_EQ(r.background, "sky");
  EXPECT_EQ(r.sky_scale, 0.5);
  EXPECT_EQ(r.texture, "PNG-SKY");
  EXPECT_EQ(read_text_file(r.world_path), world_bytes);
}

TEST_F(VexelServiceTest, ScriptedFaultsFailOneRunAndTheRetrySucceeds) {
  const std::string id = upload("", "");
  ASSERT_FALSE(id.empty());
  // Each fault is used once, by the next request starting with "/maps/", and so hits only this
  // run's map download.
  const char* faults[] = {"500", "drop", "truncate:1000", "empty", "delay:0.05"};
  for (const char* text : faults) {
    // Clearing the reader's cache makes every round download the map again, so each fault meets a
    // real request.
    reader_cache.clear();
    recorder.events.clear();
    service->add_fault("/maps/", vexel_service::parse_fault(text));
    std::vector<DownloadPlacedWorldTaskResult> results;
    auto task = reader_client.download_placed_world(id);
    task->on_result = [&](const DownloadPlacedWorldTaskResult& r) { results.push_back(r); };
    ASSERT_TRUE(run(*task)) << text;
    // A bare delay does not fail the run; it finishes on the first try. Every other fault fails
    // the first run. The restart then succeeds, because the fault has been used up.
    if (std::string(text).rfind("delay", 0) != 0) {
      ASSERT_EQ(recorder.endings().size(), 1u) << text;
      EXPECT_EQ(recorder.endings()[0].rfind("failed ", 0), 0u) << text;
      // A failed run may give no result at all; then the "" map id is checked. Either way, no part
      // of a faulted map may be left in the cache.
      EXPECT_FALSE(reader_cache.has_map(results.empty() ? "" : results[0].map_id)) << text;
      ASSERT_TRUE(run(*task, true)) << text;
    }
    EXPECT_EQ(recorder.endings().back(), "finished") << text;
    ASSERT_EQ(results.size(), 1u) << text;
    EXPECT_EQ(read_text_file(results[0].map_path), map_bytes) << text;
  }
}

// Counts the entries directly in the folder without recursing. In screenshots/ that is one
// subfolder per stored upload.
std::size_t files_in(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// A placement sent again under its upload key (a Retry, or Save again after the reply was lost)
// gets the placed world stored first, also after a restart of the service; nothing new is
// stored. Uploads without a key are stored each time, as ever.
TEST_F(VexelServiceTest, AnUploadKeySeenBeforeGetsItsPlacedWorldAndStoresNothingNew) {
  // 32 hex characters fit the 64-character limit of a safe id.
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string first = upload("", "", key);
  ASSERT_FALSE(first.empty()) << ::testing::PrintToString(recorder.events);
  // The second upload has a different title, yet the same key returns the first id.
  EXPECT_EQ(upload("", "", key, "Tower again"), first);
  EXPECT_NE(read_text_file(root.file("placedworlds/" + first + ".json")).find(key),
            std::string::npos);
  // Even a different kind of placement under the same key gets the first placed world: only the
  // key decides.
  const std::string image_placement = upload("http://img.test/poster.jpg", "", key);
  EXPECT_EQ(image_placement, first);

  // The service starts again on the same folder.
  server.reset();
  service = std::make_shared<vexel_service::Service>(service->options());
  start_server();
  EXPECT_EQ(upload("", "", key), first);
  // After four uploads under one key there is still one record, one map and one screenshot folder,
  // and no staged file is left in incoming/.
  EXPECT_EQ(files_in(root.file("placedworlds")), 1u);
  EXPECT_EQ(files_in(root.file("maps")), 1u);
  EXPECT_EQ(files_in(root.file("screenshots")), 1u);
  EXPECT_EQ(files_in(root.file("incoming")), 0u);
  EXPECT_EQ(download(first).at(0).transform, "1,0,0,0,0,0,0,1,64");

  const std::string unkeyed = upload("", "");
  ASSERT_FALSE(unkeyed.empty());
  EXPECT_NE(unkeyed, first);
  EXPECT_NE(upload("", ""), unkeyed);
  // The first keyed record plus two unkeyed ones.
  EXPECT_EQ(files_in(root.file("placedworlds")), 3u);

  // A key that is no id is refused, whatever its length.
  for (const std::string& bad : {std::string("../k"), std::string(65, 'k')}) {
    recorder.events.clear();
    EXPECT_EQ(upload("", "", bad), "") << bad;
    EXPECT_EQ(recorder.endings(), Strings{"failed Server Error|The operation failed."}) << bad;
  }
  EXPECT_EQ(files_in(root.file("placedworlds")), 3u);
}

// What the page was told of each upload given up or answered: "saved <id>", "not known" or
// "not saved".
Strings page_was_told(const platform::RecordingShell& shell) {
  // The page is told through this JavaScript call. The data is what lies between the prefix and
  // the call's closing two characters.
  const std::string event = "qb.api.onAppEvent('placed_world_saved', ";
  Strings told;
  for (const auto& call : shell.calls) {
    if (call.operation != "evaluate_javascript" || call.args[0].rfind(event, 0) != 0) continue;
    const std::string data =
        call.args[0].substr(event.size(), call.args[0].size() - event.size() - 2);
    // A "result" with an id means saved. Otherwise an "unknown" mark means the app could not tell,
    // and anything else means not saved.
    const std::string id = map_get_string(read_service_record(data, "result"), "id", "");
    if (!id.empty()) {
      told.push_back("saved " + id);
    } else {
      told.push_back(data.find("\"unknown\"") != std::string::npos ? "not known" : "not saved");
    }
  }
  return told;
}

// The app's save path against this service as a person meets it: the reply lost, late or a
// failure, and Retry, Cancel, OK and Save again pressed in between. Each way ends with the
// placement stored once, and the page told only what is true at each step.
TEST_F(VexelServiceTest, APlacementIsStoredOnceWhateverRetryCancelAndSaveAgainDid) {
  // The app signs its uploads with this key, which must match the service's signing_key.
  vision::global_config.set_string(kApiSigningKeyKey, "k3y");
  struct Case {
    const char* name;
    const char* fault;
    Strings presses;  // "retry", "ok" (after the failure), "cancel" (the form sent), "save"
    std::vector<const char*> told;  // "saved", "not known", "not saved"
  };
  // The fault goes on the first upload POST only. Retry or Save again then reaches the service
  // unfaulted, and under the same key gets the stored placed world back. In "reply late, Cancel",
  // the delayed reply still arrives after the cancel, so the page first hears "not known" and
  // later "saved".
  const Case cases[] = {
      {"reply lost, Retry", "drop", {"retry"}, {"saved"}},
      {"reply lost, OK, Save again", "drop", {"ok", "save"}, {"not known", "saved"}},
      {"failure, Retry", "500", {"retry"}, {"saved"}},
      {"failure, OK, Save again", "500", {"ok", "save"}, {"not saved", "saved"}},
      {"reply late, Cancel, Save again", "delay:3", {"cancel", "save"}, {"not known", "saved"}},
      {"reply late, Cancel", "delay:3", {"cancel"}, {"not known", "saved"}},
  };
  // Counts the upload POSTs the service has logged, faulted or not. Each save and each retry must
  // produce one.
  const auto upload_replies = [&] {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::count_if(request_lines.begin(), request_lines.end(), [](const std::string& line) {
      return line.rfind("POST /api/placedworlds/?", 0) == 0;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordingShell shell;
    util::testing::TempDirectory app_documents;
    Tervala app(&shell, world_testing::resource_dir(), app_documents.path(), 1.0);
    const std::size_t stored_before = files_in(root.file("placedworlds"));
    const auto replies_before = upload_replies();
    service->add_fault("/api/placedworlds/", vexel_service::parse_fault(c.fault));
    // A fresh key per case, so records stored by earlier cases cannot answer this one.
    const std::string key = new_upload_key();
    int uploads = 0;
    const auto save = [&] {
      ++uploads;
      // No image, screenshot or inset, and the same key for every save of this case.
      app.upload_placed_world("Tower", "", "1,0,0,0,0,0,0,1,64", files.file("current.map"), "w1",
                              "", "", "", key);
    };
    // Counts the show_progress calls whose third argument is "-1". The test takes these as the
    // failure being shown to the person.
    const auto failures = [&] {
      return std::count_if(shell.calls.begin(), shell.calls.end(), [](const auto& call) {
        return call.operation == "show_progress" && call.args[2] == "-1";
      });
    };
    save();
    for (const std::string& press : c.presses) {
      if (press == "save") {
        save();
      } else if (press == "cancel") {
        // Cancel is pressed only once the task says the form may already be stored. The service
        // can then store it despite the cancel.
        const auto task = std::static_pointer_cast<UploadPlacedWorldTask>(app.task_runner().task());
        ASSERT_TRUE(run_main_loop_until([&] { return task->may_be_stored(); }));
        app.cancel_task();
      } else {
        // Retry and OK are only pressed once the first failure has been shown.
        ASSERT_TRUE(run_main_loop_until([&] { return failures() == 1; }));
        if (press == "retry") {
          ++uploads;
          app.retry_task();
        } else {
          app.dismiss_failure();
        }
      }
    }
    // Every upload answered by the service, given up or not, and the page told. The service
    // logs on its own threads, which do not wake the main loop: the loop runs in short turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends when every upload sent has been logged by the service and the page has been
    // told as often as the case expects. The deadline bounds the wait at 60 seconds.
    while (upload_replies() != replies_before + uploads ||
           page_was_told(shell).size() != c.told.size()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      run_main_loop_for(0.02);
    }
    // A further short run lets any extra, wrong message to the page arrive before the count is
    // checked.
    run_main_loop_for(0.1);
    const Strings told = page_was_told(shell);
    ASSERT_EQ(told.size(), c.told.size()) << ::testing::PrintToString(told);
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].rfind(c.told[i], 0), 0u) << ::testing::PrintToString(told);
    }
    // Whatever was pressed, each case adds exactly one record.
    EXPECT_EQ(files_in(root.file("placedworlds")), stored_before + 1);
    // The last thing told is "saved <id>"; its record must exist on disk.
    const std::string id = told.back().substr(std::string("saved ").size());
    EXPECT_TRUE(std::filesystem::exists(root.file("placedworlds/" + id + ".json"))) << id;
  }
}

TEST_F(VexelServiceTest, RefusesHostileRequests) {
  httplib::Client http("127.0.0.1", server->port());
  // The upload signature is the MD5 hex of title, device id and signing key, here "T" + "d" +
  // "k3y".
  const std::string good_sig = Md5Digest(std::string("T") + "d" + "k3y").hex();
  auto form = [](std::vector<std::pair<std::string, std::string>> fields) {
    httplib::MultipartFormDataItems items;
    for (const auto& f : fields) items.push_back({f.first, f.second, "", ""});
    return items;
  };
  auto upload_fields = [&](const std::string& world_id) {
    return form({{"device_id", "d"}, {"title", "T"}, {"world_id", world_id}, {"transform", "x"}});
  };
  struct Case {
    const char* name;
    std::function<httplib::Result()> send;
    int status;
  };
  // Every unsafe id, whether made of encoded slashes, dots or an extension on a record id, gets
  // 404 rather than a file outside its folder. A trainer request without "s" gets 403. With "s"
  // but no descriptor, it gets 404.
  const Case cases[] = {
      {"path escape", [&] { return http.Get("/models/..%2F..%2Fetc%2Fpasswd"); }, 404},
      {"dot id", [&] { return http.Get("/api/worlds/w1.json/"); }, 404},
      {"dots", [&] { return http.Get("/maps/%2e%2e"); }, 404},
      {"texture escape", [&] { return http.Get("/textures/..%2Fmodels%2Fw1"); }, 404},
      {"texture dots", [&] { return http.Get("/textures/a..png"); }, 404},
      {"record without slash", [&] { return http.Get("/api/worlds/w1"); }, 404},
      {"trainer without s", [&] { return http.Get("/trainer/imagetrainer/?imageurl=x"); }, 403},
      {"trainer not ready",
       [&] { return http.Get("/trainer/imagetrainer/?imageurl=x&s=5e0a9c3f"); }, 404},
      {"bad signature",
       [&] { return http.Post("/api/placedworlds/?sig=0000", upload_fields("w1")); }, 403},
      {"unsafe world",
       [&] { return http.Post("/api/placedworlds/?sig=" + good_sig, upload_fields("../w1")); },
       400},
      {"no map file",
       [&] { return http.Post("/api/placedworlds/?sig=" + good_sig, upload_fields("w1")); }, 400},
      {"too large",
       [&] {
         auto items = upload_fields("w1");
         // A 2 MiB map is twice the 1 MiB upload cap.
         items.push_back({"map", std::string(2 << 20, 'm'), "m.map", ""});
         return http.Post("/api/placedworlds/?sig=" + good_sig, items);
       },
       413},
      {"too many parts",
       [&] {
         auto items = upload_fields("w1");
         // The 4 fields plus 30 more go over the 20-part cap.
         for (int i = 0; i < 30; ++i) items.push_back({"x" + std::to_string(i), "v", "", ""});
         return http.Post("/api/placedworlds/?sig=" + good_sig, items);
       },
       413},
      {"huge text field",
       [&] {
         auto items = upload_fields("w1");
         // 100000 bytes is over the 64 KiB limit of one text field.
         items.push_back({"desc", std::string(100000, 'd'), "", ""});
         return http.Post("/api/placedworlds/?sig=" + good_sig, items);
       },
       413},
      {"not a form", [&] { return http.Post("/api/placedworlds/", "{}", "application/json"); },
       400},
      // Route matching recurses as deep as the path is long: such a request gets no answer.
      {"path too long", [&] { return http.Get("/models/" + std::string(300, 'a')); }, 0},
      {"log of unknown placement",
       [&] {
         // A log signature uses the placed id in place of the title: MD5 of "p1" + "d" + "k3y".
         const std::string sig = Md5Digest(std::string("p1") + "d" + "k3y").hex();
         return http.Post("/api/placedworlds/p1/log/?sig=" + sig,
                          form({{"device_id", "d"}, {"action", "found_place"}}));
       },
       404},
  };
  for (const Case& c : cases) {
    httplib::Result result = c.send();
    // Status 0 marks a case that must get no answer at all.
    if (c.status == 0) {
      EXPECT_FALSE(result) << c.name;
      continue;
    }
    // A body refused before it is read may end the connection while the client still sends.
    if (!result && c.status == 413) continue;
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
  }
  // None of the refused uploads stored a record or a map.
  EXPECT_TRUE(std::filesystem::is_empty(root.file("placedworlds")));
  EXPECT_TRUE(std::filesystem::is_empty(root.file("maps")));
}

// A client that sends a huge body whatever the answer: the service refuses it on its length, or
// at the cap as it arrives, stops reading and ends the connection, and keeps none of it.
TEST_F(VexelServiceTest, RefusesOverLargeUploadsWithoutReadingThem) {
  namespace hc = vexel_service::testing;
  const std::string b = "hostile";
  const std::uint64_t gib = std::uint64_t{1} << 30;
  // The head of a file part that never ends: the endless body repeats it with no closing boundary.
  const std::string file_part =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"map\"; filename=\"m\"\r\n\r\n";
  std::string tiny_parts;
  // 10,000 one-byte fields, far beyond the 20-part cap, with the closing boundary after them.
  for (int i = 0; i < 10000; ++i) {
    tiny_parts += "--" + b + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
                  "\"\r\n\r\nv\r\n";
  }
  tiny_parts += "--" + b + "--\r\n";
  std::string expecting = hc::upload_head(b, static_cast<long long>(gib));
  // The header goes in before the blank line that ends the head. The client then sends no body and
  // waits for the service's answer to the announced 1 GiB.
  expecting.insert(expecting.size() - 2, "Expect: 100-continue\r\n");
  struct Case {
    const char* name;
    std::string head;
    hc::BodySource body;
    std::uint64_t length;
    int status;
  };
  // The two announced-length cases can be refused on the length alone. The chunked ones announce
  // none, so they are refused at a cap as they arrive. A part without a name is refused as bad
  // (400) rather than as too large.
  const Case cases[] = {
      {"1 GiB announced", hc::upload_head(b, static_cast<long long>(gib)),
       hc::endless_body(file_part, false), gib, 413},
      {"1 GiB announced, waiting for 100", expecting, hc::body_of(""), 0, 413},
      {"1 GiB chunked", hc::upload_head(b, -1), hc::endless_body(file_part, true), gib, 413},
      {"10,000 tiny parts", hc::upload_head(b, static_cast<long long>(tiny_parts.size())),
       hc::body_of(tiny_parts), tiny_parts.size(), 413},
      {"a part without a name", hc::upload_head(b, -1),
       hc::endless_body("--" + b + "\r\nContent-Disposition: form-data; filename=\"m\"\r\n\r\n",
                        true),
       gib, 400},
  };
  for (const Case& c : cases) {
    const hc::SendOutcome outcome =
        hc::send_regardless(server->port(), c.head, c.body, c.length, 60, true);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_TRUE(outcome.closed) << c.name;
    EXPECT_FALSE(outcome.deadline_passed) << c.name;
    // What the socket buffers and the short drain after the refusal take in, and no more.
    EXPECT_LT(outcome.body_sent, std::uint64_t{32} << 20) << c.name;
  }
  // Staged files of refused uploads do not stay in incoming/.
  for (const char* folder : {"incoming", "maps", "placedworlds"}) {
    EXPECT_TRUE(std::filesystem::is_empty(root.file(folder))) << folder;
  }
}

// Connections that never finish their request heads hold a worker each; ordinary requests
// beside them still get theirs.
TEST_F(VexelServiceTest, AnswersRequestsWhileSlowConnectionsAreOpen) {
  namespace hc = vexel_service::testing;
  // Each of the 64 sockets sends a request head without its closing blank line and then keeps
  // quiet.
  std::vector<hc::Socket> slow;
  for (int i = 0; i < 64; ++i) {
    slow.emplace_back(server->port());
    ASSERT_TRUE(slow.back().send_all("GET /api/worlds/w1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // Each ordinary request must get its 200 within 5 seconds while the slow heads are still open.
  for (int i = 0; i < 16; ++i) {
    // The deadline is well inside the time a slow head is allowed.
    const hc::SendOutcome outcome = hc::send_regardless(
        server->port(), "GET /api/worlds/w1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", hc::body_of(""),
        0, 5);
    EXPECT_EQ(outcome.status, 200) << i;
  }
}

// A port another service listens on is refused, not shared; once that service has gone, the
// port can be taken again at once.
TEST_F(VexelServiceTest, AnotherServiceOnATakenPortIsRefusedAndThePortIsFreeOnceItHasGone) {
  const int port = server->port();
  const std::string id = upload("", "");
  ASSERT_FALSE(id.empty());
  // A second Server on the taken port throws instead of sharing it.
  EXPECT_THROW(vexel_service::Server(service, "127.0.0.1", port), std::runtime_error);
  server.reset();
  // The same port is bound again right away. The same Service serves it, so the stored upload
  // still downloads.
  server = std::make_unique<vexel_service::Server>(service, "127.0.0.1", port);
  EXPECT_EQ(download(id).size(), 1u);
}

// The page's routes take the scripted faults as the service's own do, so the app's failures to
// load its page can be tried against a real server: each fault fails the next request of its
// prefix once, and the request after it is answered as usual.
TEST(VexelServiceFaultTest, ScriptedFaultsReachThePagesRoutesOnce) {
  util::testing::TempDirectory root, page;
  write_text_file(page.file("index.html"), "<html>the page</html>");
  write_text_file(root.file("placeholder"), "");
  vexel_service::Options options;
  options.root = root.path();
  auto service = std::make_shared<vexel_service::Service>(options);
  // The page site's routes are registered ahead of the service's, and each runs under the faults
  // scripted on this service.
  vexel_service::Server server(service, "127.0.0.1", 0, [&](httplib::Server& routes) {
    vexel_service::attach_page_site(routes, *service, page.path());
  });
  httplib::Client http("127.0.0.1", server.port());
  struct Case {
    const char* prefix;
    const char* path;
    const char* fault;
    int status;        // 0: no reply arrives whole
    const char* body;  // nullptr: not looked at
  };
  // A prefix is matched as the start of the path, so "/app/creations" takes "/app/creations.json"
  // and "/app" takes "/app" itself. A 500 fault replies with the body "scripted fault\n". An empty
  // fault gives 200 with no body.
  const Case cases[] = {
      {"/app/", "/app/", "500", 500, "scripted fault\n"},
      {"/app/", "/app/", "503", 503, nullptr},
      {"/app/", "/app/", "drop", 0, nullptr},
      {"/app/", "/app/", "truncate:5", 0, nullptr},
      {"/app/", "/app/", "empty", 200, ""},
      {"/app/", "/app/", "delay:0.05", 200, "<html>the page</html>"},
      {"/app/creations", "/app/creations.json", "500", 500, nullptr},
      {"/app/images/", "/app/images/w1", "drop", 0, nullptr},
      {"/app", "/app", "500", 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.fault);
    service->add_fault(c.prefix, vexel_service::parse_fault(c.fault));
    const httplib::Result faulted = http.Get(c.path);
    if (c.status == 0) {
      EXPECT_FALSE(faulted) << faulted->status << " " << faulted->body;
    } else {
      ASSERT_TRUE(faulted);
      EXPECT_EQ(faulted->status, c.status);
      if (c.body) {
        EXPECT_EQ(faulted->body, c.body);
      }
    }
    // Used once: the same request is answered as usual now.
    const httplib::Result after = http.Get(c.path);
    ASSERT_TRUE(after);
    EXPECT_LT(after->status, 500);
    if (std::string(c.path) == "/app/") {
      EXPECT_EQ(after->body, "<html>the page</html>");
    }
  }
}

TEST(VexelServiceFaultTest, ParsesFaultTexts) {
  // Each single fault text sets only its own field.
  EXPECT_EQ(vexel_service::parse_fault("503").status, 503);
  EXPECT_TRUE(vexel_service::parse_fault("drop").drop);
  EXPECT_TRUE(vexel_service::parse_fault("empty").empty);
  EXPECT_EQ(vexel_service::parse_fault("delay:1.5").delay_seconds, 1.5);
  EXPECT_EQ(vexel_service::parse_fault("truncate:10").truncate_at, 10);
  // A delay may come before another fault, and both then take effect.
  const vexel_service::Fault late = vexel_service::parse_fault("delay:2,500");
  EXPECT_EQ(late.delay_seconds, 2);
  EXPECT_EQ(late.status, 500);
  // Rejected texts: an empty text, statuses out of range, trailing characters, negative or missing
  // numbers, and a comma list other than one delay followed by one other fault.
  for (const char* bad : {"", "99", "600", "500x", "delay:", "delay:-1", "truncate:a", "nope",
                          "delay:1,", "delay:1,delay:2", "delay:x,500", "500,delay:1"}) {
    EXPECT_THROW(vexel_service::parse_fault(bad), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(vexel_service::is_safe_id("p_1-A"));
  // Dots, slashes, spaces, percent signs and the empty string are all refused. So is a
  // 65-character id, one more than the 64 allowed.
  for (const char* bad : {"", "..", "a/b", "a.b", "a b", "%2e"}) {
    EXPECT_FALSE(vexel_service::is_safe_id(bad)) << bad;
  }
  EXPECT_FALSE(vexel_service::is_safe_id(std::string(65, 'a')));
}

}  // namespace
