#include "sdk/core/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

// libjpeg reports errors through a callback that must not return. Ours jumps back with
// longjmp to the setjmp in the one function that makes all library calls of an encoding or a
// decoding; those functions hold no objects with destructors, and everything they fill in
// lives in structures owned by the caller, which destroys the library object and throws.

namespace vision {
namespace {

// More scans than any sensible progressive grey stream has; a crafted stream with thousands
// of tiny scans would otherwise take very long to decode.
constexpr int kMaxScans = 256;

// Streams longer than this cannot be reported through an unsigned int size.
constexpr std::size_t kMaxStreamBytes = 0x7fffffff;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (level -1) mean corrupt data that libjpeg would paper over: they fail the call.
// Trace messages are dropped; nothing is ever printed.
void emit_message(j_common_ptr cinfo, int level) {
  if (level < 0) error_exit(cinfo);
}

void output_message(j_common_ptr) {}

jpeg_error_mgr* install_error_manager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.emit_message = emit_message;
  err.pub.output_message = output_message;
  std::strcpy(err.message, "unknown error");
  return &err.pub;
}

// ---- Encoding ----

struct Destination {
  jpeg_destination_mgr pub;
  unsigned char* buffer;  // new[]; owned by the caller of compress()
  std::size_t capacity;
};

void init_destination(j_compress_ptr) {}
void term_destination(j_compress_ptr) {}

// Called when the whole buffer is full: double it and carry on behind the old bytes.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t old_capacity = dest->capacity;
  const std::size_t new_capacity = std::min(old_capacity * 2, kMaxStreamBytes);
  unsigned char* grown =
      new_capacity > old_capacity ? new (std::nothrow) unsigned char[new_capacity] : nullptr;
  if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  std::memcpy(grown, dest->buffer, old_capacity);
  delete[] dest->buffer;
  dest->buffer = grown;
  dest->capacity = new_capacity;
  dest->pub.next_output_byte = grown + old_capacity;
  dest->pub.free_in_buffer = new_capacity - old_capacity;
  return TRUE;
}

struct EncodeJob {
  int width;
  int height;
  int components;
  J_COLOR_SPACE colour_space;
  int quality;
  JSAMPROW* rows;  // height pointers, the picture's top row first
};

bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, Destination* dest,
              const EncodeJob* job) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
  cinfo->dest = &dest->pub;
  cinfo->image_width = static_cast<JDIMENSION>(job->width);
  cinfo->image_height = static_cast<JDIMENSION>(job->height);
  cinfo->input_components = job->components;
  cinfo->in_color_space = job->colour_space;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    jpeg_write_scanlines(cinfo, job->rows + cinfo->next_scanline,
                         cinfo->image_height - cinfo->next_scanline);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

int bytes_per_pixel(int colour_space) {
  switch (colour_space) {
    case JCS_GRAYSCALE:
      return 1;
    case JCS_RGB:
    case JCS_YCbCr:
    case JCS_EXT_RGB:
    case JCS_EXT_BGR:
      return 3;
    case JCS_CMYK:
    case JCS_YCCK:
    case JCS_EXT_RGBX:
    case JCS_EXT_BGRX:
    case JCS_EXT_XBGR:
    case JCS_EXT_XRGB:
      return 4;
    default:
      throw std::invalid_argument("encode_jpeg: unsupported colour space " +
                                  std::to_string(colour_space));
  }
}

void check_size(const char* what, int width, int height) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    throw std::invalid_argument(std::string(what) + ": bad image size " + std::to_string(width) +
                                "x" + std::to_string(height));
  }
}

// ---- Decoding ----

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// The whole stream was handed over at the start; asking for more means it was cut short.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EOF);
  return FALSE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<unsigned long>(num_bytes) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->next_input_byte += num_bytes;
  src->bytes_in_buffer -= static_cast<std::size_t>(num_bytes);
}

void limit_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    std::snprintf(reinterpret_cast<ErrorManager*>(cinfo->err)->message, JMSG_LENGTH_MAX,
                  "more than %d scans", kMaxScans);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
  }
}

