// Costs of turning a world window into a drawn mesh: one natural terrain chunk through the
// mesher; a 10 x 10 chunk window read, built, lit, meshed and flushed (with its peak heap
// against the final vertex and colour arrays); the upload of that window's mesh; and drawing it
// at 640 x 480 on the GL context at hand.
#include "app/render/world_mesh.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <random>

#include "app/world/chunk.h"
#include "app/world/chunk_mesher.h"
#include "app/world/region_file.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "app/world/testing/world_fixtures.h"
#include "app/world/window_loader.h"
#include "platform/gl_context.h"

// Heap accounting for the peak-memory figure: every allocation of the process passes here.
namespace {
// Running total of usable bytes in live blocks handed out by the replaced operator new below, with
// g_heap_peak holding the highest total reached since LoadWindow last reset it.
std::atomic<long long> g_heap_now{0};
std::atomic<long long> g_heap_peak{0};

// Counts malloc_usable_size rather than the requested size, so the total matches what delete
// subtracts. The compare-exchange loop raises the peak only upward: on failure it reloads peak and
// retries until the stored peak is at least now, even when other threads allocate at the same
// time.
void note_alloc(void* p) {
  if (!p) return;
  const long long now = g_heap_now += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// The replaced operators pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// A request for zero bytes asks malloc for one, so each call returns a distinct non-null pointer;
// a failed malloc throws std::bad_alloc as operator new must.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// Subtracts the same usable size that note_alloc added for this block, so allocating and then
// freeing leaves g_heap_now unchanged.
void operator delete(void* p) noexcept {
  if (!p) return;
  g_heap_now -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
// The sized form ignores its size and forwards, so both delete forms keep the counter in step with
// note_alloc's usable-size figure.
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

// Built on first call and shared by every benchmark afterwards.
const BlockDefLib& blocks() {
  static const BlockDefLib lib(world_testing::resource_dir());
  return lib;
}

// The fixed seed 7 and the fixed z-then-x order give the same 10 x 10 terrain on every run, so
// results compare across runs.
const RegionFile& region() {
  static const RegionFile r = [] {
    std::mt19937 rng(7);
    RegionWriter w;
    for (int z = 0; z < 10; ++z)
      for (int x = 0; x < 10; ++x)
        w.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
    return RegionFile(w.bytes());
  }();
  return r;
}

// The returned pointers point into the caller's array, so they are valid only while that array
// lives.
std::array<MeshArrays*, kMeshLayers> pointers(std::array<MeshArrays, kMeshLayers>& layers) {
  return {&layers[0], &layers[1], &layers[2], &layers[3]};
}

// The window's mesh, loaded once with stdout quiet.
const std::array<MeshArrays, kMeshLayers>& window_mesh() {
  // Loaded on first use, so the first benchmark that calls this pays the load outside its timed
  // loop. Setting cout's buffer to null silences the loader's output until the saved buffer is
  // restored.
  static const std::array<MeshArrays, kMeshLayers> layers = [] {
    std::array<MeshArrays, kMeshLayers> out;
    WorldWindow window;
    window.ymax = 127;
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    WindowLoader(region(), blocks(), pointers(out), window).load(20000000, {});
    std::cout.rdbuf(saved);
    return out;
  }();
  return layers;
}

// The light table is initialised before any meshing.
void MeshNaturalChunk(benchmark::State& state) {
  init_light_table();
  // The centre chunk with its four neighbours linked, as inside a window.
  std::shared_ptr<Chunk> c[3][3];
  // Loads the 3 x 3 block of chunks at x and z 4 to 6, so the centre chunk is at (5, 5).
  for (int z = 0; z < 3; ++z)
    for (int x = 0; x < 3; ++x) c[z][x] = region().load_chunk(4 + x, 4 + z, 0, 7);
  // Linking the neighbours lets the mesher look across the centre chunk's four edges instead of
  // treating them as the window's border.
  c[1][1]->neighbours[Chunk::kPlusX] = c[1][2];
  c[1][1]->neighbours[Chunk::kMinusX] = c[1][0];
  c[1][1]->neighbours[Chunk::kPlusZ] = c[2][1];
  c[1][1]->neighbours[Chunk::kMinusZ] = c[0][1];
  // Keeps the count from the last iteration for the counter, since each run meshes the same chunk.
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    // Fresh arrays each iteration, so the time includes growing them from empty.
    std::array<MeshArrays, kMeshLayers> layers;
    ChunkMesher mesher(blocks(), pointers(layers), 0, 127);
    mesher.mesh_chunk(*c[1][1], 5, 5, false);
    mesher.flush();
    triangles = mesher.triangle_count();
    benchmark::DoNotOptimize(layers[0].vertices.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(MeshNaturalChunk)->Unit(benchmark::kMillisecond);

void LoadWindow(benchmark::State& state) {
  init_light_table();
  // Building the block library and the region here keeps their one-time cost out of the first
  // timed iteration.
  blocks();
  region();
  double ratio = 0, final_mb = 0;
  for (auto _ : state) {
    std::array<MeshArrays, kMeshLayers> layers;
    WorldWindow window;
    window.ymax = 127;
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    // Resetting the peak to the current total makes peak minus before the extra heap the load
    // needed at its highest point.
    const long long before = g_heap_now.load();
    g_heap_peak = before;
    {
      // The loader lives in its own scope, so its working memory is freed before the arrays are
      // measured, while its peak use is still recorded.
      WindowLoader loader(region(), blocks(), pointers(layers), window);
      loader.load(20000000, {});
    }
    std::cout.rdbuf(saved);
    // Sums capacities, not sizes, since capacity is what the finished arrays actually hold.
    long long arrays = 0;
    for (const MeshArrays& a : layers)
      arrays += static_cast<long long>(a.vertices.capacity() * sizeof(MeshVertex) +
                                       a.colours.capacity() * sizeof(MeshColour));
    // Example: if the heap rose at most 30 MiB above before and the arrays hold 10 MiB, the ratio
    // is 3.0.
    ratio = static_cast<double>(g_heap_peak.load() - before) / static_cast<double>(arrays);
    final_mb = static_cast<double>(arrays) / (1 << 20);
  }
  state.counters["peak_heap_over_arrays"] = ratio;
  state.counters["arrays_MB"] = final_mb;
}
BENCHMARK(LoadWindow)->Unit(benchmark::kMillisecond);

// The GL context is created on the first SetUp and kept in a static member, so every benchmark of
// this fixture draws on the same 640 x 480 context.
class GlWindow : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (!context_) context_ = std::make_unique<gl::GlContext>(640, 480);
  }

 protected:
  static std::unique_ptr<gl::GlContext> context_;
};
std::unique_ptr<gl::GlContext> GlWindow::context_;

BENCHMARK_DEFINE_F(GlWindow, UploadWindowMesh)(benchmark::State& state) {
  const auto& source = window_mesh();
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  for (auto _ : state) {
    // Copying the cached arrays into a new mesh is paused, so only the upload and the wait for GL
    // to finish are timed.
    state.PauseTiming();
    auto mesh = std::make_unique<gl::WorldMesh>();
    for (int l = 0; l < kMeshLayers; ++l) mesh->buffer(l).arrays = source[l];
    state.ResumeTiming();
    mesh->upload();
    glFinish();
    state.PauseTiming();
    // Releasing the mesh is also kept out of the timed span.
    mesh.reset();
    state.ResumeTiming();
  }
  std::cout.rdbuf(saved);
}
BENCHMARK_REGISTER_F(GlWindow, UploadWindowMesh)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(GlWindow, DrawWindowMesh)(benchmark::State& state) {
  const auto& source = window_mesh();
  gl::WorldMesh mesh;
  for (int l = 0; l < kMeshLayers; ++l) mesh.buffer(l).arrays = source[l];
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  // Uploaded once, outside the loop, so each iteration times only clearing, drawing and glFinish.
  mesh.upload();
  std::cout.rdbuf(saved);
  glEnable(GL_DEPTH_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The 4.8 by 3.6 view volume has the same 4 : 3 ratio as the 640 x 480 framebuffer.
  glOrthof(-2.4f, 2.4f, -1.8f, 1.8f, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(35, 1, 0, 0);
  glRotatef(-45, 0, 1, 0);
  glTranslatef(-1.6f, -1.3f, -1.6f);
  glScalef(1.0f / 3200, 1.0f / 3200, 1.0f / 3200);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mesh.draw(-0.58, -0.57, -0.58);
    // glFinish makes the iteration wait until the frame is actually drawn rather than just queued.
    glFinish();
  }
  // Three vertices per triangle: for example 30,000 vertices across the four layers give 10,000
  // triangles.
  state.counters["triangles"] =
      static_cast<double>(mesh.buffer(0).vertex_count() + mesh.buffer(1).vertex_count() +
                          mesh.buffer(2).vertex_count() + mesh.buffer(3).vertex_count()) /
      3;
}
BENCHMARK_REGISTER_F(GlWindow, DrawWindowMesh)->Unit(benchmark::kMillisecond);

}  // namespace
