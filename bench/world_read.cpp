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

namespace {

// Rolling terrain about 64 high: stone with ores, dirt, grass, air above; sky light fades
// below the surface and a few torches light caves.
nbt::ChunkFixture terrain_chunk(int cx, int cz, std::mt19937& rng) {
  nbt::ChunkFixture f;
  f.x_pos = cx;
  f.z_pos = cz;
  for (int s = 0; s < 5; ++s) f.sections[s];
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      const int wx = cx * 16 + x, wz = cz * 16 + z;
      const int height = 62 + static_cast<int>(6 * std::sin(wx * 0.11) + 5 * std::cos(wz * 0.07));
      (*f.height_map)[static_cast<std::size_t>(z * 16 + x)] = height + 1;
      for (int y = 0; y < 80; ++y) {
        std::uint8_t id = 0;
        if (y == 0) {
          id = 7;
        } else if (y < height - 3) {
          const unsigned r = rng() % 100;
          id = r < 3 ? 16 : r < 4 ? 15 : r < 6 ? 13 : 1;
        } else if (y < height) {
          id = 3;
        } else if (y == height) {
          id = 2;
        } else if (y == height + 1 && rng() % 10 == 0) {
          id = 31;
          f.set_data(x, y, z, 1);
        }
        f.set_block(x, y, z, id);
        f.set_sky_light(x, y, z, static_cast<std::uint8_t>(std::clamp(15 - (height - y), 0, 15)));
        if (id == 0 && y < height && rng() % 50 == 0) f.set_block_light(x, y, z, 14);
      }
    }
  }
  return f;
}

class WorldWindow : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (region_) return;
    std::mt19937 rng(7);
    RegionWriter w;
    for (int z = 0; z < 10; ++z) {
      for (int x = 0; x < 10; ++x) {
        const auto bytes = terrain_chunk(x, z, rng).nbt();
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(inflated_.size()));
}
BENCHMARK_REGISTER_F(WorldWindow, ParseChunkNbt);

}  // namespace
