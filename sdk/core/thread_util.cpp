#include "sdk/core/thread_util.h"

#include <pthread.h>

namespace util {

void set_thread_name(const std::string& name) {
  // Linux refuses names of 16 bytes or more (with the NUL) instead of cutting them.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace util
