/*
 * Loads the window's chunks from a region file and meshes them into the given layers. load() runs
 * the steps in a fixed order. It reads the chunks, links each to its in-window neighbours, then
 * meshes rings outward from the centre until the triangle budget is passed, shrinking the window
 * to what was meshed. It then meshes the edge chunks again with their outward sides cut so they
 * are walled, and flushes. Between steps it checks the stop flag and reports progress, and a
 * window with no readable chunk or no triangle throws NothingToShow.
 */
#include "app/world/window_loader.h"

#include <algorithm>

#include "app/world/chunk.h"
#include "app/world/region_file.h"

WindowLoader::WindowLoader(const RegionFile& region, const BlockDefLib& blocks,
                           const std::array<MeshArrays*, kMeshLayers>& layers, WorldWindow& window)
    : region_(region), window_(window), mesher_(blocks, layers, window.ymin, window.ymax) {}

void WindowLoader::load(std::uint32_t triangle_budget, const Progress& progress,
                        const std::atomic<bool>* stop) {
  stop_ = stop;
  // Every report checks the stop flag first, so a stop request throws Stopped between steps even
  // without a progress callback.
  auto report = [this, &progress](double p) {
    check_stop();
    if (progress) progress(p);
  };
  report(0.0);
  load_chunks();
  // A file that is no world at all (every chunk absent or damaged) would open as an empty
  // scene that can still be placed and saved: it fails instead, as a damaged file does.
  if (std::none_of(chunks_.begin(), chunks_.end(),
                   [](const std::shared_ptr<Chunk>& c) { return c != nullptr; })) {
    throw NothingToShow("no readable chunk in the creation's window");
  }
  report(0.1);
  link_chunks();
  report(0.2);
  mesh_rings(triangle_budget);
  report(0.5);
  mesh_border();
  report(0.7);
  mesher_.flush();
  report(0.9);
  mesher_.report();
  if (mesher_.triangle_count() == 0) {
    throw NothingToShow("no block in the creation's window and heights");
  }
}

void WindowLoader::check_stop() const {
  // A null stop pointer means the load cannot be stopped.
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw Stopped();
}

std::shared_ptr<Chunk> WindowLoader::chunk_at(int x, int z) const {
  // Takes region chunk coordinates and shifts them by the origin saved in load_chunks, not the
  // current window bounds, which mesh_rings may shrink.
  x -= origin_x_;
  z -= origin_z_;
  if (x < 0 || z < 0 || x >= window_.width || z >= window_.depth) return nullptr;
  const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(window_.width) * z;
  // Slots skipped in load_chunks stay null, as does any slot load_chunk gave no chunk for.
  return i < chunks_.size() ? chunks_[i] : nullptr;
}

void WindowLoader::load_chunks() {
  origin_x_ = window_.x0;
  origin_z_ = window_.z0;
  chunks_.assign(static_cast<std::size_t>(window_.width) * window_.depth, nullptr);
  // Section range from the window heights: ymin 20 and ymax 100 give sections 1 to 6, clamped to 0
  // to 15.
  const int smin = std::max(0, window_.ymin / 16), smax = std::min(15, window_.ymax / 16);
  // Only chunks inside both the window's x1 and z1 and the region's kRegionChunks are read; the
  // stop flag is checked once per chunk.
  for (int z = 0; z < window_.depth && origin_z_ + z < window_.z1; ++z)
    for (int x = 0; x < window_.width && origin_x_ + x < window_.x1; ++x)
      if (origin_x_ + x < kRegionChunks && origin_z_ + z < kRegionChunks) {
        check_stop();
        chunks_[static_cast<std::size_t>(x) + static_cast<std::size_t>(window_.width) * z] =
            region_.load_chunk(origin_x_ + x, origin_z_ + z, smin, smax);
      }
}

void WindowLoader::link_chunks() {
  for (int z = window_.z0; z < window_.z1; ++z) {
    for (int x = window_.x0; x < window_.x1; ++x) {
      const std::shared_ptr<Chunk> c = chunk_at(x, z);
      if (!c) continue;
      auto in_window = [this](int nx, int nz) {
        return nx >= window_.x0 && nx < window_.x1 && nz >= window_.z0 && nz < window_.z1;
      };
      // Neighbours outside the window are left unset even when loaded, so their sides count as
      // open.
      c->neighbours[Chunk::kPlusX] = in_window(x + 1, z) ? chunk_at(x + 1, z) : nullptr;
      c->neighbours[Chunk::kMinusX] = in_window(x - 1, z) ? chunk_at(x - 1, z) : nullptr;
      c->neighbours[Chunk::kPlusZ] = in_window(x, z + 1) ? chunk_at(x, z + 1) : nullptr;
      c->neighbours[Chunk::kMinusZ] = in_window(x, z - 1) ? chunk_at(x, z - 1) : nullptr;
    }
  }
}

// An absent chunk is skipped; border selects meshing with open sides walled.
void WindowLoader::mesh(int x, int z, bool border) {
  check_stop();
  // Mesh coordinates count from the window's first column and row.
  if (const std::shared_ptr<Chunk> c = chunk_at(x, z))
    mesher_.mesh_chunk(*c, x - origin_x_, z - origin_z_, border);
}

