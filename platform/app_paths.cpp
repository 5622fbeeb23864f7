/*
 * Finds the folders the program reads from and writes to. executable_folder reads /proc/self/exe,
 * and folder_beside_program climbs from that folder towards the root. resources_folder caches that
 * search once, but an override set under paths_mutex takes precedence on every call.
 * resources_folder_or and resource_path build their results on resources_folder. data_folder takes
 * its override or GLib's user data directory and creates the folder each time it is called.
 */
#include "platform/app_paths.h"

#include <glib.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Enough for build trees like build/<preset>/bin under the source tree.
constexpr int kParentsSearched = 5;

// Guards only the two override strings; the cached search in resources_folder is a function-local
// static and does not use it.
std::mutex paths_mutex;
std::string resources_override;
std::string data_override;

std::string executable_folder() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the path is built from the returned length; a failure (-1)
  // or an empty result gives "".
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  const std::string path(buffer.data(), static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  // For example, "/opt/app/bin/vexel" gives "/opt/app/bin".
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Compares each '/'-separated component with ".." exactly, so "a/../b" is refused while "a/..b" is
// kept; a trailing slash yields a final empty component, which passes.
bool leaves_folder(const std::string& name) {
  if (name.empty() || name[0] == '/') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string folder_beside_program(const std::string& name) {
  std::string folder = executable_folder();
  // Tries the executable's folder and up to kParentsSearched parents, six folders in all; from
  // "/bin" the cut leaves "", so the root itself is never tried.
  for (int i = 0; i <= kParentsSearched && !folder.empty(); ++i) {
    const std::string candidate = folder + "/" + name;
    if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR)) return candidate;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) break;
    folder = folder.substr(0, slash);
  }
  return "";
}

std::string resources_folder() {
  {
    std::lock_guard<std::mutex> lock(paths_mutex);
    // An override is checked on every call, so setting or clearing it applies at once, while the
    // search below runs at most once.
    if (!resources_override.empty()) return resources_override;
  }
  // Looked up once: the executable does not move while it runs.
  static const std::string found = folder_beside_program("resources");
  return found;
}

void set_resources_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(paths_mutex);
  resources_override = folder;
}

std::string resources_folder_or(const std::string& given) {
  std::string folder = given.empty() ? resources_folder() : given;
  if (folder.empty()) {
    throw std::runtime_error(
        "no resources folder beside the program or above it: name one with "
        "--resources");
  }
  // Adds a slash only when one is missing: "res" becomes "res/", and "res/" stays as it is.
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string resource_path(const std::string& name) {
  const std::string folder = resources_folder();
  if (folder.empty() || leaves_folder(name)) return "";
  return folder + "/" + name;
}

std::string data_folder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(paths_mutex);
    folder = data_override;
  }
  if (folder.empty()) folder = std::string(g_get_user_data_dir()) + "/vexel";
  // Runs on every call, not only the first; an existing folder is left as it is.
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

void set_data_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(paths_mutex);
  data_override = folder;
}

}  // namespace platform
