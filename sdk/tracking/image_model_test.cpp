/*
 * Tests load_image_model against files built by the test descriptor writer: round trips over body
 * versions, tree forms and picture kinds, the seven-byte feature record alone, scale tables built
 * or refused, and refusal of files that break the rules. Each file is written to bytes and read
 * back into a fresh model through load(). The last tests demand an exception for every truncation
 * and that byte mutations end in a load or a std::exception.
 */
#include "sdk/tracking/image_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "sdk/core/portable_binary_archive.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"
#include "sdk/vision/testing/textured_image.h"

namespace slam {
namespace {

using testing::DescriptorFile;

std::vector<unsigned char> picture_pixels(int w, int h, std::uint32_t seed = 3) {
  return vision::testing::render_textured_image(w, h, seed);
}

// kind selects how the picture is stored: 0 raw pixels, 1 a JPEG stream, as read_picture reads
// them.
DescriptorFile poster(int w, int h, int max_features = 300, int kind = 0) {
  const auto pixels = picture_pixels(w, h);
  return testing::make_descriptor_file(vision::ImageSlice<const unsigned char>(pixels.data(), w, h),
                                       max_features, kind);
}

// A fresh model per call, as load_image_model expects; exceptions reach the caller.
std::unique_ptr<ImageModel> load(const std::vector<unsigned char>& bytes) {
  auto model = std::make_unique<ImageModel>("t");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  load_image_model(*model, in);
  return model;
}

TEST(ImageModelTest, ReadsWhatTheWriterWroteInEveryTreeFormAndPictureKind) {
  const DescriptorFile base = poster(160, 120);
  ASSERT_GT(base.features.size(), 20u);
  struct Case {
    int version, form, kind;
  };
  for (const Case c :
       {Case{1, 3, 0}, Case{1, 2, 0}, Case{1, 1, 1}, Case{1, 0, 0}, Case{0, 0, 0}, Case{0, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.form << " " << c.kind);
    DescriptorFile file = poster(160, 120, 300, c.kind);
    file.body_version = c.version;
    file.tree_form = c.form;
    // A version-0 file holds one tree, built here in pools[0] over every feature index.
    if (c.version == 0) {
      // One tree over every feature.
      std::vector<int> all(file.features.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
      testing::build_tree(file.pools[0], file.descriptors, all);
    }
    const auto model = load(testing::write_descriptor_file(file));
    ASSERT_EQ(model->features.size(), file.features.size());
    for (std::size_t i = 0; i < file.features.size(); ++i) {
      EXPECT_EQ(model->features[i].level, file.features[i].level);
      EXPECT_NEAR(model->features[i].position[0], file.features[i].position[0], 1e-9);
      EXPECT_NEAR(model->features[i].orientation[0], file.features[i].orientation[0], 1e-3);
    }
    // Version 1 files carry all 64 per-code trees; version 0 leaves pools empty for the single
    // tree.
    EXPECT_EQ(model->pools.size(), c.version == 0 ? 0u : 64u);
    EXPECT_EQ(model->levels_per_octave, 3);
    // 15 entries below the file's 9 levels at 3 per octave.
    EXPECT_EQ(model->level_scales.size(), 24u);
    EXPECT_EQ(model->pyramid->levels[0].view.width, 160);
    // Level 4 is expected to be 120 >> 4 = 7 rows high.
    EXPECT_EQ(model->pyramid->levels[4].view.height, 120 >> 4);
    EXPECT_FALSE(model->active);
    // Every feature is found in its own code's tree by its own inverted descriptor.
    for (int i = 0; i < 10; ++i) {
      vision::SIFTDescriptor query = file.descriptors[i];
      query.invert();
      std::vector<std::pair<int, int>> out;
      if (c.version == 0) {
        model->pool.search(query, 0, out);
      } else {
        for (auto& p : model->pools) p.search(query, 0, out);
      }
      // The pair (i, 0) must be among the results of the trees searched.
      EXPECT_NE(std::find(out.begin(), out.end(), std::make_pair(i, 0)), out.end());
    }
  }
}

TEST(ImageModelTest, ReadsTheSevenByteFeature) {
  // No header: the flags byte, then the class preamble (untracked, version 1) and the record.
  const std::string bytes("\x00\x00\x01\x01\x02\x00\x28\xff\xf0\x40\x00", 11);
  std::istringstream in(bytes);
  // Opened without a header, so the bytes begin at the flags byte the comment above describes.
  portable_binary_iarchive ar(in, boost::archive::no_header);
  vision::SIFTFeature f;
  ar >> f;
  EXPECT_EQ(f.level, 2);
  EXPECT_DOUBLE_EQ(f.position[0], 2.5);
  EXPECT_DOUBLE_EQ(f.position[1], -1.0);
  EXPECT_NEAR(f.orientation[0], 0, 1e-12);
  EXPECT_NEAR(f.orientation[1], 1, 1e-12);
}

TEST(ImageModelTest, BuildsScaleTablesOrRefusesPyramidsItCannotSize) {
  const double b = std::cbrt(2.0);
  auto levels = [](int n, double ratio) {
    std::vector<vision::SIFTPyramidLevel> out(n);
    for (int i = 0; i < n; ++i) out[i].scale_low = out[i].scale_high = std::pow(ratio, i);
    return out;
  };
  struct Case {
    std::vector<vision::SIFTPyramidLevel> levels;
    int k;  // -1: refused
    std::size_t entries;
  };
  // Entry counts are 5 * k plus the level count, e.g. 15 + 5 = 20 for five levels a third of an
  // octave apart; one level gives k = 0 and a single entry; two levels an octave apart give 5 + 2
  // = 7.
  const Case cases[] = {
      {{}, 3, 24},
      {levels(9, b), 3, 24},
      {levels(1, 1.0), 0, 1},
      {levels(5, b), 3, 20},
      {levels(12, b), 3, 27},
      {levels(2, 2.0), 1, 7},
      {levels(2, 8.0), -1, 0},   // three octaves apart
      {levels(3, 1.0), -1, 0},   // not increasing
      {levels(3, 1.01), -1, 0},  // too many levels per octave
      {levels(3, -1.0), -1, 0},  // not positive
  };
  for (const auto& c : cases) {
    ImageModel model("t");
    model.data.levels = c.levels;
    if (c.k < 0) {
      EXPECT_THROW(model.compute_scale_table(), DescriptorFileError);
      continue;
    }
    model.compute_scale_table();
    EXPECT_EQ(model.levels_per_octave, c.k);
    ASSERT_EQ(model.level_scales.size(), c.entries);
    if (c.levels.empty()) {
      // Entry 15 is the first of the nine defaults, entry 12 the one below it an octave down.
      EXPECT_NEAR(model.level_scales[15], (1 + b) / 2, 1e-12);
      EXPECT_NEAR(model.level_scales[12], (1 + b) / 4, 1e-12);
    } else {
      // Entry 5 * k is the file's first level, whose scale is ratio^0 = 1.
      EXPECT_DOUBLE_EQ(model.level_scales[5 * c.k], 1.0);
    }
  }
}

TEST(ImageModelTest, RefusesFilesThatBreakTheFormatsRules) {
  const DescriptorFile good = poster(96, 64, 60);
  ASSERT_NO_THROW(load(testing::write_descriptor_file(good)));
  using Edit = void (*)(DescriptorFile&);
  // Each edit breaks one rule: a tree count other than 0 or 64, descriptors fewer than features, a
  // level past the table, an unknown picture kind, a size differing from the picture, a NaN size,
  // sides below the minimum, bad level scales, an old body with shared-descriptor trees.
  const Edit edits[] = {
      [](DescriptorFile& f) { f.pools.resize(5); },
      [](DescriptorFile& f) { f.descriptors.pop_back(); },
      [](DescriptorFile& f) { f.features[0].level = 9; },
      [](DescriptorFile& f) { f.image_kind = 2; },
      [](DescriptorFile& f) { f.data.size[0] = 95; },
      [](DescriptorFile& f) { f.data.size[1] = NAN; },
      [](DescriptorFile& f) {
        f.picture_width = f.picture_height = 31;
        f.picture.resize(31 * 31);
        f.data.size = TooN::makeVector(31, 31);
      },
      [](DescriptorFile& f) { f.data.levels.resize(3); },  // scales 0
      [](DescriptorFile& f) {
        f.body_version = 0;
        f.tree_form = 2;  // no shared descriptors to build over
      },
  };
  int i = 0;
  for (const Edit edit : edits) {
    SCOPED_TRACE(i++);
    DescriptorFile file = poster(96, 64, 60);
    edit(file);
    EXPECT_THROW(load(testing::write_descriptor_file(file)), std::exception);
  }
}

TEST(ImageModelTest, RefusesTreesWithSharedNodesOrCyclesInTheStoredForm) {
  DescriptorFile file = poster(96, 64, 60);
  file.body_version = 0;
  file.tree_form = 0;
  std::vector<int> all(file.features.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  testing::build_tree(file.pools[0], file.descriptors, all);
  // The writer's tree is edited in place to store a shared node and a cycle, then restored.
  auto* root = const_cast<vision::SIFTPool::Node*>(file.pools[0].root());
  ASSERT_NE(root->left, nullptr);
  // The writer stores a node met again as a reference back to it.
  vision::SIFTPool::Node* saved = root->right;
  root->right = root->left;  // shared
  const auto shared = testing::write_descriptor_file(file);
  root->right = root;  // cycle
  const auto cyclic = testing::write_descriptor_file(file);
  root->right = saved;
  // Either way the load must throw a std::runtime_error.
  EXPECT_THROW(load(shared), std::runtime_error);
  EXPECT_THROW(load(cyclic), std::runtime_error);
  // The restored tree must load again, so the refusals above come from the edits alone.
  EXPECT_NO_THROW(load(testing::write_descriptor_file(file)));
}

TEST(ImageModelTest, SurvivesEveryTruncationAndByteMutation) {
  DescriptorFile file = poster(64, 48, 12);
  file.tree_form = 3;
  const auto bytes = testing::write_descriptor_file(file);
  ASSERT_NO_THROW(load(bytes));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + n);
    // Every proper prefix, the empty one included, must throw.
    EXPECT_THROW(load(prefix), std::exception) << n;
  }
  // The picture's pixels are plain data; mutate everything before them.
  const std::size_t body = bytes.size() - 64 * 48;
  for (std::size_t at = 0; at < body; ++at) {
    for (unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      auto mutated = bytes;
      mutated[at] = value;
      // Any std::exception is accepted, and so is a successful load; an exception of another type
      // would escape and fail the test.
      try {
        load(mutated);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace slam
