// Grey JPEG decoding of arbitrary bytes. The first four bytes give the size the caller
// expects (16-bit little-endian width and height, kept small); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/core/jpeg_codec.h"

namespace {

// Caps each side, so a decode never asks for more than 1024 x 1024 grey pixels.
constexpr int kMaxSide = 1024;

std::vector<unsigned char> seed(int width, int height, const std::vector<unsigned char>& pixels,
                                int colour_space) {
  unsigned int size = 0;
  unsigned char* jpeg =
      vision::encode_jpeg(width, height, pixels.data(), &size, 75, colour_space, false);
  // The header is little-endian: for a width of 40 the bytes are 40 then 0.
  std::vector<unsigned char> out = {
      static_cast<unsigned char>(width & 0xff), static_cast<unsigned char>(width >> 8),
      static_cast<unsigned char>(height & 0xff), static_cast<unsigned char>(height >> 8)};
  out.insert(out.end(), jpeg, jpeg + size);
  // The encoder's buffer is released with delete[].
  delete[] jpeg;
  return out;
}

std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> pixels(n);
  // Gives varied, non-constant pixels: for example, index 33 gives 33 times 37 plus 1, which is
  // 1222, kept as 1222 mod 256 = 198.
  for (std::size_t i = 0; i < n; ++i) pixels[i] = static_cast<unsigned char>(i * 37 + (i >> 5));
  return pixels;
}

}  // namespace

VEXEL_FUZZ_SEEDS(dir) {
  fuzz::write_seed(dir, "grey_2x2", seed(2, 2, {10, 20, 30, 40}, 1));
  fuzz::write_seed(dir, "grey_40x24", seed(40, 24, pattern(40 * 24), 1));
  fuzz::write_seed(dir, "grey_17x9", seed(17, 9, pattern(17 * 9), 1));
  fuzz::write_seed(dir, "colour_16x8", seed(16, 8, pattern(16 * 8 * 3), 2));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs too short to carry the four size bytes are skipped.
  if (size < 4) return 0;
  // Maps any 16-bit value into 1 to 1024. For example, bytes 0x00 and 0x04 give 1024, which wraps
  // to 0 and becomes width 1.
  const int width = 1 + (data[0] | data[1] << 8) % kMaxSide;
  const int height = 1 + (data[2] | data[3] << 8) % kMaxSide;
  try {
    unsigned char* pixels =
        vision::decode_jpeg(width, height, data + 4, static_cast<int>(size - 4));
    // The decoded buffer is released with std::free.
    std::free(pixels);
  } catch (const std::exception&) {
  }
  return 0;
}
