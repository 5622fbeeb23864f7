/*
 * Kills the WebKitWebProcess programs among a process's descendants. It reads /proc once, building
 * a map from parent to children and one from each process to its program name. It then walks the
 * tree from the ancestor and sends SIGKILL to each descendant whose name contains
 * WebKitWebProcess, counting the kills that succeed. A process that ends during the scan reads as
 * "" and is passed over.
 */
#include "platform/gtk/testing/web_processes.h"

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace platform::testing {

namespace {

// The file's bytes; "" when it cannot be read (a process that ended while it was looked at).
std::string contents(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return "";
  std::string bytes(text, length);
  g_free(text);
  return bytes;
}

}  // namespace

int kill_web_processes_under(pid_t ancestor) {
  namespace fs = std::filesystem;
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> programs;
  std::error_code error;
  // An error while iterating ends the scan quietly, keeping what was gathered.
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only numeric entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = contents((it->path() / "stat").string());
    // "pid (name) state parent ...": the name may hold blanks and brackets; the last ')' ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    // After the last ')' come the state letter and the parent: "42 (a b) S 7 ..." gives S and 7.
    if (!(rest >> state >> parent)) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    children[parent].push_back(pid);
    const std::string command_line = contents((it->path() / "cmdline").string());
    // The first NUL-separated field of cmdline is the program path, and only its last component is
    // kept; an empty cmdline gives "".
    programs[pid] = fs::path(command_line.substr(0, command_line.find('\0'))).filename().string();
  }
  int killed = 0;
  std::vector<pid_t> below = {ancestor};
  while (!below.empty()) {
    const pid_t pid = below.back();
    below.pop_back();
    // The walk goes on below killed processes too, since it follows the tree as it was read, not
    // as it is now.
    for (const pid_t child : children[pid]) {
      below.push_back(child);
      if (programs[child].find("WebKitWebProcess") != std::string::npos &&
          kill(child, SIGKILL) == 0) {
        ++killed;
      }
    }
  }
  return killed;
}

}  // namespace platform::testing
