// JPEG encoding of raw pixels into memory and decoding of grey JPEGs from memory.
// Safe on any thread (no shared state). Failures, corrupt or truncated streams included, are
// exceptions (std::invalid_argument for bad arguments, std::runtime_error for the stream);
// the process never exits and nothing is read or written outside the buffers given.
#pragma once

namespace vision {

// Encodes width x height pixels, rows top-down and packed, as a baseline JPEG of the quality
// given. colour_space is a libjpeg colour-space code that fixes the bytes per input pixel:
// 1 grayscale (1); 2 RGB, 3 YCbCr, 6 extended RGB, 8 extended BGR (3); 4 CMYK, 5 YCCK,
// 7 RGBX, 9 BGRX, 10 XBGR, 11 XRGB (4). With bottom_up the buffer's last row is the picture's
// top row. Returns a new[] buffer (release with delete[]) whose first *out_size bytes are the
// stream; the buffer grows as far as the stream needs.
unsigned char* encode_jpeg(int width, int height, const unsigned char* pixels,
                           unsigned int* out_size, int quality, int colour_space, bool bottom_up);

// Decodes a one-component JPEG of exactly width x height pixels from data[0, size). Returns a
// malloc buffer (release with free) of width x height bytes, rows top-down and packed. The
// header is checked before any pixel is decoded: another size or a colour image is refused.
unsigned char* decode_jpeg(int width, int height, const unsigned char* data, int size);

}  // namespace vision
