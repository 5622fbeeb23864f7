/*
 * Sets up the process-wide configuration store: built-in profiles once per process, then the
 * folder's files, then single values. Each body runs inside util::guarded under its function's
 * name, and the tests find that name in the standard-error report of a failure.
 */
#include "sdk/engine/vexel_config.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sdk/core/builtin_profiles.h"
#include "sdk/core/guarded.h"
#include "sdk/core/config_store.h"

namespace {

std::atomic<bool> profiles_loaded{false};

}  // namespace

void vexel_load_profiles(const char* device_model) {
  // The flag is set before loading starts, so every later call returns at once, even one racing on
  // another thread or following a load that failed.
  if (profiles_loaded.exchange(true)) return;
  util::guarded("vexel_load_profiles", [&] {
    // Replacing the store with a fresh one drops any value set before this call, as the test
    // checks.
    vision::global_config = vision::ConfigStore();
    vision::load_builtin_profiles(vision::global_config, device_model);
  });
}

void vexel_load_config_files(const char* folder, const char* device_model) {
  util::guarded("vexel_load_config_files", [&] {
    // Thrown inside guarded, so a null folder is reported like any other failure.
    if (!folder) throw std::invalid_argument("no folder given");
    const std::string base = std::string(folder) + "/";
    vision::global_config.load_file(base + "Vexel.conf", "");
    for (const std::string& suffix : vexel_device_profile_candidates(device_model))
      vision::global_config.load_file(base + "Vexel_" + suffix + ".conf", "");
  });
}

void vexel_set_config_value(const char* key, const char* value) {
  util::guarded("vexel_set_config_value", [&] {
    if (!key || !value) throw std::invalid_argument("null key or value");
    vision::global_config.set_string(key, value);
  });
}