struct DecodeJob {
  int width;
  int height;
  const unsigned char* data;
  std::size_t size;
  unsigned char* pixels;  // malloc; owned by the caller of decompress()
};

bool decompress(jpeg_decompress_struct* cinfo, ErrorManager* err, jpeg_source_mgr* src,
                jpeg_progress_mgr* progress, DecodeJob* job) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  src->init_source = init_source;
  src->fill_input_buffer = fill_input_buffer;
  src->skip_input_data = skip_input_data;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = term_source;
  src->next_input_byte = job->data;
  src->bytes_in_buffer = job->size;
  cinfo->src = src;
  progress->progress_monitor = limit_scans;
  cinfo->progress = progress;

  jpeg_read_header(cinfo, TRUE);
  if (cinfo->image_width != static_cast<JDIMENSION>(job->width) ||
      cinfo->image_height != static_cast<JDIMENSION>(job->height) || cinfo->num_components != 1) {
    std::snprintf(err->message, JMSG_LENGTH_MAX,
                  "image is %ux%u with %d components, expected %dx%d grey", cinfo->image_width,
                  cinfo->image_height, cinfo->num_components, job->width, job->height);
    return false;
  }
  cinfo->out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 1 || cinfo->output_width != static_cast<JDIMENSION>(job->width) ||
      cinfo->output_height != static_cast<JDIMENSION>(job->height)) {
    std::strcpy(err->message, "unexpected output layout");
    return false;
  }
  job->pixels = static_cast<unsigned char*>(
      std::malloc(static_cast<std::size_t>(job->width) * static_cast<std::size_t>(job->height)));
  if (job->pixels == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = job->pixels + static_cast<std::size_t>(cinfo->output_scanline) *
                                     static_cast<std::size_t>(job->width);
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

unsigned char* encode_jpeg(int width, int height, const unsigned char* pixels,
                           unsigned int* out_size, int quality, int colour_space, bool bottom_up) {
  const int components = bytes_per_pixel(colour_space);
  check_size("encode_jpeg", width, height);
  if (pixels == nullptr || out_size == nullptr) {
    throw std::invalid_argument("encode_jpeg: null pixels or size");
  }

  const std::size_t row_bytes = static_cast<std::size_t>(width) * components;
  std::vector<JSAMPROW> rows(height);
  for (int r = 0; r < height; ++r) {
    const int source_row = bottom_up ? height - 1 - r : r;
    // libjpeg takes rows as non-const but only reads them when compressing.
    rows[r] = const_cast<JSAMPROW>(pixels + row_bytes * source_row);
  }
  EncodeJob job{width,   height,     components, static_cast<J_COLOR_SPACE>(colour_space),
                quality, rows.data()};

  // Start at one byte a pixel, enough for nearly every picture; tiny ones still need room
  // for the headers and tables.
  Destination dest{};
  dest.capacity = std::max<std::size_t>(static_cast<std::size_t>(width) * height, 4096);
  dest.buffer = new unsigned char[dest.capacity];

  ErrorManager err;
  jpeg_compress_struct cinfo{};
  cinfo.err = install_error_manager(err);
  const bool ok = compress(&cinfo, &err, &dest, &job);
  const std::size_t written = dest.capacity - dest.pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  if (!ok) {
    delete[] dest.buffer;
    throw std::runtime_error(std::string("JPEG encoding failed: ") + err.message);
  }
  *out_size = static_cast<unsigned int>(written);
  return dest.buffer;
}

unsigned char* decode_jpeg(int width, int height, const unsigned char* data, int size) {
  check_size("decode_jpeg", width, height);
  if (data == nullptr || size <= 0) throw std::invalid_argument("decode_jpeg: no data");

  DecodeJob job{width, height, data, static_cast<std::size_t>(size), nullptr};
  ErrorManager err;
  jpeg_decompress_struct cinfo{};
  jpeg_source_mgr src{};
  jpeg_progress_mgr progress{};
  cinfo.err = install_error_manager(err);
  const bool ok = decompress(&cinfo, &err, &src, &progress, &job);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    std::free(job.pixels);
    throw std::runtime_error(std::string("JPEG decoding failed: ") + err.message);
  }
  return job.pixels;
}

}  // namespace vision
