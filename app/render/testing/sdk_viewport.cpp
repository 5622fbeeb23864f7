#include "app/render/testing/sdk_viewport.h"

#include <vector>

#include "sdk/engine/vexel.h"

namespace gl::testing {
namespace {

// Instances made here, kept reachable to the very end of the test program (past static
// destruction, when leaks are looked for).
std::vector<VexelInstance*>& made() {
  static auto* instances = new std::vector<VexelInstance*>();
  return *instances;
}

}  // namespace

ScopedSdkViewport::ScopedSdkViewport(int viewport_width, int viewport_height)
    : previous_(g_vexel_instance) {
  vexel_create(viewport_width, viewport_height, 640, 480, VEXEL_VIDEO_GREY, "test");
  made().push_back(g_vexel_instance);
}

ScopedSdkViewport::~ScopedSdkViewport() {
  g_vexel_instance = previous_;
}

}  // namespace gl::testing
