// The SDK readings the mode screens act on, each a replaceable function: by default the public
// vexel_ functions on the current instance (neutral values without one); tests and tools that
// drive a screen without a tracking map hand in their own. Main thread.
#pragma once

#include <array>
#include <functional>
#include <vector>

// A key frame's camera centre in the main plane's frame, SDK units.
using KeyframePosition = std::array<double, 3>;

struct ScreenSdk {
  // The public functions.
  ScreenSdk();

  // The SDK state code (vexel_get_state).
  std::function<int()> state;
  // How far the map has grown, 0..1.
  std::function<float()> map_progress;
  std::function<bool()> main_plane_horizontal;
  // One per key frame of the current map; empty without one.
  std::function<std::vector<KeyframePosition>()> keyframe_positions;
};
