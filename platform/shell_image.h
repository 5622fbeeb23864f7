// Pixels for the app's textures and screenshots: resource images decoded to RGBA8 and RGBA8
// buffers resampled. Buffers are 4 bytes a pixel (red, green, blue, alpha; colours
// premultiplied by alpha), rows packed top-down, allocated with malloc for the caller to free.
// Both functions keep no shared state and may run on any thread.
#pragma once

#include <string>

namespace platform {

// Decodes the named PNG of the app's resources folder (a name without an extension also
// finds "<name>.png"). True with the outputs set; false, touching nothing, when there is no
// such image or it cannot be decoded.
bool shell_load_image_rgba(const std::string& name, unsigned char*& pixels, int& width,
                           int& height);

// A new_width x new_height resampling of the width x height buffer: area-averaged along an
// axis that shrinks, bilinear along one that grows, edges clamped. Null for sizes that are
// not positive or larger than kMaxResizeSide.
unsigned char* shell_resize_rgba(const unsigned char* pixels, int width, int height, int new_width,
                                 int new_height);

constexpr int kMaxResizeSide = 16384;

}  // namespace platform
