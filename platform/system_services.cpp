/*
 * Provides the process-wide system services; by default these are the Linux ones, which hand URLs
 * to xdg-open, keep a persistent id in the data folder, name the machine and play sounds through
 * external programs. system_services() returns an installed instance when one was set, or else a
 * Linux one that is created on first use and never deleted. The asynchronous URL opening spawns
 * xdg-open without reaping it, then races a child watch against a timeout on the caller's
 * thread-default GLib context. A PendingOpening shared by both lets done be called at most once,
 * and the watch's destroy notify frees it.
 */
#include "platform/system_services.h"

#include <glib.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/app_paths.h"
#include "platform/run_loop.h"
#include "sdk/core/file_util.h"

namespace platform {
namespace {

// Read with acquire and written with release, so that a services object built before it was
// installed is seen whole by any thread that loads it.
std::atomic<SystemServices*> installed_services{nullptr};

// Starts a program without a shell, so no argument is ever read as shell syntax. Unless the
// caller asks for its pid (and then reaps it), GLib reaps it.
bool spawn(std::vector<std::string> argv, GPid* pid = nullptr) {
  // argv is taken by value, so its strings stay alive and writable through the call. GLib needs
  // the array to end with nullptr.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD is set only when a pid is wanted, because that caller must then reap the
  // child through a child watch.
  const int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                    (pid ? G_SPAWN_DO_NOT_REAP_CHILD : 0);
  const bool started = g_spawn_async(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(flags),
                                     nullptr, nullptr, pid, &error);
  // The error is only freed; failure reaches the caller through the returned bool alone.
  if (error) g_error_free(error);
  return started;
}

// Runs the job on a later turn of the context.
void call_later(GMainContext* context, std::function<void()> job) {
  // The idle source runs once, on a later iteration of context. The heap copy of job is deleted by
  // the destroy notify once the source is removed.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        run_loop_callback("URL opener", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

// One opener started: whichever of its end and the deadline comes first answers, once. The
// child watch always outlasts the deadline (it removes it), so the watch owns this.
struct PendingOpening {
  std::function<void(UrlOpening)> done;
  GSource* deadline = nullptr;

  // Moving done out and clearing it before calling keeps a second answer from reaching the caller,
  // whether the deadline comes first and then the exit, or the other way round.
  void answer(UrlOpening outcome) {
    if (!done) return;
    const std::function<void(UrlOpening)> call = std::move(done);
    done = nullptr;
    run_loop_callback("URL opener", [&] { call(outcome); });
  }
  // Destroys the timeout so it cannot fire after the opener ended, and drops the reference kept
  // since the source was created.
  void drop_deadline() {
    if (!deadline) return;
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }
};

void on_opener_ended(GPid pid, gint wait_status, gpointer data) {
  auto* pending = static_cast<PendingOpening*>(data);
  g_spawn_close_pid(pid);
  pending->drop_deadline();
  // Only a normal exit with status 0 counts as opened. A death by signal, such as kill -9, gives
  // kNotOpened.
  const bool succeeded = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  pending->answer(succeeded ? UrlOpening::kOpened : UrlOpening::kNotOpened);
}

gboolean on_opener_deadline(gpointer data) {
  auto* pending = static_cast<PendingOpening*>(data);
  // Returning G_SOURCE_REMOVE removes the timeout. The kept reference is dropped here and the
  // pointer is cleared, so a later drop_deadline does nothing.
  g_source_unref(pending->deadline);
  pending->deadline = nullptr;
  pending->answer(UrlOpening::kNoAnswer);
  return G_SOURCE_REMOVE;
}

bool on_path(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  // Only whether the pointer was null is used after freeing.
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

void SystemServices::open_url_then(const std::string& url, std::function<void(UrlOpening)> done) {
  // Calls open_url synchronously, then posts the result to the main run loop, so done never runs
  // inside this call.
  const UrlOpening outcome = open_url(url) ? UrlOpening::kOpened : UrlOpening::kNotOpened;
  main_run_loop().post([done = std::move(done), outcome] {
    if (done) done(outcome);
  });
}

bool LinuxSystemServices::open_url(const std::string& url) {
  return can_open_urls() && spawn({"xdg-open", url});
}

void LinuxSystemServices::open_url_then(const std::string& url,
                                        std::function<void(UrlOpening)> done) {
  // Takes a reference, so the sources attach to the calling thread's default context; it is
  // released on both return paths.
  GMainContext* context = g_main_context_ref_thread_default();
  GPid pid = 0;
  // Failure to start is also answered through the context rather than inline, so every answer
  // arrives later.
  if (!can_open_urls() || !spawn({"xdg-open", url}, &pid)) {
    call_later(context, [done = std::move(done)] {
      if (done) done(UrlOpening::kNotOpened);
    });
    g_main_context_unref(context);
    return;
  }
  auto* pending = new PendingOpening{std::move(done)};
  // Within what a timeout source's milliseconds hold.
  const double seconds = std::isfinite(opener_deadline_seconds_)
                             ? std::clamp(opener_deadline_seconds_, 0.0, 1e6)
                             : kOpenerDeadlineSeconds;
  pending->deadline = g_timeout_source_new(static_cast<guint>(seconds * 1000));
  // There is no destroy notify here, because the watch, not the timeout, frees pending.
  g_source_set_callback(pending->deadline, on_opener_deadline, pending, nullptr);
  g_source_attach(pending->deadline, context);
  GSource* watch = g_child_watch_source_new(pid);
  g_source_set_callback(
      watch, G_SOURCE_FUNC(on_opener_ended), pending,
      +[](gpointer data) { delete static_cast<PendingOpening*>(data); });
  g_source_attach(watch, context);
  g_source_unref(watch);
  g_main_context_unref(context);
}

bool LinuxSystemServices::can_open_urls() {
  return on_path("xdg-open");
}

std::string LinuxSystemServices::device_id() {
  static std::mutex mutex;
  // The lock keeps two concurrent first calls from each making and writing a different id.
  std::lock_guard<std::mutex> lock(mutex);
  const std::string path = data_folder() + "/unique_id";
  const std::vector<std::string> lines = util::read_lines(path);
  // A missing file or an empty first line counts as no id, and a new UUID is written.
  if (!lines.empty() && !lines[0].empty()) return lines[0];
  gchar* uuid = g_uuid_string_random();
  const std::string id(uuid);
  g_free(uuid);
  util::write_lines(path, {id});
  return id;
}

std::string LinuxSystemServices::device_type() {
  struct utsname name {};
  // Gives an empty string if uname fails.
  return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

void LinuxSystemServices::play_sound(const std::string& path) {
  // Does nothing for an empty path, or when the player is not on PATH.
  if (path.empty() || !on_path("canberra-gtk-play")) return;
  spawn({"canberra-gtk-play", "--file=" + path});
}

}  // namespace platform
