// Checks that the pictures in the resources folder are the ones a generator makes now, so a
// change to a generator that was not followed by "resource-images resources" fails a test.
#pragma once

#include <vector>

#include "app/render/resource_images.h"

namespace render_testing {

// One failure per picture that is missing, of another size or with other pixels.
void expect_shipped(const std::vector<ResourceImage>& images);

}  // namespace render_testing
