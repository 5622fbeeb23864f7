// Test support for the mapper: a scope that restores the process-wide configuration, a
// watchdog for calls that must return, and queued key frames made from the map builder's
// views.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/mapper.h"

namespace slam::testing {

// Restores vision::global_config as it was when the scope began.
class ScopedGlobalConfig {
 public:
  ScopedGlobalConfig();
  ~ScopedGlobalConfig();
  ScopedGlobalConfig(const ScopedGlobalConfig&) = delete;
  ScopedGlobalConfig& operator=(const ScopedGlobalConfig&) = delete;

 private:
  vision::ConfigStore saved_;
};

// Runs body on a thread of its own and waits up to limit for it. On time-out calls rescue
// (which must make body return), waits for the thread and returns false.
bool finishes_within(std::chrono::milliseconds limit, const std::function<void()>& body,
                     const std::function<void()>& rescue);

// Measurements of up to max_count points of map that project into keyframe (level 0, at their
// exact projections), as the tracker would hand them over with the key frame.
std::vector<Measurement> measurements_in_view(const Map& map, const KeyFrame& keyframe,
                                              int max_count);

// Polls until done() holds or limit passes; returns done()'s last answer.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace slam::testing
