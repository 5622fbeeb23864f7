// The data half of loading a world: reads a window of up to 10 x 10 chunks from a region
// file, links neighbours, meshes from the centre outwards ring by ring until a triangle budget
// is spent (narrowing the window to what was meshed), closes the cut and the sides of absent
// chunks with border walls and flushes the mesher into the layer arrays. Single absent or
// damaged chunks are left out; a window with nothing to draw fails. Makes no GL calls; runs on
// one worker thread while nothing else touches the region's window, the chunks or the layer arrays.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/world/chunk_mesher.h"

class Chunk;
class RegionFile;

// The window of chunk columns [x0, x1) and rows [z0, z1) of a region (0..31), and the block
// heights ymin..ymax shown. The loader may narrow the bounds, never the width and depth; mesh
// coordinates count from the first column and row as they were when loading began.
struct WorldWindow {
  std::uint8_t x0 = 0, x1 = 10, width = 10;
  std::uint8_t z0 = 0, z1 = 10, depth = 10;
  std::int32_t ymin = 0, ymax = 0;
};

class WindowLoader {
 public:
  using Progress = std::function<void(double)>;

  // Thrown by load() when its stop flag was raised: the window is left part-loaded.
  struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("world load stopped") {}
  };

  // region, blocks and the layer arrays must outlive the loader; window is narrowed in place.
  WindowLoader(const RegionFile& region, const BlockDefLib& blocks,
               const std::array<MeshArrays*, kMeshLayers>& layers, WorldWindow& window);

  // Thrown by load() for a window with no readable chunk or no block to draw in its heights:
  // a creation that shows nothing is a failed load, not an empty scene.
  struct NothingToShow : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Reports 0.0, 0.1, 0.2, 0.5, 0.7 and 0.9 through progress (when set) as the steps finish.
  // triangle_budget: meshing stops after the ring pass that exceeds it. A raised stop flag
  // (any thread) ends the load at the next chunk with Stopped, so an owner that must go can
  // wait for the worker without waiting for the whole window.
  void load(std::uint32_t triangle_budget, const Progress& progress,
            const std::atomic<bool>* stop = nullptr);

  // The chunk of region column x, row z; null when absent or outside the window.
  std::shared_ptr<Chunk> chunk_at(int x, int z) const;

 private:
  void load_chunks();
  void link_chunks();
  void mesh_rings(std::uint32_t budget);
  void mesh_border();
  void mesh(int x, int z, bool border);
  void unlink(int x, int z, int side);
  void check_stop() const;

  static constexpr int kRegionChunks = 32;

  const RegionFile& region_;
  WorldWindow& window_;
  int origin_x_ = 0, origin_z_ = 0;             // region column and row of window slot (0, 0)
  std::vector<std::shared_ptr<Chunk>> chunks_;  // width x depth, row z outer
  ChunkMesher mesher_;
  const std::atomic<bool>* stop_ = nullptr;
};
