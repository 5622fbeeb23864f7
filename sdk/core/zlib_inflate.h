// Inflates one zlib stream (two-byte header, Adler-32 trailer) with a hard cap on the output,
// so a small damaged or hostile input can never make its reader allocate without bound.
// Stateless and reentrant; the caller owns the output buffer and turns outcomes into its errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace util {

enum class InflateOutcome {
  ok,
  cannot_start,    // zlib could not set up the inflater (zlib_status says why)
  too_large,       // the stream inflates past the cap
  truncated,       // the input ends before the stream does
  corrupt,         // zlib rejected the data, or ran out of memory (zlib_status says which)
  trailing_bytes,  // bytes follow the end of the stream and the caller refuses them
};

enum class TrailingBytes { ignored, rejected };

struct InflateResult {
  InflateOutcome outcome;
  // Status of the last zlib call: on too_large it tells whether zlib had also found the data
  // bad in the same call (Z_DATA_ERROR, Z_MEM_ERROR) or not (Z_OK, Z_STREAM_END).
  int zlib_status;
  std::string zlib_message;  // zlib's own explanation of a failure; empty when it gave none
};

// Inflates size bytes at data into out (replaced; emptied on any outcome but ok). Output of
// exactly max_output_bytes is accepted, one byte more is too_large.
InflateResult zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t max_output_bytes,
                           TrailingBytes trailing, std::string& out);
InflateResult zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t max_output_bytes,
                           TrailingBytes trailing, std::vector<std::uint8_t>& out);

}  // namespace util
