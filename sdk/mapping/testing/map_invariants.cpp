/*
 * Tests a map's internal consistency and returns a gtest result whose message names the first
 * broken rule with the ids or indices involved. The checks go from size limits, through the id
 * tables both ways and free ids, to measurement–observation links, valid neighbour lists, and
 * covisibility. Covisibility must be symmetric and must equal counts recomputed from the
 * observations. Later checks index key frames and measurements through observation fields that
 * earlier checks have already bounded.
 */
#include "sdk/mapping/testing/map_invariants.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace slam::testing {

namespace {

::testing::AssertionResult fail(const std::string& text) {
  return ::testing::AssertionFailure() << text;
}

// b defaults to -1, so that describe("x", 3) prints "x (3)" and describe("x", 3, 5) prints "x (3,
// 5)".
std::string describe(const char* what, int a, int b = -1) {
  std::ostringstream out;
  out << what << " (" << a;
  if (b >= 0) out << ", " << b;
  out << ")";
  return out.str();
}

}  // namespace

::testing::AssertionResult check_invariants(const Map& map) {
  const int keyframe_count = static_cast<int>(map.keyframes.size());
  const int point_count = static_cast<int>(map.points.size());
  if (keyframe_count > Map::kMaxKeyframes) return fail("more key frames than indices");
  if (map.removed_keyframe_poses.size() > Map::kMaxRemovedPoses) {
    return fail("more than 10 removed poses remembered");
  }
  if (map.point_index.size() > static_cast<std::size_t>(Map::kMaxPointId) + 1) {
    return fail("point id table past 16-bit ids");
  }

  // Id tables and positions, both ways.
  int live_keyframes = 0;
  for (int id = 0; id < static_cast<int>(map.keyframe_index.size()); ++id) {
    const int i = map.keyframe_index[id];
    // -1 marks an unused id, and any other negative value is caught as out of range.
    if (i == -1) continue;
    ++live_keyframes;
    if (i < 0 || i >= keyframe_count) return fail(describe("key-frame id maps outside", id, i));
    if (map.keyframes[i].id != id) return fail(describe("key-frame id table disagrees", id, i));
  }
  // Each live entry must point to a key frame carrying that id, so two ids cannot share a
  // position. Equal counts then mean every key frame has exactly one id.
  if (live_keyframes != keyframe_count) return fail("key frames missing from the id table");
  for (int i = 0; i < keyframe_count; ++i) {
    const KeyFrame& k = map.keyframes[i];
    if (k.index != i) return fail(describe("key frame's index is not its position", i));
    if (k.map != &map) return fail(describe("key frame's map pointer elsewhere", i));
  }
  int live_points = 0;
  for (int id = 0; id < static_cast<int>(map.point_index.size()); ++id) {
    const int i = map.point_index[id];
    if (i == -1) continue;
    ++live_points;
    if (i < 0 || i >= point_count) return fail(describe("point id maps outside", id, i));
    if (map.points[i].id != id) return fail(describe("point id table disagrees", id, i));
  }
  if (live_points != point_count) return fail("points missing from the id table");
  // Free ids are erased ones, each listed once, and nothing may name them any more.
  std::vector<char> free(map.point_index.size(), 0);
  for (int id : map.free_point_ids) {
    if (id < 0 || id >= static_cast<int>(map.point_index.size()) || map.point_index[id] != -1) {
      return fail(describe("free point id outside the table or in use", id));
    }
    if (free[id]) return fail(describe("free point id listed twice", id));
    free[id] = 1;
  }
  for (const MapPlane& plane : map.planes) {
    for (int id : plane.assigned_points) {
      // Plane ids are not bounded by any other check, so out-of-table ids are passed over here.
      if (id >= 0 && id < static_cast<int>(free.size()) && free[id]) {
        return fail(describe("plane lists a free point id", id));
      }
    }
  }

  // Measurements against observations, and the covisibility they imply.
  for (int i = 0; i < keyframe_count; ++i) {
    const KeyFrame& k = map.keyframes[i];
    for (int j = 0; j < static_cast<int>(k.measurements.size()); ++j) {
      const Measurement& m = k.measurements[j];
      if (m.keyframe_index() != i) return fail(describe("measurement's key-frame bits", i, j));
      const MapPoint* p = map.point_by_id(m.map_point_id);
      if (p == nullptr) return fail(describe("measurement names an erased point", i, j));
      // Each measurement must be linked back from exactly one observation of its point.
      int links = 0;
      for (const Observation& o : p->observations) {
        if (o.keyframe_index == i && o.measurement_index == j) ++links;
      }
      if (links != 1) return fail(describe("measurement without exactly one observation", i, j));
    }
  }
  // Each pair is counted in both orders, once per shared point.
  std::map<std::pair<int, int>, int> shared;  // (key-frame id, key-frame id) -> points
  for (int pi = 0; pi < point_count; ++pi) {
    const MapPoint& p = map.points[pi];
    if (p.map != &map) return fail(describe("point's map pointer elsewhere", pi));
    // Deleted or protected points may be left without observations.
    if (p.observations.empty() && !p.deleted && !p.is_protected) {
      return fail(describe("live unprotected point without observations", p.id));
    }
    std::set<int> seen;
    for (const Observation& o : p.observations) {
      if (o.keyframe_index >= keyframe_count) {
        return fail(describe("observation of a missing key frame", p.id, o.keyframe_index));
      }
      const KeyFrame& k = map.keyframes[o.keyframe_index];
      if (o.measurement_index >= k.measurements.size()) {
        return fail(describe("observation of a missing measurement", p.id, o.keyframe_index));
      }
      if (k.measurements[o.measurement_index].map_point_id != p.id) {
        return fail(
            describe("observation's measurement names another point", p.id, o.keyframe_index));
      }
      // Each point may be observed at most once per key frame, so that every pair counts a shared
      // point only once.
      if (!seen.insert(o.keyframe_index).second) {
        return fail(describe("point observed twice in one key frame", p.id, o.keyframe_index));
      }
    }
    for (const Observation& a : p.observations) {
      for (const Observation& b : p.observations) {
        if (a.keyframe_index == b.keyframe_index) continue;
        // The counts are keyed by id, because covisibility stores ids.
        ++shared[{map.keyframes[a.keyframe_index].id, map.keyframes[b.keyframe_index].id}];
      }
    }
  }
  // A neighbour list marked valid must list the counts as they are now, largest first.
  for (const KeyFrame& k : map.keyframes) {
    if (!k.neighbours_valid()) continue;
    // Valid, so reading it rebuilds nothing.
    std::vector<std::pair<int, int>> listed = const_cast<KeyFrame&>(k).neighbours();
    for (std::size_t i = 1; i < listed.size(); ++i) {
      if (listed[i - 1].second < listed[i].second) {
        return fail(describe("neighbour list out of order", k.id));
      }
    }
    // Sorting by id lets the comparison ignore the count order already checked above.
    std::sort(listed.begin(), listed.end());
    if (listed != std::vector<std::pair<int, int>>(k.covisibility.begin(), k.covisibility.end())) {
      return fail(describe("neighbour list marked valid but stale", k.id));
    }
  }
  std::map<std::pair<int, int>, int> stored;
  for (const KeyFrame& k : map.keyframes) {
    for (const auto& [other, count] : k.covisibility) {
      // Pairs whose count has dropped to zero must be erased rather than kept.
      if (count <= 0) return fail(describe("covisibility count not positive", k.id, other));
      if (other == k.id) return fail(describe("key frame covisible with itself", k.id));
      stored[{k.id, other}] = count;
    }
  }
  for (const auto& [pair, count] : stored) {
    const auto mirror = stored.find({pair.second, pair.first});
    if (mirror == stored.end() || mirror->second != count) {
      return fail(describe("covisibility not symmetric", pair.first, pair.second));
    }
  }
  // Pairs missing on one side default to 0, so a stored count of 3 with no shared points is
  // reported as 3 against 0.
  std::map<std::pair<int, int>, std::pair<int, int>> both;  // (stored, recomputed)
  for (const auto& [pair, count] : stored) both[pair].first = count;
  for (const auto& [pair, count] : shared) both[pair].second = count;
  for (const auto& [pair, counts] : both) {
    if (counts.first == counts.second) continue;
    std::ostringstream out;
    out << "covisibility of key frames " << pair.first << " and " << pair.second << " is "
        << counts.first << ", points shared " << counts.second;
    return fail(out.str());
  }
  return ::testing::AssertionSuccess();
}

}  // namespace slam::testing
