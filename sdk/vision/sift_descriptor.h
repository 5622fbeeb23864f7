// The 40-byte (320-bit) binary descriptor of an 8 x 8 grey patch: every pixel sets one of five
// bits saying in which intensity bin around the patch mean it lies (exactly 64 bits set), plus
// a 6-bit code of six fixed pixels against the mean. Value type; all operations allocate nothing.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>

#include "sdk/core/image.h"
#include "sdk/vision/pyramid.h"

namespace vision {

struct SIFTDescriptor {
  static constexpr int kBytes = 40;

  // Column j of the patch owns bytes j, j + 8, .., j + 32, read as one 40-bit number, most
  // significant first; row r's one-hot field of five bits sits 5 (7 - r) bits from its bottom.
  unsigned char bytes[kBytes] = {};

  // Fills all 40 bytes from an 8 x 8 patch and sets code (bits 0..5).
  static void compute(SIFTDescriptor& out, const ImageSlice<const unsigned char>& patch, int& code);

  void clear();
  // Population count of the AND; inline, since matching calls it for every pair it compares.
  int count_common_bits(const SIFTDescriptor& other) const {
#if defined(__SSE2__)
    // Bit counts per byte of the three ANDed blocks (16, 16 and 8 bytes), summed per nibble
    // before the last step: a nibble holds at most 3 x 4 there.
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    const auto load16 = [](const unsigned char* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const auto nibble_counts = [&](__m128i v) {
      v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
      return _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
    };
    __m128i n = _mm_add_epi8(
        _mm_add_epi8(nibble_counts(_mm_and_si128(load16(bytes), load16(other.bytes))),
                     nibble_counts(_mm_and_si128(load16(bytes + 16), load16(other.bytes + 16)))),
        nibble_counts(
            _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 32)),
                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(other.bytes + 32)))));
    n = _mm_add_epi8(_mm_and_si128(n, m4), _mm_and_si128(_mm_srli_epi16(n, 4), m4));
    const __m128i sums = _mm_sad_epu8(n, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#else
    int count = 0;
    for (int i = 0; i < kBytes; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, bytes + i, 8);
      std::memcpy(&b, other.bytes + i, 8);
      count += __builtin_popcountll(a & b);
    }
    return count;
#endif
  }
  void intersect(const SIFTDescriptor& other);  // this = this AND other
  void invert();                                // this = NOT this

  // Version 1: the 40 bytes raw, one per call. Version 0 (read only): an element count of at
  // most 40, then that many bytes; the rest stay zero.
  template <class Archive>
  void save(Archive& ar, const unsigned int /*version*/) const {
    for (const unsigned char& b : bytes) ar.save_binary(&b, 1);
  }
  template <class Archive>
  void load(Archive& ar, const unsigned int version) {
    if (version == 0) {
      load_version0(ar);
      return;
    }
    for (unsigned char& b : bytes) ar.load_binary(&b, 1);
  }
  template <class Archive>
  void load_version0(Archive& ar) {
    boost::serialization::collection_size_type count;
    ar >> count;
    if (static_cast<std::size_t>(count) > static_cast<std::size_t>(kBytes))
      throw boost::archive::archive_exception(
          boost::archive::archive_exception::array_size_too_short);
    clear();  // a short record must not leave bytes of an earlier descriptor behind
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) ar.load_binary(&bytes[i], 1);
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// The descriptor of the point (x, y) of pyramid level `level` (level pixels): orientation from
// the 16-pixel ring of radius 3 around the rounded point, then an 8 x 8 patch sampled at twice
// the pixel size along that orientation. False, with the outputs untouched, when the rounded
// point is within 3 pixels of the level border, the level does not exist, or more than 3 patch
// samples fall outside the level. A ring without contrast has no orientation: the patch is
// then taken upright (cos 1, sin 0).
bool compute_sift_descriptor(const SIFT::Pyramid& pyramid, float x, float y, int level,
                             SIFTDescriptor& out, int& code, double orientation[2]);

}  // namespace vision

BOOST_CLASS_VERSION(vision::SIFTDescriptor, 1)
