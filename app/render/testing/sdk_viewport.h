// Test support: an SDK instance of a given viewport size made current for a scope, so that the
// overlay views take the scale the app would see on that screen (ui_scale). The instance has
// no frames, no map and no threads; it stays alive after the scope (the SDK never destroys
// one) and the instance current before is restored.
#pragma once

class VexelInstance;

namespace gl::testing {

class ScopedSdkViewport {
 public:
  ScopedSdkViewport(int viewport_width, int viewport_height);
  ~ScopedSdkViewport();
  ScopedSdkViewport(const ScopedSdkViewport&) = delete;
  ScopedSdkViewport& operator=(const ScopedSdkViewport&) = delete;

 private:
  VexelInstance* previous_;
};

}  // namespace gl::testing
