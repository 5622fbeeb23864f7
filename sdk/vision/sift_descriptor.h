// The 40-byte (320-bit) binary descriptor of an 8 x 8 grey patch: every pixel sets one of five
// bits saying in which intensity bin around the patch mean it lies (exactly 64 bits set), plus
// a 6-bit code of six fixed pixels against the mean. Value type; all operations allocate nothing.
#pragma once

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <cstddef>
#include <cstdint>

#include "sdk/core/image.h"
#include "sdk/vision/pyramid.h"

namespace vision {

// Population count of the AND of two 40-byte blocks, with the processor's population-count
// instruction where it has one (the baseline x86-64 target does not).
int common_bits_40(const unsigned char* a, const unsigned char* b);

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
  void count_common_bits_many(const SIFTDescriptor* others, std::size_t count, int* out) const;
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
