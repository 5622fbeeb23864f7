// test-labels: threads
#include "sdk/core/jpeg_codec.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace vision {
namespace {

using Bytes = std::vector<unsigned char>;

// Takes ownership of the new[] buffer in a unique_ptr<unsigned char[]>, matching the delete[] the
// header asks for, and copies only the first size bytes, the stream itself, before the buffer is
// freed.
Bytes encode(int width, int height, const Bytes& pixels, int quality, int colour_space,
             bool bottom_up = false) {
  unsigned int size = 0;
  std::unique_ptr<unsigned char[]> out(
      encode_jpeg(width, height, pixels.data(), &size, quality, colour_space, bottom_up));
  return Bytes(out.get(), out.get() + size);
}

// Pairs the malloc buffer with std::free as the header requires; width * height is taken in size_t
// so the product cannot overflow int, and if decode_jpeg throws there is nothing to free.
Bytes decode(int width, int height, const Bytes& jpeg) {
  std::unique_ptr<unsigned char, decltype(&std::free)> out(
      decode_jpeg(width, height, jpeg.data(), static_cast<int>(jpeg.size())), &std::free);
  return Bytes(out.get(), out.get() + static_cast<std::size_t>(width) * height);
}

// What an independent decoder makes of a stream: size, subsampling and pixels in the
// given turbojpeg pixel format.
struct Decoded {
  // subsampling starts at -1, below every TJSAMP value, so a header turbojpeg could not read is
  // not mistaken for a real subsampling.
  int width = 0, height = 0, subsampling = -1;
  Bytes pixels;
};

// Independent check on encode_jpeg and decode_jpeg: when the header fails, width and height stay 0
// and pixels stays empty; when the pixels fail, pixels is cleared, so size comparisons in the
// tests fail instead of reading stale bytes.
Decoded decode_with_turbojpeg(const Bytes& jpeg, int pixel_format = TJPF_GRAY) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int colourspace = 0;
  unsigned char* data = const_cast<unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(tj, data, jpeg.size(), &d.width, &d.height, &d.subsampling,
                          &colourspace) == 0) {
    // Bytes per pixel come from tjPixelSize for the requested format, 1 for TJPF_GRAY; pitch 0 in
    // the next call means rows packed at width times that size.
    d.pixels.resize(static_cast<std::size_t>(d.width) * d.height * tjPixelSize[pixel_format]);
    if (tjDecompress2(tj, data, jpeg.size(), d.pixels.data(), d.width, 0, d.height, pixel_format,
                      0) != 0) {
      d.pixels.clear();
    }
  }
  tjDestroy(tj);
  return d;
}

// Byte (x * 3 + y * 2 + c * 40) & 0xff, e.g. pixel (2, 1) component 1 is 6 + 2 + 40 = 48; channels
// differ by 40 so a swapped channel order changes the picture.
Bytes gradient(int width, int height, int components) {
  Bytes pixels(static_cast<std::size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        pixels[(static_cast<std::size_t>(y) * width + x) * components + c] =
            static_cast<unsigned char>((x * 3 + y * 2 + c * 40) & 0xff);
      }
    }
  }
  return pixels;
}

// A seeded mt19937 keeps the bytes the same on every run; each byte is the low 8 bits of one draw.
Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes pixels(n);
  for (auto& p : pixels) p = static_cast<unsigned char>(rng());
  return pixels;
}

// i + 1 < size keeps the pair inside the vector, so an empty or one-byte stream returns false.
bool has_marker(const Bytes& jpeg, unsigned char marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == marker) return true;
  }
  return false;
}

TEST(EncodeJpeg, TwoByTwoGreyIsACompleteBaselineStream) {
  const Bytes jpeg = encode(2, 2, {10, 20, 30, 40}, 75, 1);
  // ASSERT stops the test here so the indexing of the last two bytes below never runs on a tiny
  // result.
  ASSERT_GT(jpeg.size(), 100u);  // far more than the 4 bytes of one byte a pixel
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xff);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xd9);
  EXPECT_TRUE(has_marker(jpeg, 0xc0));  // baseline frame header
  const Decoded d = decode_with_turbojpeg(jpeg);
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.subsampling, TJSAMP_GRAY);
}

TEST(EncodeJpeg, GrowsItsBufferForStreamsLargerThanOneByteAPixel) {
  // Noise at quality 100 takes more than a byte a pixel.
  const int w = 96, h = 80;
  const Bytes pixels = noise(w * h, 3);
  const Bytes jpeg = encode(w, h, pixels, 100, 1);
  // More than 96 * 80 = 7680 bytes shows the output grew past a buffer of one byte a pixel.
  EXPECT_GT(jpeg.size(), static_cast<std::size_t>(w * h));
  const Decoded d = decode_with_turbojpeg(jpeg);
  ASSERT_EQ(d.pixels.size(), pixels.size());
  // A tolerance of 3 levels allows the loss left at quality 100; the index is printed with the
  // first failure.
  for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_NEAR(d.pixels[i], pixels[i], 3) << i;
}

