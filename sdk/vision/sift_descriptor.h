// The 40-byte (320-bit) binary descriptor of an 8 x 8 grey patch: every pixel sets one of five
// bits saying in which intensity bin around the patch mean it lies (exactly 64 bits set), plus
// a 6-bit code of six fixed pixels against the mean. Value type; all operations allocate nothing.
#pragma once

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/core/image.h"
#include "sdk/vision/cpu_features.h"
#include "sdk/vision/pyramid.h"

namespace vision {

namespace detail {

inline int popcount64_portable(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

#if defined(__x86_64__)
// The instruction itself, written out so that it inlines into callers compiled for the
// baseline target; only run where the processor has it.
inline int popcount64_instruction(std::uint64_t x) {
  // Source and destination in one register: several processors make the instruction wait
  // for the old value of its destination, which would chain every count to the one before.
  __asm__("popcnt %0, %0" : "+r"(x) : : "cc");
  return static_cast<int>(x);
}

// Read once at start-up; anything run before that takes the portable count, which agrees.
inline const bool popcount_instruction_available = cpu_features().popcnt;
#endif

template <int (*Popcount)(std::uint64_t)>
inline int common_bits_40_with(const unsigned char* a, const unsigned char* b) {
  int count = 0;
  for (int i = 0; i < 40; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    count += Popcount(x & y);
  }
  return count;
}

}  // namespace detail

// Population count of the AND of two 40-byte blocks, with the population-count instruction
// where `features` has it.
inline int common_bits_40(const unsigned char* a, const unsigned char* b,
                          const CpuFeatures& features) {
#if defined(__x86_64__)
  if (features.popcnt) return detail::common_bits_40_with<detail::popcount64_instruction>(a, b);
#endif
  (void)features;
  return detail::common_bits_40_with<detail::popcount64_portable>(a, b);
}

// The same with what the processor has. Inline, and dispatched on a flag read once, because
// matching compares descriptors pair by pair millions of times per frame.
inline int common_bits_40(const unsigned char* a, const unsigned char* b) {
#if defined(__x86_64__)
  if (detail::popcount_instruction_available)
    return detail::common_bits_40_with<detail::popcount64_instruction>(a, b);
#endif
  return detail::common_bits_40_with<detail::popcount64_portable>(a, b);
}

struct SIFTDescriptor {
  static constexpr int kBytes = 40;

  // Column j of the patch owns bytes j, j + 8, .., j + 32, read as one 40-bit number, most
  // significant first; row r's one-hot field of five bits sits 5 (7 - r) bits from its bottom.
  unsigned char bytes[kBytes] = {};

  // Fills all 40 bytes from an 8 x 8 patch and sets code (bits 0..5).
  static void compute(SIFTDescriptor& out, const ImageSlice<const unsigned char>& patch, int& code);

  void clear();
  // Population count of the AND.
  int count_common_bits(const SIFTDescriptor& other) const {
    return common_bits_40(bytes, other.bytes);
  }
  // out[i] = count_common_bits of this and others[i], for i < count: one call for a whole
  // list of candidates, so the per-pair cost is the count alone.
  void count_common_bits_many(const SIFTDescriptor* others, std::size_t count, int* out,
                              const CpuFeatures& features = cpu_features()) const;
  void intersect(const SIFTDescriptor& other);  // this = this AND other
  void invert();                                // this = NOT this

  // Version 1: the 40 bytes raw. Version 0 (read only): an element count of at most 40,
  // then that many bytes; the rest stay zero.
  template <class Archive>
  void save(Archive& ar, const unsigned int /*version*/) const {
    ar.save_binary(bytes, sizeof bytes);
  }
  template <class Archive>
  void load(Archive& ar, const unsigned int version) {
    if (version > 1)
      throw boost::archive::archive_exception(
          boost::archive::archive_exception::unsupported_class_version);
    if (version == 0) {
      load_version0(ar);
      return;
    }
    ar.load_binary(bytes, sizeof bytes);
  }
  template <class Archive>
  void load_version0(Archive& ar) {
    // A plain 4-byte integer, not a collection size: the archive would refuse a collection
    // size that outruns its input with a stream error before the count could be judged here.
    std::uint32_t count = 0;
    ar >> count;
    if (count > static_cast<std::uint32_t>(kBytes))
      throw boost::archive::archive_exception(
          boost::archive::archive_exception::array_size_too_short);
    clear();  // a short record must not leave bytes of an earlier descriptor behind
    if (count > 0) ar.load_binary(bytes, count);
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
