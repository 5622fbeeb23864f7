/*
 * Decodes JPEG files with TurboJPEG into tightly packed RGB rows, and compares colours channel by
 * channel. read_jpeg_picture reads the bytes, reads the header for the size, sizes the buffer,
 * then decodes. Each failure adds a non-fatal test failure and returns an empty picture.
 */
#include "app/render/testing/jpeg_picture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

#include "sdk/core/file_util.h"

namespace render_testing {

std::array<int, 3> JpegPicture::at(int x, int y) const {
  const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

JpegPicture read_jpeg_picture(const std::string& path) {
  JpegPicture picture;
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path, bytes)) {
    ADD_FAILURE() << "cannot read " << path;
    return picture;
  }
  // tjDestroy frees the handle on every return path.
  std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
  int subsampling = 0, colour_space = 0;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), bytes.size(), &picture.width,
                          &picture.height, &subsampling, &colour_space) != 0) {
    ADD_FAILURE() << path << " is not a JPEG: " << tjGetErrorStr2(decoder.get());
    // A fresh picture, because the header call may already have set width and height.
    return JpegPicture();
  }
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  // A pitch of 0 means rows of width times 3 bytes, which matches the buffer.
  if (tjDecompress2(decoder.get(), bytes.data(), bytes.size(), picture.rgb.data(), picture.width, 0,
                    picture.height, TJPF_RGB, 0) != 0) {
    ADD_FAILURE() << path << " does not decode: " << tjGetErrorStr2(decoder.get());
    return JpegPicture();
  }
  return picture;
}

// Channels differing by exactly tolerance still count as near.
bool near_colour(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  }
  return true;
}

}  // namespace render_testing
