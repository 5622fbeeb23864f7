/*
 * Compresses configuration fixture text into one zlib stream at zlib's best compression level.
 */
#include "sdk/core/testing/config_files.h"

#include <zlib.h>

#include "sdk/core/testing/zlib_compress.h"

namespace vision::testing {

std::string zlib_compress(const std::string& text) {
  return util::testing::zlib_compress(text, Z_BEST_COMPRESSION);
}

}  // namespace vision::testing
