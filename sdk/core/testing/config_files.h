// Writers of configuration fixtures: zlib-compressed twins of INI texts.
#pragma once

#include <string>

namespace vision::testing {

// The text as one zlib stream (header and Adler-32 trailer), as a ".hash" twin holds it.
std::string zlib_compress(const std::string& text);

}  // namespace vision::testing
