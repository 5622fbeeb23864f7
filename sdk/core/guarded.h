// Runs a body where no exception may escape: the public vexel_ functions, thread bodies and
// run-loop callbacks. A failure is reported on standard error as "<what>: <message>" and the
// neutral result is returned instead.
#pragma once

#include <exception>
#include <iostream>

namespace util {

template <typename Result, typename Body>
Result guarded(const char* what, Result neutral, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << what << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << what << ": unknown error" << std::endl;
  }
  return neutral;
}

template <typename Body>
void guarded(const char* what, Body&& body) noexcept {
  guarded(what, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace util
