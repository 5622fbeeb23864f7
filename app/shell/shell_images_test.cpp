/*
 * Checks that the pictures make_shell_images produces are the ones the app ships, through
 * render_testing::expect_shipped.
 */
#include "app/shell/shell_images.h"

#include <gtest/gtest.h>

#include "app/render/testing/shipped_pictures.h"

namespace {

TEST(ShellImages, ShippedPicturesAreTheGeneratedOnes) {
  render_testing::expect_shipped(make_shell_images());
}

}  // namespace
