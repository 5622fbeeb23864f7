// Costs of reading a world window: the 100 chunks of a 10 x 10 window read from the region
// file (inflate, parse, build chunks with their light), and NBT parsing alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/world/chunk.h"
#include "app/world/nbt_reader.h"
#include "app/world/region_file.h"
#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"

namespace {

using world_testing::terrain_chunk;

// Builds the 10 x 10 region once, on the first SetUp; the static members then serve both
// benchmarks. The seed 7 and the fixed loop order give the same terrain on every run.
class WorldWindow : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (region_) return;
    std::mt19937 rng(7);
    RegionWriter w;
    for (int z = 0; z < 10; ++z) {
      for (int x = 0; x < 10; ++x) {
        const auto bytes = terrain_chunk(x, z, rng).nbt();
        // Keeps the uncompressed NBT of the first chunk, at (0, 0), for the parse-only benchmark.
        if (inflated_.empty()) inflated_ = bytes;
        w.add_chunk(x, z, bytes);
      }
    }
    region_ = std::make_unique<RegionFile>(w.bytes());
  }

 protected:
  static std::unique_ptr<RegionFile> region_;
  static std::vector<std::uint8_t> inflated_;
};

std::unique_ptr<RegionFile> WorldWindow::region_;
std::vector<std::uint8_t> WorldWindow::inflated_;

BENCHMARK_DEFINE_F(WorldWindow, LoadWindowChunks)(benchmark::State& state) {
  // The vector is rebuilt each iteration, so freeing the previous iteration's 100 chunks also
  // falls within the timed span.
  for (auto _ : state) {
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (int z = 0; z < 10; ++z) {
      for (int x = 0; x < 10; ++x) chunks.push_back(region_->load_chunk(x, z, 0, 4));
    }
    benchmark::DoNotOptimize(chunks.data());
  }
}
BENCHMARK_REGISTER_F(WorldWindow, LoadWindowChunks)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(WorldWindow, ParseChunkNbt)(benchmark::State& state) {
  for (auto _ : state) {
    nbt::ByteStream in(inflated_.data(), inflated_.size());
    auto tag = nbt::read_named_tag(in);
    benchmark::DoNotOptimize(tag.get());
  }
  // Reports throughput as the bytes of one chunk's NBT times the number of iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(inflated_.size()));
}
BENCHMARK_REGISTER_F(WorldWindow, ParseChunkNbt);

}  // namespace
