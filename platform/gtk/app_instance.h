// One running app per desktop session, as on the phone: the first program to register becomes
// the primary instance; a later one hands its links to it over the session bus (GApplication's
// "open") and ends, which is how the system's URL opener reaches a running app on the desktop.
// Without a session bus nothing can reach the app: registering fails and says why.
// Main thread; the primary's handlers run on GLib's default main context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

class AppInstance {
 public:
  // app_id: a reverse-DNS name, the bus name of the primary instance.
  explicit AppInstance(const std::string& app_id);
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  // Registers with the session bus. False, with the reason in error, when there is none.
  bool register_instance(std::string& error);
  // Another program is the primary instance (after a successful registration).
  bool is_remote() const;

  // Hands the links to the primary instance and waits until they have left; with no links it
  // asks the primary to come to the front.
  void send_to_primary(const std::vector<std::string>& links);

  // The primary's handlers: a link that arrived, and a request to come to the front.
  void set_link_handler(std::function<void(const std::string& link)> handler) {
    on_link_ = std::move(handler);
  }
  void set_activate_handler(std::function<void()> handler) { on_activate_ = std::move(handler); }

 private:
  static void on_open(GApplication*, GFile** files, gint count, const gchar* hint, gpointer self);
  static void on_activate(GApplication*, gpointer self);

  GApplication* application_ = nullptr;
  std::function<void(const std::string&)> on_link_;
  std::function<void()> on_activate_;
};

}  // namespace platform
