// Small world files for the session's tests: one region whose chunk (5, 5) has a stone floor at
// y 0, inside the 10 x 10 chunk window every world shows, and generated terrain. Written in
// code, never checked in.
#pragma once

#include <string>

namespace core_testing {

// Writes the region file to the path and returns the path.
std::string write_floor_region(const std::string& path);

// A sound region file whose window shows nothing: its one chunk (the same floor) lies at
// (20, 20), outside the window; returns the path.
std::string write_empty_window_region(const std::string& path);

// A region of generated terrain (about 64 blocks high, grass on top) in the side x side chunks
// around the middle of the window, the same every time; returns the path.
std::string write_terrain_region(const std::string& path, int side = 10);

}  // namespace core_testing
