/*
 * Reads one image-target descriptor file into an ImageModel and checks every announced value
 * before the model is used. load_image_model reads the body version and features, then the trees
 * (read_trees), checks that no two trees share nodes, then reads the picture data and pixels
 * (read_picture), builds the scale table and finally checks the features against it. The order is
 * needed: check_features reads level_scales, which compute_scale_table fills, and the trees' leaf
 * bounds are compared with the feature count read first. Rule breaks throw DescriptorFileError
 * through refuse(); a failure while reading the trees first frees all of them in one call.
 */
#include "sdk/tracking/image_model.h"

#include <cmath>
#include <cstdlib>

#include "sdk/core/jpeg_codec.h"
#include "sdk/core/portable_binary_archive.h"

namespace slam {

namespace {

// The largest JPEG stream a descriptor file may carry: a 4096 x 4096 grey picture at the
// highest quality stays well below it.
constexpr std::int64_t kMaxJpegBytes = 32 << 20;

// Every rule break goes through here, so all messages share one prefix and one exception type.
[[noreturn]] void refuse(const std::string& why) {
  throw DescriptorFileError("descriptor file: " + why);
}

// False for NaN or infinity in either coordinate; callers check this before any comparison or cast
// to int.
bool finite2(const TooN::Vector<2>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]);
}

// Deleter for the pixel buffer from decode_jpeg, so std::free runs when the owning pointer leaves
// scope, also when a later call throws.
struct FreeBuffer {
  void operator()(unsigned char* p) const { std::free(p); }
};

// The trees of a model, for releasing them together: a hostile file can link them.
std::vector<vision::SIFTPool*> all_pools(ImageModel& model) {
  // The single tree of old files comes first, then each of the per-code trees.
  std::vector<vision::SIFTPool*> out{&model.pool};
  for (auto& p : model.pools) out.push_back(&p);
  return out;
}

// Version 0 stores one tree in model.pool and leaves pools empty, so pool_for_code falls back to
// it. Later versions store one descriptor list shared by the trees, then a tree count that must be
// 0 or kPoolCount.
void read_trees(ImageModel& model, portable_binary_iarchive& ar, std::int32_t version) {
  if (version < 1) {
    ar >> model.pool;  // forms over shared descriptors are refused: there are none
    return;
  }
  vision::DescriptorList descriptors;
  ar >> descriptors;
  if (descriptors.items.size() != model.features.size())
    refuse("descriptor count differs from feature count");
  std::int32_t count = 0;
  ar >> count;
  if (count != 0 && count != ImageModel::kPoolCount) refuse("tree count is neither 0 nor 64");
  model.pools.resize(static_cast<std::size_t>(count));
  for (auto& p : model.pools) {
    // Each tree reads against the local descriptor list, and external is reset on success and on
    // failure, so no tree keeps a pointer to the list after it is destroyed at return.
    p.external = &descriptors.items;
    try {
      ar >> p;
    } catch (...) {
      p.external = nullptr;
      throw;
    }
    p.external = nullptr;
  }
}

void read_picture(ImageModel& model, portable_binary_iarchive& ar) {
  // The stated size is checked for finiteness and range before the casts to int below, which would
  // have no defined result for NaN or very large values.
  const TooN::Vector<2>& size = model.data.size;
  if (!finite2(size) || size[0] < ImageModel::kMinPictureSide ||
      size[1] < ImageModel::kMinPictureSide || size[0] > ImageModel::kMaxPictureSide ||
      size[1] > ImageModel::kMaxPictureSide)
    refuse("picture size out of range");
  const int width = static_cast<int>(size[0]), height = static_cast<int>(size[1]);
  unsigned char kind = 0;
  ar >> kind;
  if (kind == 0) {
    vision::detail::PictureRecord picture;
    ar >> picture;
    // A raw picture must match the stated size exactly; a stated width of 95 against a
    // 96-pixel-wide picture is refused.
    if (picture.width != width || picture.height != height)
      refuse("picture differs from the stated size");
    model.pyramid->set_image(
        vision::ImageSlice<const unsigned char>(picture.pixels.data(), width, height));
  } else if (kind == 1) {
    std::int32_t length = 0;
    ar >> length;
    // Bounds the announced length before any allocation; zero, negative and oversized lengths are
    // refused alike.
    if (length <= 0 || length > kMaxJpegBytes) refuse("bad JPEG length");
    std::vector<unsigned char> stream;
    vision::detail::load_raw_bytes(ar, static_cast<std::size_t>(length), stream);
    std::unique_ptr<unsigned char, FreeBuffer> pixels(
        vision::decode_jpeg(width, height, stream.data(), length));
    model.pyramid->allocate_levels(width, height);
    model.pyramid->set_image_data(pixels.get(), width, height);
  } else {
    // A target without a picture has no pyramid to size its planar map or frame by.
    refuse("unknown picture kind");
  }
}

