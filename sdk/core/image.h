// Images of the SDK: ImageSlice<T> is a non-owning view of a rectangle of pixels (width,
// height, stride in elements, pointer to row 0); Image<T> is a slice that owns its buffer.
// Every owned 8-bit buffer ends with 31 spare bytes behind its last pixel, so vector loops
// over owned images may run a block past a row's end. Views of buffers the SDK does not own
// (a caller's grey frame used in place) carry no such promise: the pixel routines stay inside
// every row they are given, and code that reads past a row must be given owned images only.
#pragma once

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vision {

// Spare elements behind the last pixel of an owned buffer of pixel type T.
template <class T>
constexpr int image_spare_elements =
    std::is_same<typename std::remove_cv<T>::type, unsigned char>::value ? 31 : 0;

template <class T>
class ImageSlice {
 public:
  ImageSlice() = default;
  // A view of height rows of width pixels, rows stride elements apart (stride >= width).
  ImageSlice(T* data, int width, int height, int stride)
      : width(width), height(height), stride(stride), data(data) {
    if (width < 0 || height < 0 || stride < width) {
      throw std::invalid_argument("ImageSlice: bad size or stride");
    }
  }
  // A packed view: stride equals width.
  ImageSlice(T* data, int width, int height) : ImageSlice(data, width, height, width) {}

  // A view of non-const pixels also serves where read-only pixels are asked for.
  template <class U, class = typename std::enable_if<!std::is_same<U, T>::value &&
                                                     std::is_convertible<U*, T*>::value>::type>
  ImageSlice(const ImageSlice<U>& other)  // NOLINT(google-explicit-constructor)
      : width(other.width), height(other.height), stride(other.stride), data(other.data) {}

  ImageSlice(const ImageSlice&) = default;
  ImageSlice& operator=(const ImageSlice&) = default;
  virtual ~ImageSlice() = default;

  T* row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride; }
  T& operator()(int x, int y) const { return row(y)[x]; }

  bool empty() const { return width <= 0 || height <= 0; }
  bool packed() const { return stride == width; }
  std::size_t pixel_count() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }

  // The w x h rectangle at (x, y) of this view, sharing its pixels and stride.
  ImageSlice sub_slice(int x, int y, int w, int h) const {
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > width - w || y > height - h) {
      throw std::out_of_range("ImageSlice::sub_slice: rectangle outside the image");
    }
    return ImageSlice(w > 0 && h > 0 ? row(y) + x : data, w, h, stride);
  }

  int width = 0;      // pixels per row that belong to the image
  int height = 0;     // rows
  int stride = 0;     // elements from the start of one row to the start of the next
  T* data = nullptr;  // first pixel of row 0; not owned by a slice
};

template <class T>
class Image : public ImageSlice<T> {
 public:
  static constexpr int spare_elements = image_spare_elements<T>;

  Image() = default;
  // A packed image with every element (spare ones included) value-initialised; no buffer
  // when width x height is 0.
  Image(int width, int height) { resize(width, height); }

  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept { take(other); }
  Image& operator=(Image&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Image() override { release(); }

  // Makes the image packed at width x height. The buffer is replaced (and value-initialised)
  // only when the pixel count changes; otherwise the pixels are kept as they lie in memory.
  void resize(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("Image: negative size");
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count > max_pixels) throw std::length_error("Image: too many pixels");
    if (count != allocated_) {
      T* fresh = count > 0 ? new T[count + spare_elements]() : nullptr;
      release();
      this->data = fresh;
      allocated_ = count;
    }
    this->width = width;
    this->height = height;
    this->stride = width;
  }

  // Frees the buffer; the image becomes 0 x 0.
  void release() {
    delete[] this->data;
    this->data = nullptr;
    this->width = this->height = this->stride = 0;
    allocated_ = 0;
  }

  // Largest pixel count an image may have; larger sizes are refused, never wrapped.
  static constexpr std::size_t max_pixels =
      (static_cast<std::size_t>(std::numeric_limits<int>::max()) - spare_elements) / sizeof(T);

 private:
  void take(Image& other) {
    this->width = other.width;
    this->height = other.height;
    this->stride = other.stride;
    this->data = other.data;
    allocated_ = other.allocated_;
    other.data = nullptr;
    other.width = other.height = other.stride = 0;
    other.allocated_ = 0;
  }

  std::size_t allocated_ = 0;  // pixels in the buffer, spare elements not counted
};

}  // namespace vision