TEST(EncodeJpeg, BottomUpRowsGiveTheSameStreamAsTheFlippedBuffer) {
  const int w = 21, h = 13;
  const Bytes pixels = gradient(w, h, 4);
  Bytes flipped(pixels.size());
  for (int y = 0; y < h; ++y) {
    // Row y of pixels becomes row h - 1 - y of flipped; colour space 7 is RGBX, hence 4 bytes a
    // pixel.
    std::copy_n(pixels.begin() + y * w * 4, w * 4, flipped.begin() + (h - 1 - y) * w * 4);
  }
  EXPECT_EQ(encode(w, h, pixels, 90, 7, true), encode(w, h, flipped, 90, 7, false));
  // The gradient's rows differ, so this shows bottom_up really changes the stream.
  EXPECT_NE(encode(w, h, pixels, 90, 7, true), encode(w, h, pixels, 90, 7, false));
}

TEST(EncodeJpeg, ChannelOrdersOfEveryColourSpaceMeanTheSamePicture) {
  // One RGB picture laid out in each input space's byte order encodes to the same stream.
  const int w = 9, h = 5;
  const Bytes rgb = gradient(w, h, 3);
  const Bytes expected = encode(w, h, rgb, 80, 2);
  // Byte offsets of R, G and B and the bytes per pixel of each space; e.g. {10, 3, 2, 1, 4} puts R
  // in byte 3, G in 2, B in 1 and leaves byte 0 as the 0x5a filler, which must not affect the
  // stream compared with space 2.
  const struct {
    int colour_space;
    int r, g, b, size;
  } layouts[] = {{6, 0, 1, 2, 3}, {8, 2, 1, 0, 3},  {7, 0, 1, 2, 4},
                 {9, 2, 1, 0, 4}, {10, 3, 2, 1, 4}, {11, 1, 2, 3, 4}};
  for (const auto& l : layouts) {
    Bytes pixels(static_cast<std::size_t>(w) * h * l.size, 0x5a);  // filler in the X byte
    for (int i = 0; i < w * h; ++i) {
      pixels[i * l.size + l.r] = rgb[i * 3];
      pixels[i * l.size + l.g] = rgb[i * 3 + 1];
      pixels[i * l.size + l.b] = rgb[i * 3 + 2];
    }
    EXPECT_EQ(encode(w, h, pixels, 80, l.colour_space), expected) << l.colour_space;
  }
}

TEST(EncodeJpeg, AcceptsEachListedColourSpaceAndRefusesOthers) {
  const struct {
    int colour_space;
    int bytes_per_pixel;
  } accepted[] = {{1, 1}, {2, 3}, {3, 3}, {4, 4},  {5, 4}, {6, 3},
                  {7, 4}, {8, 3}, {9, 4}, {10, 4}, {11, 4}};
  for (const auto& a : accepted) {
    const Bytes pixels = gradient(6, 4, a.bytes_per_pixel);
    const Decoded d = decode_with_turbojpeg(encode(6, 4, pixels, 75, a.colour_space));
    EXPECT_EQ(d.width, 6) << a.colour_space;
    EXPECT_EQ(d.height, 4) << a.colour_space;
  }
  const Bytes pixels(64, 0);
  unsigned int size = 0;
  // Codes outside 1 to 11 must be refused; the 64-byte buffer is enough for any 2 x 2 input.
  for (int bad : {0, -1, 12, 16, 99}) {
    EXPECT_THROW(encode_jpeg(2, 2, pixels.data(), &size, 75, bad, false), std::invalid_argument)
        << bad;
  }
  // Zero and negative sizes, and a width above the 65535 a JPEG frame header can hold, must throw
  // as bad arguments.
  for (auto [w, h] : {std::pair{0, 2}, std::pair{2, -1}, std::pair{70000, 1}}) {
    EXPECT_THROW(encode_jpeg(w, h, pixels.data(), &size, 75, 1, false), std::invalid_argument);
  }
}

