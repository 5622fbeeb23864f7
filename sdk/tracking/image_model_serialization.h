// The per-class records of image-target descriptor files, in both directions (the SDK only
// reads; the writer of test fixtures saves). Included by image_model.h.
#pragma once

#include <algorithm>
#include <boost/archive/archive_exception.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vision {
namespace detail {

// Versions up to newest are read; a newer one stored in the file throws the archive's own
// unsupported_class_version, like other archive errors.
inline void refuse_class_version(unsigned version, unsigned newest) {
  if (version > newest)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version);
}

// Two numbers stored as one class object, as the format stores its small vectors.
template <class Scalar>
struct Vec2Record {
  // Stored as a class object of version 0 only: two numbers of Scalar, float or double.
  Scalar v[2] = {0, 0};

  Vec2Record() = default;
  explicit Vec2Record(const TooN::Vector<2>& x)
      : v{static_cast<Scalar>(x[0]), static_cast<Scalar>(x[1])} {}
  TooN::Vector<2> value() const { return TooN::makeVector<double>(v[0], v[1]); }

  template <class Archive>
  void serialize(Archive& ar, unsigned version) {
    refuse_class_version(version, 0);
    ar& v[0];
    ar& v[1];
  }
};

using Vec2fRecord = Vec2Record<float>;
using Vec2dRecord = Vec2Record<double>;

// The picture of a descriptor file: width, height, then the rows. The pixels are read in
// slices so that a file announcing a large picture it does not hold allocates little.
struct PictureRecord {
  // The same side limits as ImageModel, checked here before the pixel count is formed.
  static constexpr int kMinSide = 32;
  static constexpr int kMaxSide = 4096;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<unsigned char> pixels;

  template <class Archive>
  void save(Archive& ar, unsigned /*version*/) const {
    ar << width;
    ar << height;
    // The pixels carry no length of their own; the reader derives it from width times height.
    if (!pixels.empty()) ar.save_binary(pixels.data(), pixels.size());
  }
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Reads count raw bytes into out in slices, so that the allocation follows the bytes read.
template <class Archive>
void load_raw_bytes(Archive& ar, std::size_t count, std::vector<unsigned char>& out) {
  // Grows the buffer by at most 65536 bytes before each read, so a stream announcing 16 MiB that
  // ends early fails in load_binary having allocated at most 64 KiB beyond the bytes it held.
  constexpr std::size_t kSlice = 1 << 16;
  out.clear();
  while (out.size() < count) {
    const std::size_t n = std::min(kSlice, count - out.size());
    const std::size_t at = out.size();
    out.resize(at + n);
    ar.load_binary(out.data() + at, n);
  }
}

template <class Archive>
void PictureRecord::load(Archive& ar, unsigned version) {
  refuse_class_version(version, 0);
  ar >> width;
  ar >> height;
  // Checked before the product is formed, which bounds it to 4096 * 4096 bytes.
  if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide)
    throw std::runtime_error("descriptor file: picture size out of range");
  load_raw_bytes(ar, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), pixels);
}

constexpr double kTwoPi = 6.283185307179586;

}  // namespace detail

template <class Archive>
void SIFTFeature::save(Archive& ar, unsigned /*version*/) const {
  // Version 1: level byte, x and y in 1/16 pixel and the angle in 2 pi / 65536, the 16-bit
  // values most significant byte first.
  const auto x = static_cast<std::int16_t>(std::lround(position[0] * 16));
  const auto y = static_cast<std::int16_t>(std::lround(position[1] * 16));
  double angle = std::atan2(orientation[1], orientation[0]);
  // atan2 gives (-pi, pi]; shifting negatives brings the angle into [0, 2 pi).
  if (angle < 0) angle += detail::kTwoPi;
  // An angle just below 2 pi rounds to 65536, which the mask wraps to 0; pi / 2 is stored as
  // 16384.
  const auto u = static_cast<std::uint16_t>(std::lround(angle * 65536 / detail::kTwoPi) & 0xffff);
  // The level keeps only its low byte, so levels above 255 do not survive the record.
  const unsigned char bytes[7] = {static_cast<unsigned char>(level),
                                  static_cast<unsigned char>(static_cast<std::uint16_t>(x) >> 8),
                                  static_cast<unsigned char>(x & 0xff),
                                  static_cast<unsigned char>(static_cast<std::uint16_t>(y) >> 8),
                                  static_cast<unsigned char>(y & 0xff),
                                  static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u & 0xff)};
  ar.save_binary(bytes, sizeof bytes);
}

