// A plain function (a capture-free lambda with the unary +) as a GLib signal handler, without
// the G_CALLBACK macro, whose single argument cannot hold a lambda's commas.
#pragma once

#include <glib-object.h>

namespace platform {

template <typename Function>
GCallback signal_handler(Function* function) {
  return reinterpret_cast<GCallback>(function);
}

}  // namespace platform
