/*
 * Compares each generated picture with the PNG of the same name under the resources folder of the
 * repository root named by VEXEL_SOURCE_DIR. An unset variable stops the whole check. Because an
 * ASSERT returns from this function, a wrong size or channel count also skips every picture after
 * it.
 */
#include "app/render/testing/shipped_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "sdk/core/png_codec.h"

namespace render_testing {

void expect_shipped(const std::vector<ResourceImage>& images) {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "VEXEL_SOURCE_DIR must name the repository root";
  const std::string folder = std::string(root) + "/resources/";
  for (const ResourceImage& image : images) {
    SCOPED_TRACE(image.name);
    int w = 0, h = 0, channels = 0;
    const auto px = vision::read_png_file(folder + image.name, w, h, channels);
    ASSERT_EQ(w, image.width);
    ASSERT_EQ(h, image.height);
    // The expected rgba is compared byte for byte with the decoded buffer, so only four-channel
    // files can match.
    ASSERT_EQ(channels, 4);
    EXPECT_TRUE(std::equal(image.rgba.begin(), image.rgba.end(), px.get()))
        << "resources/" << image.name << " is stale: run resource-images resources";
  }
}

}  // namespace render_testing
