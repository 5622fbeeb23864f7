// Window and page tests need an X display (CI runs them under Xvfb). Without one they are
// skipped on a developer's machine, but fail where the environment says CI ("CI" set to
// anything but "false"), so a CI run never passes by skipping them.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

namespace platform::testing {

// How long a window test waits for an event it needs. A window, a page or a program started
// under the sanitizers takes many times its usual time on a machine that builds beside it, so
// the room is generous; a test ends sooner only when the program it waits on has ended or said
// something wrong (screen.h's wait_until).
constexpr double kLoadedMachineSeconds = 180;

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace platform::testing

// In a test body: initialises GTK, or skips the test (fails it under CI) when there is no
// display.
#define VEXEL_REQUIRE_DISPLAY()                                                    \
  do {                                                                             \
    if (!gtk_init_check(nullptr, nullptr)) {                                       \
      if (platform::testing::running_in_ci()) {                                    \
        GTEST_FAIL() << "no X display; CI runs window tests under xvfb-run";       \
      } else {                                                                     \
        GTEST_SKIP() << "no X display (run under xvfb-run)";                       \
      }                                                                            \
    }                                                                              \
  } while (0)
