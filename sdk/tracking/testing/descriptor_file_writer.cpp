/*
 * Produces descriptor files for tests. train_target takes a picture's strongest corners on the
 * lowest pyramid levels and computes a descriptor for each. It ORs that descriptor with the
 * descriptors found at the matching point in eight warped copies of the picture, then inverts the
 * result, and it records which descriptor codes each feature showed. make_descriptor_file builds
 * one pairing tree per code with build_tree and attaches the picture. write_descriptor_file
 * serialises everything into a portable binary archive in the body version and tree form the file
 * asks for, and save_descriptor_file writes those bytes to disk.
 */
#include "sdk/tracking/testing/descriptor_file_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "sdk/core/jpeg_codec.h"
#include "sdk/core/portable_binary_archive.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/sift_descriptor.h"

namespace vision::detail {

// The older tree forms, framed as the trainer's earlier versions wrote them: only the class
// version and the data layout reach the file, so these stand-ins write the same bytes.
struct PoolForm0 {
  // The root is serialised through a pointer, so the archive writes the object it points to rather
  // than the address.
  const SIFTPool::Node* root = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& root;
  }
};
// Form 1 carries its own copy of every descriptor ahead of the node list.
struct PoolForm1 {
  DescriptorList own;
  NodeList nodes;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& own;
    ar& nodes;
  }
};
struct PoolForm2 {
  NodeList nodes;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& nodes;
  }
};

}  // namespace vision::detail

// The class versions fix the version number each form writes. track_never keeps the archive from
// recording these objects by address, so every pool's temporary is written in full.
BOOST_CLASS_VERSION(vision::detail::PoolForm0, 0)
BOOST_CLASS_VERSION(vision::detail::PoolForm1, 1)
BOOST_CLASS_VERSION(vision::detail::PoolForm2, 2)
BOOST_CLASS_TRACKING(vision::detail::PoolForm0, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::detail::PoolForm1, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::detail::PoolForm2, boost::serialization::track_never)

namespace slam::testing {

namespace {

constexpr int kTrainingLevels = 3;

// The picture turned by angle and scaled about its centre (bilinear; grey 128 outside).
std::vector<unsigned char> warp(const vision::ImageSlice<const unsigned char>& in, double angle,
                                double scale) {
  const int w = in.width, h = in.height;
  std::vector<unsigned char> out(static_cast<std::size_t>(w) * h, 128);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double c = std::cos(angle) / scale, s = std::sin(angle) / scale;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
      // The strict upper bounds keep ix+1 and iy+1 inside the picture. The negated test also skips
      // NaN coordinates.
      if (!(sx >= 0 && sy >= 0 && sx < w - 1 && sy < h - 1)) continue;
      const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
      const double fx = sx - ix, fy = sy - iy;
      const double v = (1 - fy) * ((1 - fx) * in(ix, iy) + fx * in(ix + 1, iy)) +
                       fy * ((1 - fx) * in(ix, iy + 1) + fx * in(ix + 1, iy + 1));
      // The sample is never negative, so adding 0.5 before truncating rounds to the nearest value.
      out[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(v + 0.5);
    }
  }
  return out;
}

// Inverse of the level-to-full mapping at 404. Example: at level 1, full coordinate 5.5 maps to
// (5.5-0.5)/2 = 2.5; at level 2, 9.5 maps to (9.5-1.5)/4 = 2.
double level_pixel(double full, int level) {
  const double f = 1 << level;
  return (full - (f - 1) / 2) / f;
}

}  // namespace

