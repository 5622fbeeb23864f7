// PNG reading from a stream, a byte string or a file into 8-bit samples, rows top-down.
// Safe on any thread (no shared state). Every failure is a std::runtime_error: "Invalid png
// data" when the first eight bytes are missing or not the PNG signature, otherwise a message
// from the decoder; sizes are capped and bounded by the data present before anything is
// allocated.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace vision {

// Reads one PNG. Samples below 8 bits are unpacked unscaled (a 1-bit grey image gives 0 and
// 1), 16-bit samples keep their high byte, palettes become RGB, and a transparency chunk
// adds an alpha channel. Returns width x height x channels bytes, rows packed; a stream that
// does not start with the signature gets its eight bytes back (when it had eight).
std::shared_ptr<unsigned char[]> read_png(std::istream& in, int& width, int& height, int& channels);

// read_png over the bytes given.
std::shared_ptr<unsigned char[]> read_png_buffer(const std::string& bytes, int& width, int& height,
                                                 int& channels);

// read_png over the file at path; a file that cannot be opened reads as "Invalid png data".
std::shared_ptr<unsigned char[]> read_png_file(const std::string& path, int& width, int& height,
                                               int& channels);

}  // namespace vision