template <class Archive>
void SIFTFeature::load(Archive& ar, unsigned version) {
  detail::refuse_class_version(version, 1);
  if (version == 1) {
    unsigned char b[7];
    ar.load_binary(b, sizeof b);
    level = b[0];
    // Bytes are joined most significant first, then read as a signed 16-bit value: 0xffe0 gives
    // -32, i.e. -2.0 pixels.
    const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>((b[1] << 8) | b[2]));
    const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>((b[3] << 8) | b[4]));
    const unsigned u = (static_cast<unsigned>(b[5]) << 8) | b[6];
    position = TooN::makeVector(x / 16.0, y / 16.0);
    // The inverse of the save scaling, so the orientation is always a unit vector whatever the
    // bytes.
    const double a = u * detail::kTwoPi / 65536;
    orientation = TooN::makeVector(std::cos(a), std::sin(a));
    return;
  }
  // Version 0 stores the level as a 32-bit integer, position and orientation as double pairs, then
  // the scale.
  std::int32_t stored_level = 0;
  ar >> stored_level;
  level = stored_level;
  detail::Vec2dRecord p, o;
  ar >> p;
  ar >> o;
  position = p.value();
  orientation = o.value();
  ar >> scale;
}

template <class Archive>
void SIFTPyramidLevel::save(Archive& ar, unsigned /*version*/) const {
  // Always writes the version-1 form with float fields; version-0 records can only be read.
  const detail::Vec2fRecord a(first), b(second);
  const float low = static_cast<float>(scale_low), high = static_cast<float>(scale_high);
  ar << a;
  ar << b;
  ar << low;
  ar << high;
}

template <class Archive>
void SIFTPyramidLevel::load(Archive& ar, unsigned version) {
  detail::refuse_class_version(version, 1);
  // Version 1 holds floats, widened to double here; version 0 holds doubles directly.
  if (version == 1) {
    detail::Vec2fRecord a, b;
    float low = 0, high = 0;
    ar >> a;
    ar >> b;
    ar >> low;
    ar >> high;
    first = a.value();
    second = b.value();
    scale_low = low;
    scale_high = high;
    return;
  }
  detail::Vec2dRecord a, b;
  ar >> a;
  ar >> b;
  ar >> scale_low;
  ar >> scale_high;
  first = a.value();
  second = b.value();
}

using LevelList = BoundedList<SIFTPyramidLevel, 64>;

template <class Archive>
void SIFTData::save(Archive& ar, unsigned /*version*/) const {
  const detail::Vec2dRecord s(size);
  ar << s;
  LevelList list;
  list.items = levels;
  ar << list;
}

template <class Archive>
void SIFTData::load(Archive& ar, unsigned version) {
  // Version 0 stores no levels, so levels stays empty and compute_scale_table falls back to its
  // defaults.
  detail::refuse_class_version(version, 1);
  detail::Vec2dRecord s;
  ar >> s;
  size = s.value();
  levels.clear();
  if (version == 1) {
    LevelList list;
    ar >> list;
    levels = std::move(list.items);
  }
}

using FeatureList = BoundedList<SIFTFeature, SIFTPool::kMaxLeaves>;

}  // namespace vision

// These records carry no tracking data in the archive, so none can be restored as a reference to
// an earlier object.
BOOST_CLASS_TRACKING(vision::detail::Vec2fRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::detail::Vec2dRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::detail::PictureRecord, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::LevelList, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::FeatureList, boost::serialization::track_never)
