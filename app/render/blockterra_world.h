// One loaded creation: its region file (read whole at construction), a 10 x 10 chunk window,
// the heights shown, its mesh and its placement; and the loader that fills the mesh in two
// steps, the data work on a worker thread and the upload on the GL thread. The world is drawn,
// uploaded and destroyed on the GL thread only, and not touched while the worker step runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/render/world_mesh.h"
#include "app/render/world_transform.h"
#include "app/world/region_file.h"
#include "app/world/window_loader.h"

class BlockDefLib;

class BlockterraWorld {
 public:
  // Throws std::runtime_error for a region file that is missing or too short, and
  // std::invalid_argument when ymax is below ymin.
  BlockterraWorld(const std::string& region_path, const BlockDefLib& blocks,
                  const gl::GLTexture& texture, int ymin, int ymax);

  // Applies the placement to the modelview matrix and draws the mesh for a viewer looking along
  // (x, y, z) in the SDK's space.
  void render(double x, double y, double z);
  // Half the diagonal of the shown box in mesh units (height in blocks, width and depth in
  // chunks, as the display scale expects).
  double radius() const;

  WorldTransform& transform() { return transform_; }
  const BlockDefLib& blocks() const { return blocks_; }
  const RegionFile& region() const { return region_; }
  gl::WorldMesh& mesh() { return mesh_; }
  WorldWindow& window() { return window_; }

 private:
  WorldTransform transform_;
  const BlockDefLib& blocks_;
  RegionFile region_;
  gl::WorldMesh mesh_;
  WorldWindow window_;
};

class BlockterraWorldLoader {
 public:
  explicit BlockterraWorldLoader(std::shared_ptr<BlockterraWorld> world);

  // The worker step: reads, meshes and flushes under "blockterra.max_world_triangles".
  // Throws WindowLoader::Stopped once cancel() has been called, and
  // WindowLoader::NothingToShow for a window that would draw nothing.
  void load();
  // The GL step: uploads the mesh, then reports 1.0.
  void finish();
  // Asks a running worker step to stop at its next chunk; any thread. The world is then
  // part-loaded and must not be finished or drawn.
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

  std::function<void(double)> progress;  // 0.0 to 0.9 from the worker, 1.0 from finish()

 private:
  std::shared_ptr<BlockterraWorld> world_;
  WindowLoader window_loader_;
  std::atomic<bool> cancelled_{false};
};
