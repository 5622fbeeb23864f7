// Test check of a map's consistency: ids and positions agree with the id tables, free point ids
// are erased ones that no measurement or plane names, every measurement names a point and
// measurement and observation link each other exactly once, back-pointers point at the map,
// points without observations are deleted unless protected, every covisibility count equals
// the count recomputed from the observations, and neighbour lists marked valid are current.
#pragma once

#include <gtest/gtest.h>

#include "sdk/mapping/map.h"

namespace slam::testing {

// Success, or a failure that names the first broken rule and the records involved.
::testing::AssertionResult check_invariants(const Map& map);

}  // namespace slam::testing
