// Test support: the zlib stream (two-byte header, Adler-32 trailer) of fixture bytes, for the
// writers of compressed configuration twins, region chunk records and inflater tests.
#pragma once

#include <zlib.h>

#include <stdexcept>

namespace util::testing {

// Bytes is std::string or std::vector<std::uint8_t>; level is zlib's 0 (store) to 9 (smallest).
template <typename Bytes>
Bytes zlib_compress(const Bytes& bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size, 0);
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                level) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

}  // namespace util::testing
