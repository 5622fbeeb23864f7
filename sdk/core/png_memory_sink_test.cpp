/*
 * Tests PngMemorySink by writing a one-row grey header through its structs. A valid width yields
 * the signature and an IHDR chunk in output(), and width 0 makes libpng call on_error, which jumps
 * back to write_header's setjmp and leaves a message.
 */
#include "sdk/core/png_memory_sink.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

namespace vision {
namespace {

// Everything that may jump back sits here, with no objects that need destroying.
bool write_header(png_structp png, png_infop info, png_uint_32 width) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

TEST(PngMemorySink, CollectsTheWrittenBytesStartingWithTheSignature) {
  PngMemorySink sink("test");
  ASSERT_TRUE(write_header(sink.png(), sink.info(), 1));
  const std::string signature = "\x89PNG\r\n\x1a\n";
  // The IHDR chunk is 4 length bytes, 4 type bytes, 13 data bytes and a 4-byte CRC, 25 in all; its
  // type starts at 8 + 4 = 12.
  ASSERT_GE(sink.output().size(), signature.size() + 25);  // signature, then the IHDR chunk
  EXPECT_EQ(sink.output().substr(0, signature.size()), signature);
  EXPECT_EQ(sink.output().substr(12, 4), "IHDR");
  EXPECT_STREQ(sink.message(), "unknown error");
}

TEST(PngMemorySink, JumpsBackAndKeepsTheMessageOfARefusedHeader) {
  PngMemorySink sink("test");
  EXPECT_FALSE(write_header(sink.png(), sink.info(), 0));
  EXPECT_STRNE(sink.message(), "unknown error");
  EXPECT_STRNE(sink.message(), "");
}

}  // namespace
}  // namespace vision
