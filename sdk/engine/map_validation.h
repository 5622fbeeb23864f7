// The checks a new map from two views must pass during its first frames of tracking before
// the analyzer trusts it: every key frame looks at the main plane from well above it and the
// tracker follows the map, then plane detection finds a plane. Frame thread; reads the
// published snapshot and never writes it (plane detection runs on a copy).
#pragma once

#include <memory>

namespace slam {

class Map;

enum class NewMapVerdict {
  keep_checking,  // no decision yet
  discard,        // start over from a new first view
  accept,         // planes found: track the map
};

// Frames 6 to 29 of tracking: the map needs a main plane that every key frame sees at
// |normal . direction to the camera| >= 0.25 (about 14.5 degrees above it), and good tracking.
// Any frame: a map that is not stable yet (revision below 5) needs good tracking. From frame
// 30: planes are detected on a copy, handed out through with_planes on acceptance; without
// a plane the map is discarded once it has 4 key frames.
NewMapVerdict judge_new_map(const Map& map, int frame_count, bool tracking_good, bool stable_map,
                            std::shared_ptr<Map>* with_planes);

}  // namespace slam
