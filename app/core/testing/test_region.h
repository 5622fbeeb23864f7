// A small world file for the session's tests: one region whose chunk (5, 5) has a stone floor at
// y 0, inside the 10 x 10 chunk window every world shows. Written in code, never checked in.
#pragma once

#include <string>

namespace core_testing {

// Writes the region file to the path and returns the path.
std::string write_floor_region(const std::string& path);

}  // namespace core_testing
