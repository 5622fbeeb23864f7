// A view of bytes owned elsewhere (a request's reply body): valid while the owner lives and
// leaves it alone. Binary data is fine; nothing looks for a terminator.
#pragma once

#include <cstddef>
#include <string>

namespace network {

struct DataBuffer {
  const char* data = nullptr;
  std::size_t length = 0;
};

// Exactly the buffer's bytes, zero bytes included.
std::string to_string(const DataBuffer& buffer);

}  // namespace network
