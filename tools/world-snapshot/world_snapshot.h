// Renders a window of a saved world offscreen with the app's own loader, mesher and engine, as
// seen from a chosen angle, so a world can be looked at without a camera. Makes its own GL
// context on the calling thread; the loader's worker step runs on a second thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SnapshotOptions {
  std::string region_path;
  std::string resource_dir;        // holding "blockterra.yaml" and "terrain2.png", ending in '/'
  int window_x = 0, window_z = 0;  // region column and row of the window's first chunk
  int ymin = 0, ymax = 127;
  double azimuth_degrees = 45;    // turn about the world's up axis
  double elevation_degrees = 35;  // 90 looks straight down
  int width = 640, height = 480;
  long triangle_budget = -1;  // -1: the "blockterra.max_world_triangles" setting
};

struct Snapshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first
};

// Throws std::invalid_argument for options out of range and std::runtime_error when the
// region file or the GL context cannot be had.
Snapshot render_world_snapshot(const SnapshotOptions& options);
