/*
 * Wraps a GApplication that handles "open" and checks its id before anything is created. The
 * constructor connects both signals, register_instance then settles whether this process is the
 * primary or a remote, and send_to_primary forwards links or an activation from a remote. In the
 * primary, GLib's signals arrive in on_open and on_activate, which pass each link or activation to
 * the handlers set on the object, when there are any.
 */
#include "platform/gtk/app_instance.h"

#include <stdexcept>

#include "sdk/core/guarded.h"

namespace platform {

AppInstance::AppInstance(const std::string& app_id) {
  if (!g_application_id_is_valid(app_id.c_str())) {
    throw std::invalid_argument("not an application id: " + app_id);
  }
  // G_APPLICATION_HANDLES_OPEN is what lets links arrive through the "open" signal; without it
  // GLib sends them nowhere.
  application_ = g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(application_, "open", G_CALLBACK(&AppInstance::on_open), this);
  g_signal_connect(application_, "activate", G_CALLBACK(&AppInstance::on_activate), this);
}

AppInstance::~AppInstance() {
  // Disconnecting first means a signal emitted while another reference keeps the application alive
  // can no longer reach this object.
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

bool AppInstance::register_instance(std::string& error) {
  GError* failure = nullptr;
  if (g_application_register(application_, nullptr, &failure)) return true;
  // GLib may fail without a GError, so the reason then falls back to a fixed text.
  error = failure ? failure->message : "unknown failure";
  if (failure) g_error_free(failure);
  return false;
}

bool AppInstance::is_remote() const {
  // Registration is checked first, since GLib only answers get_is_remote for a registered
  // application.
  return g_application_get_is_registered(application_) && g_application_get_is_remote(application_);
}

void AppInstance::send_to_primary(const std::vector<std::string>& links) {
  if (links.empty()) {
    g_application_activate(application_);
  } else {
    std::vector<GFile*> files;
    for (const std::string& link : links) files.push_back(g_file_new_for_uri(link.c_str()));
    // The hint is an empty string; the files are released right after the call.
    g_application_open(application_, files.data(), static_cast<gint>(files.size()), "");
    for (GFile* file : files) g_object_unref(file);
  }
  // The call to the primary is queued on the bus connection: it must leave before we end.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void AppInstance::on_open(GApplication*, GFile** files, gint count, const gchar*,
                          gpointer self_pointer) {
  auto* self = static_cast<AppInstance*>(self_pointer);
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    // A file with no URI still reaches the handler, as an empty link.
    const std::string link = uri ? uri : "";
    g_free(uri);
    if (self->on_link_) util::guarded("link from another program", [&] { self->on_link_(link); });
  }
}

void AppInstance::on_activate(GApplication*, gpointer self_pointer) {
  auto* self = static_cast<AppInstance*>(self_pointer);
  if (self->on_activate_) util::guarded("activation", self->on_activate_);
}

}  // namespace platform