TrainedTarget train_target(const vision::ImageSlice<const unsigned char>& picture,
                           int max_features) {
  TrainedTarget out;
  // One member list per pool, indexed by descriptor code at 430.
  out.code_members.resize(ImageModel::kPoolCount);
  SIFT::Pyramid base;
  base.set_image(picture);
  const std::vector<int> thresholds{20, 15, 10};
  base.detect_corners(thresholds, true);
  std::vector<SIFT::DetectedCorner> corners;
  for (const auto& c : base.selected)
    if (c.level < kTrainingLevels) corners.push_back(c);
  // Sorts by score from strongest down. The stable sort keeps ties in detection order, so the cap
  // at 396 picks the same corners on every run.
  std::stable_sort(corners.begin(), corners.end(),
                   [](const SIFT::DetectedCorner& a, const SIFT::DetectedCorner& b) {
                     return a.score > b.score;
                   });

  // Views the descriptors are gathered over: small turns and scale changes.
  struct View {
    double angle, scale;
    std::unique_ptr<SIFT::Pyramid> pyramid;
  };
  std::vector<View> views;
  // A 3 by 3 grid of turns and scales with the identity skipped, giving eight views.
  for (double angle : {-0.15, 0.0, 0.15})
    for (double scale : {0.87, 1.0, 1.15}) {
      if (angle == 0 && scale == 1.0) continue;
      View v{angle, scale, std::make_unique<SIFT::Pyramid>()};
      const auto pixels = warp(picture, angle, scale);
      v.pyramid->set_image(
          vision::ImageSlice<const unsigned char>(pixels.data(), picture.width, picture.height));
      views.push_back(std::move(v));
    }
  const double cx = (picture.width - 1) / 2.0, cy = (picture.height - 1) / 2.0;

  for (const auto& corner : corners) {
    if (static_cast<int>(out.features.size()) >= max_features) break;
    vision::SIFTDescriptor d;
    int code = 0;
    double orientation[2];
    // Corners whose descriptor cannot be computed are skipped and do not count toward
    // max_features.
    if (!vision::compute_sift_descriptor(base, corner.x, corner.y, corner.level, d, code,
                                         orientation))
      continue;
    const double f = 1 << corner.level;
    // Converts the level position to full-resolution pixels. Example: a level-2 corner at x = 10
    // lands at 10*4 + 1.5 = 41.5.
    const double X = corner.x * f + (f - 1) / 2, Y = corner.y * f + (f - 1) / 2;
    vision::SIFTDescriptor seen = d;
    std::vector<int> codes{code};
    for (const auto& v : views) {
      const double dx = X - cx, dy = Y - cy;
      const double c = std::cos(v.angle) * v.scale, s = std::sin(v.angle) * v.scale;
      // The forward version of warp's mapping: where the full-resolution point lands in this view.
      const double wx = c * dx - s * dy + cx, wy = s * dx + c * dy + cy;
      vision::SIFTDescriptor dv;
      int code_v = 0;
      double ov[2];
      // A view where the descriptor fails adds nothing; the feature is still kept.
      if (!vision::compute_sift_descriptor(
              *v.pyramid, static_cast<float>(level_pixel(wx, corner.level)),
              static_cast<float>(level_pixel(wy, corner.level)), corner.level, dv, code_v, ov))
        continue;
      // OR gathers every bin set in any view. After invert() at 421, the stored descriptor keeps
      // only the bins that no view set.
      for (int i = 0; i < vision::SIFTDescriptor::kBytes; ++i) seen.bytes[i] |= dv.bytes[i];
      // Codes are deduplicated, so a feature joins each code's tree at most once.
      if (std::find(codes.begin(), codes.end(), code_v) == codes.end()) codes.push_back(code_v);
    }
    seen.invert();
    const int index = static_cast<int>(out.features.size());
    vision::SIFTFeature feature;
    feature.level = 3 * corner.level;
    // Positions travel in 1/16 pixel; keep what the file will hold.
    feature.position = TooN::makeVector(std::round(X * 16) / 16, std::round(Y * 16) / 16);
    feature.orientation = TooN::makeVector(orientation[0], orientation[1]);
    out.features.push_back(feature);
    out.descriptors.push_back(seen);
    // The feature's index equals its descriptor's index, and that index is what the trees refer
    // to.
    for (int c : codes) out.code_members[c].push_back(index);
  }
  return out;
}

void build_tree(vision::SIFTPool& pool, const std::vector<vision::SIFTDescriptor>& descriptors,
                const std::vector<int>& members) {
  // An empty member list gives a cleared pool, and a single member gives a one-leaf pool; neither
  // needs pairing.
  if (members.empty()) {
    pool.clear();
    return;
  }
  if (members.size() == 1) {
    pool.build_single_leaf(descriptors, members[0]);
    return;
  }
  // Level by level, each node is paired with the free node whose AND keeps most bits.
  struct Item {
    // Leaves are stored as ~m (m = 0 gives -1, m = 5 gives -6), and inner nodes as their
    // non-negative index in nodes. Member indices and node counts therefore have to stay within
    // int16 range.
    std::int16_t ref;
    vision::SIFTDescriptor bits;
  };
  std::vector<Item> level;
  for (int m : members) level.push_back({static_cast<std::int16_t>(~m), descriptors[m]});
  std::vector<vision::SIFTPool::SerializedNode> nodes;
  while (level.size() > 1) {
    std::vector<Item> next;
    std::vector<bool> used(level.size(), false);
    // Greedy pairing: in order, each free item takes the later free item with the most common
    // bits, and the strict > keeps the first such item on ties. A leftover odd item moves up
    // unpaired. Example: 5 leaves reduce 5, 3, 2, 1, making 4 nodes.
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (used[i]) continue;
      used[i] = true;
      int best = -1, best_bits = -1;
      for (std::size_t j = i + 1; j < level.size(); ++j) {
        if (used[j]) continue;
        const int bits = level[i].bits.count_common_bits(level[j].bits);
        if (bits > best_bits) best_bits = bits, best = static_cast<int>(j);
      }
      if (best < 0) {
        next.push_back(level[i]);
        continue;
      }
      used[best] = true;
      nodes.push_back({level[i].ref, level[best].ref});
      // The joined bits are the AND of both children, so a node keeps only the bits shared by
      // every leaf below it.
      Item joined{static_cast<std::int16_t>(nodes.size() - 1), level[i].bits};
      joined.bits.intersect(level[best].bits);
      next.push_back(joined);
    }
    level = std::move(next);
  }
  // The last node pushed is the one that joins the final pair, so it is the root.
  pool.build(nodes, descriptors);
}

