/*
 * Copies a byte view into a string; a null or zero-length view gives an empty one.
 */
#include "app/net/data_buffer.h"

namespace network {

std::string to_string(const DataBuffer& buffer) {
  if (!buffer.data || buffer.length == 0) return std::string();
  return std::string(buffer.data, buffer.length);
}

}  // namespace network
