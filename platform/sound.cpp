#include "platform/sound.h"

#include <string>

#include "platform/app_paths.h"
#include "platform/system_services.h"
#include "sdk/core/file_util.h"

namespace platform {
namespace {

// The resource's path once loaded; "" when it is missing. Main thread only.
std::string& pop_path() {
  static std::string path;
  return path;
}

}  // namespace

void sound_load_pop() {
  pop_path().clear();
  // The formats the desktop's event-sound player reads.
  for (const char* name : {"pop.oga", "pop.wav"}) {
    const std::string path = resource_path(name);
    if (!path.empty() && util::file_exists(path)) {
      pop_path() = path;
      return;
    }
  }
}

void sound_play_pop(bool skip) {
  if (skip || pop_path().empty()) return;
  system_services().play_sound(pop_path());
}

}  // namespace platform
