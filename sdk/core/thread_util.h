// Naming of the calling thread, for debuggers and crash reports.
#pragma once

#include <string>

namespace util {

// The platform keeps at most 15 bytes of a thread name; longer names are cut to that.
void set_thread_name(const std::string& name);

}  // namespace util
