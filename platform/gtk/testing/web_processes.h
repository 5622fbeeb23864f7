// The web engine's processes that run pages, found under a process of a test and ended as a
// crash or the kernel's out-of-memory killer ends them, for tests of what a page whose process
// dies does. Linux (/proc) only.
#pragma once

#include <sys/types.h>

namespace platform::testing {

// Sends SIGKILL to every process under the ancestor (its children, theirs, ...) whose program
// file's name holds "WebKitWebProcess"; how many it sent it to.
int kill_web_processes_under(pid_t ancestor);

}  // namespace platform::testing
