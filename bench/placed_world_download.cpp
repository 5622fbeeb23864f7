// Opening a shared placement against the local service in this process: the placed-world
// record, the world record, a 4 MiB world file and a 2 MiB map file, with a cold cache (every
// file downloaded and stored) and with a warm one (only the two records travel). Wall time of
// the whole task on the main run loop; the service shares the machine.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/core/api_client.h"
#include "app/core/cache_manager.h"
#include "app/core/download_placed_world_task.h"
#include "app/net/testing/main_loop.h"
#include "app/net/transfer.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"
#include "tools/vexel-service/vexel_service.h"

namespace {

constexpr std::size_t kWorldBytes = 4u << 20;
constexpr std::size_t kMapBytes = 2u << 20;

std::string filler(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

struct Setup {
  util::testing::TempDirectory root;
  util::testing::TempDirectory documents;
  std::unique_ptr<vexel_service::Server> server;
  std::unique_ptr<CacheManager> cache;
  std::unique_ptr<APIClient> client;

  Setup() {
    network::Transfer::global_init();
    vexel_service::Options options;
    options.root = root.path();
    options.signing_key = "k";
    server = std::make_unique<vexel_service::Server>(
        std::make_shared<vexel_service::Service>(options), "127.0.0.1", 0);
    util::testing::write_text_file(root.file("worlds/w1.json"), R"({"ymin":0,"ymax":128})");
    util::testing::write_text_file(root.file("models/w1"), filler(kWorldBytes, 1));
    util::testing::write_text_file(root.file("maps/m1"), filler(kMapBytes, 2));
    util::testing::write_text_file(
        root.file("placedworlds/p1.json"),
        R"({"world_id":"w1","map_id":"m1","transform":"1,0,0,0,0,0,0,1,64"})");
    vision::global_config.set_string(kApiBaseUrlKey, server->url() + "/api");
    vision::global_config.set_string(kMapBaseUrlKey, server->url() + "/maps");
    vision::global_config.set_string(kModelBaseUrlKey, server->url() + "/models");
    cache = std::make_unique<CacheManager>(documents.path());
    client = std::make_unique<APIClient>(cache.get(), "d", "t", "k");
  }

  // True when the task finished with both files in place.
  bool open_placement() {
    auto task = client->download_placed_world("p1");
    bool delivered = false;
    task->on_result = [&](const DownloadPlacedWorldTaskResult& r) {
      delivered = !r.world_path.empty() && !r.map_path.empty();
    };
    task->start();
    return network::testing::run_main_loop_until([&] { return task->done; }, 30.0) && delivered;
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void BM_PlacedWorldDownloadColdCache(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    s.cache->clear();
    state.ResumeTiming();
    if (!s.open_placement()) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kWorldBytes + kMapBytes));
}
BENCHMARK(BM_PlacedWorldDownloadColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlacedWorldDownloadWarmCache(benchmark::State& state) {
  Setup& s = setup();
  if (!s.open_placement()) state.SkipWithError("the first download failed");
  for (auto _ : state) {
    if (!s.open_placement()) {
      state.SkipWithError("the download failed");
      break;
    }
  }
}
BENCHMARK(BM_PlacedWorldDownloadWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
