// Pixel routines that turn camera frames into 8-bit grey images: 2x2 half-sampling, RGB565,
// BGRA and grey frames into a grey slice, and a separable Gaussian blur into doubles.
// Stateless, run on the caller's thread. Each routine reads only the pixels of its source rows
// and writes only the width pixels of each destination row (stepping by the stride), so any
// view may be passed, a padded one or one over a caller's frame; no spare bytes are assumed.
#pragma once

#include <cstdint>

#include "sdk/core/image.h"

namespace vision {

// dst(x, y) = (a + b + c + d) >> 2 of the source's 2x2 block at (2x, 2y). The destination is
// at most (src.width / 2) x (src.height / 2) (std::invalid_argument otherwise); nothing is
// done when the source is narrower or lower than 2 pixels.
void half_sample(const ImageSlice<const unsigned char>& src, const ImageSlice<unsigned char>& dst);

// A packed RGB565 frame of dst.width x dst.height pixels: each field widened to 8 bits by
// repeating its high bits, grey = (r + g + b) / 3.
void rgb565_to_gray(const std::uint16_t* pixels, const ImageSlice<unsigned char>& dst);

// A packed frame of dst.width x dst.height pixels of bytes B, G, R, A; alpha is ignored.
// The frame is taken as runs of pixels (the whole frame when dst is packed, else each row):
// whole blocks of 8 pixels of a run get (B + G + R) * 85 >> 8, at most one level below the
// mean, and the remaining pixels of the run the exact (B + G + R) / 3.
void bgra_to_gray(const unsigned char* pixels, const ImageSlice<unsigned char>& dst);

// A packed grey frame of dst.width x dst.height bytes; bytes between rows of a padded dst
// are left as they were.
void copy_gray(const unsigned char* pixels, const ImageSlice<unsigned char>& dst);

// Writes src.width x src.height doubles to dst, rows packed, on the 0-255 scale: a separable
// Gaussian of 2 ceil(2 sigma) + 1 taps (made odd and no longer than the image's width and
// height), normalised, with borders mirrored about the edge pixel. sigma must be positive
// and finite (std::invalid_argument otherwise).
void gaussian_blur(const ImageSlice<const unsigned char>& src, double* dst, double sigma);

// One pixel at a time, the reference that the vector paths above must match exactly; also
// what runs where no vector unit is compiled in.
namespace plain {
void half_sample(const ImageSlice<const unsigned char>& src, const ImageSlice<unsigned char>& dst);
void rgb565_to_gray(const std::uint16_t* pixels, const ImageSlice<unsigned char>& dst);
void bgra_to_gray(const unsigned char* pixels, const ImageSlice<unsigned char>& dst);
}  // namespace plain

}  // namespace vision
