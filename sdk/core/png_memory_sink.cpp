/*
 * Implements PngMemorySink by making the object itself the write struct's error and io pointer:
 * on_error stores the message in message_ and jumps back to the caller's setjmp, and on_write
 * appends each block to out_.
 */
#include "sdk/core/png_memory_sink.h"

#include <cstdio>
#include <stdexcept>

namespace vision {

PngMemorySink::PngMemorySink(const char* who) {
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, nullptr);
  info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
  if (info_ == nullptr) {
    // The destructor does not run when a constructor throws, so the write struct, if any, is freed
    // here first.
    png_destroy_write_struct(&png_, nullptr);
    throw std::runtime_error(std::string(who) + ": cannot create the encoder");
  }
  // Only stores the callbacks; it cannot fail, so no setjmp is needed around it.
  png_set_write_fn(png_, this, on_write, on_flush);
}

PngMemorySink::~PngMemorySink() { png_destroy_write_struct(&png_, &info_); }

void PngMemorySink::on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngMemorySink*>(png_get_error_ptr(png));
  std::snprintf(sink->message_, sizeof sink->message_, "%s", message);
  png_longjmp(png, 1);
}

void PngMemorySink::on_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngMemorySink*>(png_get_io_ptr(png))
      ->out_.append(reinterpret_cast<char*>(data), length);
}

void PngMemorySink::on_flush(png_structp) {}

}  // namespace vision