DescriptorFile make_descriptor_file(const vision::ImageSlice<const unsigned char>& picture,
                                    int max_features, int image_kind) {
  DescriptorFile file;
  TrainedTarget trained = train_target(picture, max_features);
  file.features = std::move(trained.features);
  file.descriptors = std::move(trained.descriptors);
  file.pools.resize(ImageModel::kPoolCount);
  for (int c = 0; c < ImageModel::kPoolCount; ++c)
    build_tree(file.pools[c], file.descriptors, trained.code_members[c]);
  file.data.size = TooN::makeVector<double>(picture.width, picture.height);
  file.image_kind = image_kind;
  file.picture_width = picture.width;
  file.picture_height = picture.height;
  // The picture is copied row by row through row(y), which packs the rows with no gap between
  // them.
  file.picture.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    std::copy(picture.row(y), picture.row(y) + picture.width,
              file.picture.begin() + static_cast<std::ptrdiff_t>(y) * picture.width);
  return file;
}

namespace {

// Forms 0 to 2 are written through the PoolForm structs above; any other value writes the pool
// directly.
void write_pool(portable_binary_oarchive& ar, const vision::SIFTPool& pool, int form,
                const std::vector<vision::SIFTDescriptor>& descriptors) {
  if (form == 0) {
    const vision::detail::PoolForm0 p{pool.root()};
    ar << p;
  } else if (form == 1) {
    vision::detail::PoolForm1 p;
    p.own.items = descriptors;
    p.nodes.items = pool.node_list();
    const auto& cp = p;
    ar << cp;
  } else if (form == 2) {
    vision::detail::PoolForm2 p;
    p.nodes.items = pool.node_list();
    const auto& cp = p;
    ar << cp;
  } else {
    ar << pool;
  }
}

}  // namespace

std::vector<unsigned char> write_descriptor_file(const DescriptorFile& file) {
  std::ostringstream out;
  {
    portable_binary_oarchive ar(out);
    // The body version goes first as int32; the branch at 535 picks the layout that follows from
    // it.
    const std::int32_t version = file.body_version;
    ar << version;
    vision::FeatureList features;
    features.items = file.features;
    const auto& cf = features;
    ar << cf;
    // Version-0 bodies hold a single tree and no separate descriptor list; an empty pool is
    // written when the file has none.
    if (file.body_version < 1) {
      static const vision::SIFTPool empty;
      write_pool(ar, file.pools.empty() ? empty : file.pools[0], file.tree_form, file.descriptors);
    } else {
      vision::DescriptorList descriptors;
      descriptors.items = file.descriptors;
      const auto& cd = descriptors;
      ar << cd;
      // The tree count is written as int32 ahead of the trees.
      const std::int32_t count = static_cast<std::int32_t>(file.pools.size());
      ar << count;
      for (const auto& pool : file.pools) write_pool(ar, pool, file.tree_form, file.descriptors);
    }
    ar << file.data;
    const unsigned char kind = static_cast<unsigned char>(file.image_kind);
    ar << kind;
    // Kind 0 writes the raw picture record, and kind 1 writes a length and then JPEG bytes. Any
    // other kind writes nothing after the kind byte.
    if (file.image_kind == 0) {
      vision::detail::PictureRecord picture;
      picture.width = file.picture_width;
      picture.height = file.picture_height;
      picture.pixels = file.picture;
      const auto& cp = picture;
      ar << cp;
    } else if (file.image_kind == 1) {
      unsigned int size = 0;
      std::unique_ptr<unsigned char[]> jpeg(vision::encode_jpeg(
          file.picture_width, file.picture_height, file.picture.data(), &size, 92, 1, false));
      // The length goes first, so a reader knows how many raw bytes follow.
      const std::int32_t length = static_cast<std::int32_t>(size);
      ar << length;
      ar.save_binary(jpeg.get(), size);
    }
  }
  const std::string s = out.str();
  return std::vector<unsigned char>(s.begin(), s.end());
}

void save_descriptor_file(const DescriptorFile& file, const std::string& path) {
  const auto bytes = write_descriptor_file(file);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failure to open the file also ends up here.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace slam::testing
