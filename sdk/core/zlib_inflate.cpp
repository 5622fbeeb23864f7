/*
 * Inflates one zlib stream into a std::string or a byte vector through one shared template. The
 * template passes the input to zlib in pieces of at most UINT_MAX bytes and grows the output
 * geometrically up to one byte past the cap. It turns each zlib status into an InflateOutcome.
 */
#include "sdk/core/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace util {
namespace {

template <typename Buffer>
InflateResult inflate_into(const std::uint8_t* data, std::size_t size, std::size_t max_output_bytes,
                           TrailingBytes trailing, Buffer& out) {
  out.clear();
  z_stream zs{};
  const int init = inflateInit(&zs);
  if (init != Z_OK) return {InflateOutcome::cannot_start, init, zs.msg ? zs.msg : ""};
  // From here, every return, including those through fail, ends the inflater with inflateEnd.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, &inflateEnd);

  const auto fail = [&](InflateOutcome outcome, int status) {
    out.clear();
    return InflateResult{outcome, status, zs.msg ? zs.msg : ""};
  };
  // One byte of room past the cap tells a stream of exactly the cap from a larger one.
  const std::size_t limit = max_output_bytes < SIZE_MAX ? max_output_bytes + 1 : SIZE_MAX;
  // Output grows geometrically from a guess of a few times the input, never past the limit.
  const std::size_t first_guess = std::max<std::size_t>(4096, 4 * std::min(size, limit));
  std::size_t unfed = size;  // input not yet handed to zlib, which takes at most UINT_MAX a call
  std::size_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && unfed > 0) {
      zs.next_in = const_cast<Bytef*>(data + (size - unfed));
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(unfed, UINT_MAX));
      unfed -= zs.avail_in;
    }
    if (produced == out.size()) {
      const std::size_t room =
          std::min({std::max(first_guess, produced), limit - produced, std::size_t{UINT_MAX}});
      out.resize(produced + room);
    }
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]) + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    const int status = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;

    // The check runs after every call, so a stream larger than the cap stops as soon as its first
    // extra byte appears.
    if (produced > max_output_bytes) return fail(InflateOutcome::too_large, status);
    if (status == Z_STREAM_END) {
      if (trailing == TrailingBytes::rejected && (zs.avail_in != 0 || unfed != 0))
        return fail(InflateOutcome::trailing_bytes, status);
      out.resize(produced);
      return {InflateOutcome::ok, status, ""};
    }
    // Z_OK means progress: the loop refills input or output and calls again.
    if (status == Z_OK) continue;
    // All input was used and zlib still wants more, so the stream was cut short. Any other status,
    // including Z_BUF_ERROR with input left, is reported as corrupt.
    if (status == Z_BUF_ERROR && zs.avail_in == 0 && unfed == 0)
      return fail(InflateOutcome::truncated, status);
    return fail(InflateOutcome::corrupt, status);
  }
}

}  // namespace

InflateResult zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t max_output_bytes,
                           TrailingBytes trailing, std::string& out) {
  return inflate_into(data, size, max_output_bytes, trailing, out);
}

InflateResult zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t max_output_bytes,
                           TrailingBytes trailing, std::vector<std::uint8_t>& out) {
  return inflate_into(data, size, max_output_bytes, trailing, out);
}

}  // namespace util
