// libpng encoding into memory: a write struct whose output is appended to a string and whose
// errors keep their message and jump back to the caller's setjmp. Owns the libpng structs; one
// encoding per object, on the caller's thread.
#pragma once

#include <png.h>

#include <string>

namespace vision {

class PngMemorySink {
 public:
  // Throws std::runtime_error("<who>: cannot create the encoder") when libpng cannot.
  explicit PngMemorySink(const char* who);
  ~PngMemorySink();
  PngMemorySink(const PngMemorySink&) = delete;
  PngMemorySink& operator=(const PngMemorySink&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

  // The bytes written so far.
  std::string& output() { return out_; }
  // The last libpng error, "unknown error" before any.
  const char* message() const { return message_; }

 private:
  static void on_error(png_structp png, png_const_charp message);
  static void on_write(png_structp png, png_bytep data, png_size_t length);
  static void on_flush(png_structp png);

  std::string out_;
  char message_[200] = "unknown error";
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace vision
