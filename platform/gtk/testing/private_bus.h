// A private D-Bus session bus for one test's programs, so that no desktop's running app is
// reached, brought down with the object. The display the programs need is kept.
#pragma once

#include <gio/gio.h>

#include <string>

namespace platform::testing {

class PrivateBus {
 public:
  PrivateBus() {
    // Bringing the bus up unsets DISPLAY (against an X-launched bus), and so does taking it
    // down: the next test's programs need it too.
    const char* display = g_getenv("DISPLAY");
    display_ = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    keep_display();
  }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    keep_display();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

 private:
  void keep_display() const {
    if (!display_.empty()) g_setenv("DISPLAY", display_.c_str(), TRUE);
  }

  std::string display_;
  GTestDBus* bus_ = nullptr;
};

}  // namespace platform::testing