void WindowLoader::unlink(int x, int z, int side) {
  // Resetting the weak pointer opens that side for the mesher and for the expired() test in
  // mesh_border.
  if (const std::shared_ptr<Chunk> c = chunk_at(x, z)) c->neighbours[side].reset();
}

void WindowLoader::mesh_rings(std::uint32_t budget) {
  int x0 = window_.x0, x1 = window_.x1, z0 = window_.z0, z1 = window_.z1;
  // Meshed chunks always fill [xl + 1, xh) by [zl + 1, zh). Each pass adds a column on both sides
  // over the current row span, or a row on both sides over the column span. For x and z 0 to 8, xl
  // is 4 and xh 5: the first column pass meshes nothing and widens the span to columns 4 and 5.
  // The row pass then meshes (4..5, 4) and (4..5, 5).
  int xl = x0 + (x1 - x0) / 2, xh = xl + 1, zl = z0 + (z1 - z0) / 2, zh = zl + 1;
  bool column_pass = true;
  while (xl >= x0 || xh < x1 || zl >= z0 || zh < z1) {
    if (column_pass) {
      const int from = std::max(z0, zl + 1), to = std::min(z1, zh);
      if (xl >= x0) {
        for (int z = from; z < to; ++z) mesh(xl, z, false);
        --xl;
      }
      if (xh < x1) {
        for (int z = from; z < to; ++z) mesh(xh, z, false);
        ++xh;
      }
    } else {
      const int from = std::max(x0, xl + 1), to = std::min(x1, xh);
      if (zl >= z0) {
        for (int x = from; x < to; ++x) mesh(x, zl, false);
        --zl;
      }
      if (zh < z1) {
        for (int x = from; x < to; ++x) mesh(x, zh, false);
        ++zh;
      }
    }
    column_pass = !column_pass;
    // The budget is checked only after a whole pass, so the count can pass it by one pass; the
    // window then shrinks to the meshed rectangle, which mesh_border walls.
    if (mesher_.triangle_count() > budget) {
      window_.x0 = static_cast<std::uint8_t>(std::max(x0, xl + 1));
      window_.x1 = static_cast<std::uint8_t>(std::min(x1, xh));
      window_.z0 = static_cast<std::uint8_t>(std::max(z0, zl + 1));
      window_.z1 = static_cast<std::uint8_t>(std::min(z1, zh));
      return;
    }
  }
}

void WindowLoader::mesh_border() {
  const int x0 = window_.x0, x1 = window_.x1, z0 = window_.z0, z1 = window_.z1;
  // An empty window has no border to wall.
  if (x1 <= x0 || z1 <= z0) return;
  // Corners lose their outward x side first, because the row loops below mesh the corners after
  // cutting only the z sides.
  unlink(x0, z0, Chunk::kMinusX);
  unlink(x1 - 1, z0, Chunk::kPlusX);
  unlink(x0, z1 - 1, Chunk::kMinusX);
  unlink(x1 - 1, z1 - 1, Chunk::kPlusX);
  // With two or more rows the first and last rows are meshed once each; with a single row both of
  // its z sides are cut before one mesh call, so no chunk is meshed twice here.
  if (z1 - z0 >= 2) {
    for (int x = x0; x < x1; ++x) {
      unlink(x, z0, Chunk::kMinusZ);
      mesh(x, z0, true);
      unlink(x, z1 - 1, Chunk::kPlusZ);
      mesh(x, z1 - 1, true);
    }
    for (int z = z0 + 1; z <= z1 - 2; ++z) {
      // With a single column, both x sides are cut before its one mesh call.
      if (x1 - x0 >= 2) {
        unlink(x0, z, Chunk::kMinusX);
        mesh(x0, z, true);
        unlink(x1 - 1, z, Chunk::kPlusX);
        mesh(x1 - 1, z, true);
      } else {
        unlink(x0, z, Chunk::kMinusX);
        unlink(x1 - 1, z, Chunk::kPlusX);
        mesh(x0, z, true);
      }
    }
  } else {
    for (int x = x0; x < x1; ++x) {
      unlink(x, z0, Chunk::kMinusZ);
      unlink(x, z1 - 1, Chunk::kPlusZ);
      mesh(x, z0, true);
    }
  }
  // Chunks inside the window next to an absent one would show a hole into themselves: wall
  // those sides too (the edge chunks above already got theirs).
  for (int z = z0 + 1; z < z1 - 1; ++z) {
    for (int x = x0 + 1; x < x1 - 1; ++x) {
      const std::shared_ptr<Chunk> c = chunk_at(x, z);
      if (!c) continue;
      // expired() is true for a side that was reset or never set, and for a neighbour that no
      // longer exists.
      const bool open_side = std::any_of(c->neighbours.begin(), c->neighbours.end(),
                                         [](const std::weak_ptr<Chunk>& n) { return n.expired(); });
      if (open_side) mesh(x, z, true);
    }
  }
}
