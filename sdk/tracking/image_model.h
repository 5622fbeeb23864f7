// One image target in memory, read from its descriptor file: keypoints of the picture, their
// descriptor trees (one per 6-bit descriptor code, or one for all in old files), the picture's
// size and pyramid scales, and the picture's own pyramid. The reader treats the file as
// hostile: every count is capped before it allocates and every value is checked, so a loaded
// model is always safe for the detector to index. Positions are pixels of the full picture.
#pragma once

#include <TooN/TooN.h>

#include <array>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/tracking/descriptor_tree.h"
#include "sdk/vision/pyramid.h"

namespace vision {

struct SIFTFeature {
  int level = 0;  // pyramid level of the picture (0 finest)
  TooN::Vector<2> position = TooN::Zeros;
  TooN::Vector<2> orientation = TooN::Zeros;  // (cos a, sin a)
  double scale = 0;                           // old records only; unused

  template <class Archive>
  void save(Archive& ar, unsigned version) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

struct SIFTPyramidLevel {
  TooN::Vector<2> first = TooN::Zeros, second = TooN::Zeros;  // unused by the SDK
  double scale_low = 0, scale_high = 0;

  template <class Archive>
  void save(Archive& ar, unsigned version) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

struct SIFTData {
  TooN::Vector<2> size = TooN::Zeros;  // picture width and height in pixels
  std::vector<SIFTPyramidLevel> levels;

  template <class Archive>
  void save(Archive& ar, unsigned version) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace vision

namespace slam {

// A descriptor file that breaks the format's rules (beyond what the archive itself checks).
class DescriptorFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageModel {
  // Limits of what a file may announce: feature and descriptor lists are indexed by 16-bit
  // leaf references; pictures are phone-camera sized; more levels than this is no pyramid.
  static constexpr int kMaxFeatures = vision::SIFTPool::kMaxLeaves;
  static constexpr int kMaxLevels = 64;
  static constexpr int kMaxLevelsPerOctave = 8;
  static constexpr int kMinPictureSide = 32;
  static constexpr int kMaxPictureSide = 4096;
  static constexpr int kPoolCount = 64;  // one tree per 6-bit descriptor code
  static constexpr int kMaxFeatureLevel = 255;

  explicit ImageModel(std::string id);

  int level_count = -1;
  std::vector<vision::SIFTFeature> features;
  std::vector<vision::SIFTPool> pools;
  vision::SIFTPool pool;
  vision::SIFTData data;
  std::string id;
  bool active = false;
  std::vector<std::pair<int, int>> matches;  // scratch of one tree search
  std::shared_ptr<SIFT::Pyramid> pyramid;
  std::vector<double> level_scales;
  int levels_per_octave = 0;

  // The tree to search for a descriptor of that code.
  vision::SIFTPool& pool_for_code(int code) { return pools.empty() ? pool : pools[code & 63]; }

  // Fills level_scales and levels_per_octave from data.levels; throws DescriptorFileError
  // when the level scales cannot make a table (not positive, not increasing, not finite, or
  // not a pyramid of at least one level per octave).
  void compute_scale_table();
};

// Reads one descriptor file into a freshly constructed model. Throws the archive's exceptions
// (boost::archive::archive_exception) or DescriptorFileError; the model is then to be
// discarded (everything it holds is freed normally).
void load_image_model(ImageModel& model, std::istream& in);

}  // namespace slam

BOOST_CLASS_VERSION(vision::SIFTFeature, 1)
BOOST_CLASS_VERSION(vision::SIFTPyramidLevel, 1)
BOOST_CLASS_VERSION(vision::SIFTData, 1)
BOOST_CLASS_TRACKING(vision::SIFTFeature, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::SIFTPyramidLevel, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::SIFTData, boost::serialization::track_never)

#include "sdk/tracking/image_model_serialization.h"
