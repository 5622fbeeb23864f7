/*
 * Fills the shared vision::global_config for the SDK's C-style entry points: built-in profiles
 * once per process, then config files from a folder, then single values. Every entry point runs
 * its work through reporting_failures, so an exception is printed to std::cerr with the function's
 * name and never reaches the caller.
 */
#include "sdk/core/vexel_config.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sdk/core/builtin_profiles.h"
#include "sdk/core/config_store.h"

namespace {

std::atomic<bool> profiles_loaded{false};

template <typename Body>
void reporting_failures(const char* function, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << function << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << function << ": unknown error" << std::endl;
  }
}

}  // namespace

void vexel_load_profiles(const char* device_model) {
  // exchange sets the flag and returns its old value in one step, so only the first caller, even
  // among concurrent ones, goes on to reset and refill the store.
  if (profiles_loaded.exchange(true)) return;
  reporting_failures("vexel_load_profiles", [&] {
    vision::global_config = vision::ConfigStore();
    vision::load_builtin_profiles(vision::global_config, device_model);
  });
}

void vexel_load_config_files(const char* folder, const char* device_model) {
  reporting_failures("vexel_load_config_files", [&] {
    if (!folder) throw std::invalid_argument("no folder given");
    const std::string base = std::string(folder) + "/";
    vision::global_config.load_file(base + "Vexel.conf", "");
    // Device files are read after the base file, in the order vexel_device_profile_candidates
    // returns.
    for (const std::string& suffix : vexel_device_profile_candidates(device_model))
      vision::global_config.load_file(base + "Vexel_" + suffix + ".conf", "");
  });
}

void vexel_set_config_value(const char* key, const char* value) {
  reporting_failures("vexel_set_config_value", [&] {
    if (!key || !value) throw std::invalid_argument("null key or value");
    vision::global_config.set_string(key, value);
  });
}