// levels_above is the count of table entries from relative level 0 up, i.e. the file's level count
// or the 9 defaults. With 9 levels and 3 per octave the table has 15 + 9 = 24 entries, so feature
// levels 0 to 8 pass.
void check_features(const ImageModel& model) {
  const int levels_above =
      static_cast<int>(model.level_scales.size()) - 5 * model.levels_per_octave;
  for (const auto& f : model.features) {
    if (f.level < 0 || f.level >= levels_above || f.level > ImageModel::kMaxFeatureLevel)
      refuse("feature level out of range");
    if (!finite2(f.position) || !finite2(f.orientation)) refuse("feature value not finite");
    const double norm = std::hypot(f.orientation[0], f.orientation[1]);
    // A tolerance of 1e-3 on the length accepts orientations rebuilt from cos and sin of a stored
    // angle.
    if (std::abs(norm - 1) > 1e-3) refuse("feature orientation is not a unit vector");
  }
  for (const auto& p : model.pools)
    if (p.leaf_bound() > static_cast<int>(model.features.size()))
      refuse("tree leaf past the feature list");
  if (model.pool.leaf_bound() > static_cast<int>(model.features.size()))
    refuse("tree leaf past the feature list");
}

}  // namespace

ImageModel::ImageModel(std::string id_in)
    : id(std::move(id_in)), pyramid(std::make_shared<SIFT::Pyramid>()) {}

// Without file levels, three per octave are assumed and 9 entries are built, each the mean of b^i
// and b^(i+1) with b the cube root of 2. Below these, 5 * k entries are added, five octaves down
// at half the scale of the entry k places up. With no levels the table has 15 + 9 = 24 entries.
void ImageModel::compute_scale_table() {
  int k = 0;
  std::vector<double> upper;  // entries from relative level 0 up
  if (data.levels.empty()) {
    k = 3;
    const double b = std::cbrt(2.0);
    for (int i = 0; i <= 8; ++i) upper.push_back((std::pow(b, i) + std::pow(b, i + 1)) / 2);
  } else {
    for (const auto& level : data.levels) {
      const double s = (level.scale_low + level.scale_high) / 2;
      if (!std::isfinite(s) || s <= 0) refuse("level scale not positive");
      // The negated comparison also refuses NaN, which no ordered comparison passes.
      if (!upper.empty() && !(s > upper.back())) refuse("level scales not increasing");
      upper.push_back(s);
    }
    const int n = static_cast<int>(upper.size());
    if (n > 1) {
      // Levels per halving of scale, from the mean ratio of neighbouring levels. (The ratio
      // of the extreme levels divided by n - 1 agrees only for nine levels a third of an
      // octave apart, and goes negative for longer pyramids.)
      const double octaves = std::log2(upper.back() / upper.front());
      // Two levels a ratio of 2 apart give 1 octave and k = 1, a table of 5 + 2 = 7 entries; a
      // ratio of 8 gives 1/3, which rounds to 0 and is refused below. A single level leaves k at 0
      // and the table at that one entry.
      const double per_octave = (n - 1) / octaves;
      if (!std::isfinite(per_octave) || per_octave > kMaxLevelsPerOctave + 0.5)
        refuse("level scales too close together");
      k = static_cast<int>(std::lround(per_octave));
      if (k < 1) refuse("level scales further apart than an octave");
    }
  }
  level_scales.assign(static_cast<std::size_t>(5 * k), 0.0);
  level_scales.insert(level_scales.end(), upper.begin(), upper.end());
  // Runs downward so that each entry reads one that is already filled, k places above.
  for (int j = 5 * k - 1; j >= 0; --j) level_scales[j] = level_scales[j + k] / 2;
  levels_per_octave = k;
}

void load_image_model(ImageModel& model, std::istream& in) {
  portable_binary_iarchive ar(in);
  model.level_count = -1;
  std::int32_t version = 0;
  ar >> version;
  // Only the sign is checked here; read_trees treats every version from 1 up alike.
  if (version < 0) refuse("negative body version");
  vision::FeatureList features;
  ar >> features;
  model.features = std::move(features.items);
  try {
    read_trees(model, ar, version);
    auto pools = all_pools(model);
    // This refusal is thrown inside the try, so the handler below also frees the trees when they
    // share nodes.
    if (!vision::SIFTPool::disjoint(pools.data(), pools.size())) refuse("trees share nodes");
  } catch (...) {
    // Frees the nodes of every tree in one call, as the trees of a hostile file may share nodes.
    auto pools = all_pools(model);
    vision::SIFTPool::release_all(pools.data(), pools.size());
    throw;
  }
  ar >> model.data;
  // The picture is read after data, whose size it is checked against.
  read_picture(model, ar);
  model.compute_scale_table();
  check_features(model);
}

}  // namespace slam
