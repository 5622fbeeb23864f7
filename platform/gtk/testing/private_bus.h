// A private D-Bus session bus for one test's programs, so that no desktop's running app is
// reached, brought down with the object. The display the programs need is kept.
#pragma once

#include <gio/gio.h>

#include <string>

namespace platform::testing {

class PrivateBus {
 public:
  PrivateBus() {
    // Bringing the bus up unsets DISPLAY (against an X-launched bus).
    const char* display = g_getenv("DISPLAY");
    const std::string kept = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!kept.empty()) g_setenv("DISPLAY", kept.c_str(), TRUE);
  }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  GTestDBus* bus_ = nullptr;
};

}  // namespace platform::testing