TEST(EncodeJpeg, ConcurrentEncodingsAndDecodingsMatchSerialOnes) {
  // Screenshots are encoded on several threads at once; nothing may be shared between calls.
  const int w = 80, h = 60;
  const Bytes grey = noise(w * h, 21);
  const Bytes bgrx = gradient(w, h, 4);
  // Serial results are made first; each thread then compares byte for byte against them, and all
  // captured values are const and outlive the futures because every future is waited on below.
  const Bytes grey_jpeg = encode(w, h, grey, 75, 1);
  const Bytes bgrx_jpeg = encode(w, h, bgrx, 90, 9);
  const Bytes grey_back = decode(w, h, grey_jpeg);
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 4; ++t) {
    runs.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 20; ++i) {
        if (encode(w, h, grey, 75, 1) != grey_jpeg || encode(w, h, bgrx, 90, 9) != bgrx_jpeg ||
            decode(w, h, grey_jpeg) != grey_back) {
          return false;
        }
      }
      return true;
    }));
  }
  for (auto& run : runs) {
    // Each future gets at most 60 seconds, so a deadlock shows as a failure rather than a stalled
    // test run.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The futures would block in their destructors: end the program so a hang fails.
      std::fprintf(stderr, "concurrent JPEG coding did not finish\n");
      std::_Exit(1);
    }
    EXPECT_TRUE(run.get());
  }
}

TEST(DecodeJpeg, ReturnsGreyPixelsWithinJpegLoss) {
  const int w = 64, h = 48;
  const Bytes pixels = gradient(w, h, 1);
  const Bytes jpeg = encode(w, h, pixels, 75, 1);
  const Bytes back = decode(w, h, jpeg);
  // The pixels must equal turbojpeg's decoding exactly, not just come close.
  EXPECT_EQ(back, decode_with_turbojpeg(jpeg).pixels);
  double total_error = 0;
  // The difference is taken as int, so std::abs sees negative errors.
  for (std::size_t i = 0; i < pixels.size(); ++i) total_error += std::abs(back[i] - pixels[i]);
  EXPECT_LT(total_error / pixels.size(), 3.0);
}

TEST(DecodeJpeg, RefusesStreamsWhoseHeaderDoesNotMatch) {
  const Bytes grey = encode(16, 8, gradient(16, 8, 1), 75, 1);
  const Bytes colour = encode(16, 8, gradient(16, 8, 3), 75, 2);
  const struct {
    const Bytes* jpeg;
    int w, h;
  } cases[] = {{&grey, 8, 8}, {&grey, 16, 9}, {&grey, 32, 16}, {&colour, 16, 8}};
  for (const auto& c : cases) {
    EXPECT_THROW(decode(c.w, c.h, *c.jpeg), std::runtime_error) << c.w << "x" << c.h;
  }
}

TEST(DecodeJpeg, EveryTruncationOfAStreamIsAnError) {
  const Bytes jpeg = encode(24, 16, noise(24 * 16, 5), 75, 1);
  // Every prefix from 1 byte up to one byte short is tried, so cuts in the header, the scan and
  // just before the final marker are all covered.
  for (std::size_t n = 1; n < jpeg.size(); ++n) {
    const Bytes cut(jpeg.begin(), jpeg.begin() + n);
    EXPECT_THROW(decode(24, 16, cut), std::runtime_error) << n << " of " << jpeg.size();
  }
}

TEST(DecodeJpeg, CorruptScanDataIsAnErrorNotAPaddedPicture) {
  const Bytes jpeg = encode(64, 64, noise(64 * 64, 9), 75, 1);
  // The scan cut in the middle but closed properly: libjpeg would fill the rest with grey.
  Bytes short_scan(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 4);
  short_scan.push_back(0xff);
  short_scan.push_back(0xd9);
  EXPECT_THROW(decode(64, 64, short_scan), std::runtime_error);
}

TEST(DecodeJpeg, RandomDamageNeverEscapesAsAnythingButAnException) {
  const Bytes jpeg = encode(32, 24, gradient(32, 24, 1), 75, 1);
  std::mt19937 rng(11);
  // 300 rounds of three random bytes each; a damaged stream may still decode, but any exception
  // other than std::runtime_error escapes the try and fails the test.
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = jpeg;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<unsigned char>(rng());
    try {
      decode(32, 24, damaged);
    } catch (const std::runtime_error&) {
    }
  }
}

TEST(DecodeJpeg, RefusesBadArguments) {
  const Bytes junk = {0xff, 0xd8, 0xff};
  // Zero width, null data and zero size are argument errors; a start-of-image marker with nothing
  // after it, given valid arguments, is a stream error.
  EXPECT_THROW(decode_jpeg(0, 4, junk.data(), 3), std::invalid_argument);
  EXPECT_THROW(decode_jpeg(4, 4, nullptr, 3), std::invalid_argument);
  EXPECT_THROW(decode_jpeg(4, 4, junk.data(), 0), std::invalid_argument);
  EXPECT_THROW(decode_jpeg(4, 4, junk.data(), 3), std::runtime_error);
}

}  // namespace
}  // namespace vision
