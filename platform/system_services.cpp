#include "platform/system_services.h"

#include <glib.h>
#include <sys/utsname.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/app_paths.h"
#include "sdk/core/file_util.h"

namespace platform {
namespace {

std::atomic<SystemServices*> installed_services{nullptr};

// Starts a program without a shell, so no argument is ever read as shell syntax; GLib reaps it.
bool spawn_detached(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  const bool started =
      g_spawn_async(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

bool on_path(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

}  // namespace

SystemServices& system_services() {
  SystemServices* services = installed_services.load(std::memory_order_acquire);
  if (services) return *services;
  static LinuxSystemServices* linux_services = new LinuxSystemServices();
  return *linux_services;
}

void set_system_services(SystemServices* services) {
  installed_services.store(services, std::memory_order_release);
}

bool LinuxSystemServices::open_url(const std::string& url) {
  return can_open_urls() && spawn_detached({"xdg-open", url});
}

bool LinuxSystemServices::can_open_urls() {
  return on_path("xdg-open");
}

std::string LinuxSystemServices::device_id() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string path = data_folder() + "/unique_id";
  const std::vector<std::string> lines = util::read_lines(path);
  if (!lines.empty() && !lines[0].empty()) return lines[0];
  gchar* uuid = g_uuid_string_random();
  const std::string id(uuid);
  g_free(uuid);
  util::write_lines(path, {id});
  return id;
}

std::string LinuxSystemServices::device_type() {
  struct utsname name {};
  return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

void LinuxSystemServices::play_sound(const std::string& path) {
  if (path.empty() || !on_path("canberra-gtk-play")) return;
  spawn_detached({"canberra-gtk-play", "--file=" + path});
}

}  // namespace platform
