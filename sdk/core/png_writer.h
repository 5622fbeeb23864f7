// PNG encoding of 8-bit grey, grey-alpha, RGB and RGBA pixels into memory or a file, as the
// sequence generator and the screenshot path need it. Safe on any thread (no shared state);
// every failure is an exception (std::invalid_argument for bad arguments, std::runtime_error
// from the encoder or the file) and nothing is read outside the rows given.
#pragma once

#include <string>

namespace vision {

// Encodes width x height pixels of channels bytes each (1 grey, 2 grey-alpha, 3 RGB, 4 RGBA),
// rows top-down and stride_bytes apart. compression_level is zlib's 0 (store) to 9 (smallest).
// Rows are written with the Up filter, which keeps decoding cheap.
std::string encode_png(const unsigned char* pixels, int width, int height, int channels,
                       int stride_bytes, int compression_level = 6);

// encode_png, written as the whole file at path (an existing file is replaced whole or kept).
void write_png_file(const std::string& path, const unsigned char* pixels, int width, int height,
                    int channels, int stride_bytes, int compression_level = 6);

}  // namespace vision
