/*
 * Decodes one PNG from an istream into a packed buffer of 8-bit samples. read_png checks the
 * eight-byte signature itself and measures the bytes left in the stream. It then builds a libpng
 * read struct whose error and I/O callbacks reach a shared ReadJob through the library's error and
 * io pointers. read_header must run before read_rows: it reads the header, requests the expansions
 * to 8-bit samples and records width, height, channels and the stored-row size. read_png uses
 * those values to refuse oversized or impossibly compressed images before it allocates anything.
 */
#include "sdk/core/png_codec.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// libpng reports errors by longjmp to the setjmp of the function that called into it. The two
// functions below that call libpng hold no objects with destructors; the caller owns every
// buffer and the library structures, and turns a failure into an exception.

namespace vision {
namespace {

// Passed to png_set_user_limits, so libpng itself refuses a wider or taller header inside
// png_read_info.
constexpr png_uint_32 kMaxDimension = 16384;
// Caps width * height * channels even when each side is within kMaxDimension; e.g. 16384 x 16384 x
// 4 = 2^30 bytes is refused.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 27;  // 128 MiB of decoded samples
// deflate turns one byte into at most 1032.
constexpr std::uintmax_t kMaxInflateRatio = 1032;

// Shared by read_png and the libpng callbacks: on_error fills message, read_from_stream uses in,
// and read_header fills the size fields; read_png zero-initialises it, so message is empty until
// an error arrives.
struct ReadJob {
  std::istream* in;
  char message[200];
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  std::uintmax_t stored_bytes;  // filtered rows as stored in the file, before inflating
};

// Keeps libpng's message, cut to fit the 200-byte buffer, so that read_png can report it after the
// jump makes read_header or read_rows return false.
void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<ReadJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about ancillary chunks the reader does not use.
void on_warning(png_structp, png_const_charp) {}

// libpng read callback: any short read, including end of stream, becomes png_error, which reaches
// on_error and so unwinds to whichever setjmp is active.
void read_from_stream(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
  bool complete = false;
  try {
    job->in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
    complete = static_cast<png_size_t>(job->in->gcount()) == length;
  } catch (...) {
    // A stream that throws counts as one that ended; the jump must not leave a catch block.
  }
  if (!complete) png_error(png, "PNG data ends early");
}

// Returns false on a libpng error, with job->message set.
bool read_header(png_structp png, png_infop info, ReadJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_read_fn(png, job, read_from_stream);
  // read_png has already consumed the signature, so libpng must start at the IHDR chunk instead of
  // expecting the signature again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  // Size of the rows as stored, before expansion, with one filter byte per row; e.g. 9 x 7 RGB at
  // 8 bits gives 216 bits = 27 bytes, plus 1, times 7 = 196 bytes.
  const std::uintmax_t stored_row_bits =
      std::uintmax_t{width} * png_get_channels(png, info) * static_cast<unsigned>(bit_depth);
  job->stored_bytes = std::uintmax_t{height} * ((stored_row_bits + 7) / 8 + 1);

  // These transforms bring every colour type and depth to 8-bit samples: 1, 2 and 4-bit samples
  // get one byte each without rescaling, 16-bit ones keep the high byte, palettes become RGB and a
  // tRNS chunk adds alpha.
  if (bit_depth < 8) png_set_packing(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Makes png_read_image deliver whole deinterlaced rows for Adam7 images.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  job->width = width;
  job->height = height;
  job->channels = png_get_channels(png, info);
  // Guards the layout read_png relies on when it spaces row pointers width * channels apart; any
  // other layout becomes an error through on_error.
  if (png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != std::size_t{width} * job->channels) {
    png_error(png, "unexpected row layout after expansion");
  }
  return true;
}

// Fills the caller's row pointers; false on a libpng error, with the message in the ReadJob.
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Bytes from the read position to the end, or -1 when the stream cannot tell.
std::streamoff bytes_remaining(std::istream& in) {
  // Restores the position on every path, so decoding resumes just after the signature.
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) return -1;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  // A failed seek sets the fail bit; clearing it and seeking back keeps the stream readable, and
  // the -1 result makes read_png skip its ratio check.
  if (!in || end == std::streampos(-1)) {
    in.clear();
    in.seekg(here);
    return -1;
  }
  return end - here;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("PNG decoding failed: " + what);
}

}  // namespace

// On a signature mismatch with all eight bytes read, the bytes are handed back by seeking to the
// start, or by ungetting them when tellg gave no position; with fewer than eight bytes nothing is
// put back.
std::shared_ptr<unsigned char[]> read_png(std::istream& in, int& width, int& height,
                                          int& channels) {
  const std::streampos start = in.tellg();
  png_byte signature[8] = {};
  in.read(reinterpret_cast<char*>(signature), 8);
  if (!in.good() || png_sig_cmp(signature, 0, 8) != 0) {
    if (in.gcount() == 8) {
      if (start != std::streampos(-1)) {
        in.seekg(start);
      } else {
        for (int i = 0; i < 8; ++i) in.unget();
      }
    }
    throw std::runtime_error("Invalid png data");
  }
  const std::streamoff remaining = bytes_remaining(in);

  // Must outlive the libpng struct, whose error and io pointers refer to it.
  ReadJob job{};
  job.in = &in;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    fail("cannot create the decoder");
  }
  // Frees both libpng structs on every exit from here on, including the exceptions thrown by fail.
  struct Destroy {
    png_structp& png;
    png_infop& info;
    ~Destroy() { png_destroy_read_struct(&png, &info, nullptr); }
  } destroy{png, info};

  if (!read_header(png, info, &job)) fail(job.message);
  // After the user limits this is at most 16384 * 16384 * 4 = 2^30, so the product cannot
  // overflow.
  const std::size_t bytes = std::size_t{job.width} * job.height * job.channels;
  if (bytes > kMaxImageBytes)
    fail("image larger than " + std::to_string(kMaxImageBytes) + " bytes");
  // Deflate needs at least one input byte per 1032 output bytes, plus 1024 bytes of slack; e.g.
  // 1000 bytes left allow at most 1033024 stored bytes. The check is skipped when the size is
  // unknown.
  if (remaining >= 0 &&
      job.stored_bytes > kMaxInflateRatio * static_cast<std::uintmax_t>(remaining) + 1024) {
    fail("image of " + std::to_string(job.width) + "x" + std::to_string(job.height) +
         " cannot fit in the " + std::to_string(remaining) + " bytes left");
  }

  // A size of 0 still allocates one byte, so the returned pointer is never null.
  std::shared_ptr<unsigned char[]> pixels(new unsigned char[bytes > 0 ? bytes : 1]);
  std::vector<png_bytep> rows(job.height);
  const std::size_t row_bytes = std::size_t{job.width} * job.channels;
  for (png_uint_32 y = 0; y < job.height; ++y) rows[y] = pixels.get() + y * row_bytes;
  if (!read_rows(png, rows.data())) fail(job.message);

  // Outputs are written only on success, and both casts are in range because neither side exceeds
  // kMaxDimension.
  width = static_cast<int>(job.width);
  height = static_cast<int>(job.height);
  channels = job.channels;
  return pixels;
}

std::shared_ptr<unsigned char[]> read_png_buffer(const std::string& bytes, int& width, int& height,
                                                 int& channels) {
  std::istringstream in(bytes);
  return read_png(in, width, height, channels);
}

std::shared_ptr<unsigned char[]> read_png_file(const std::string& path, int& width, int& height,
                                               int& channels) {
  std::ifstream in(path, std::ios::binary);
  return read_png(in, width, height, channels);
}

}  // namespace vision
