// Writes image-target descriptor files, as the web service's trainer would, for tests, fuzz
// seeds and synthetic sequences: features from the SDK's own corners and descriptors (stored
// descriptors mark the bins a feature's samples never fell into over a few warped views of the
// picture), one tree per descriptor code, the picture raw or as JPEG. Deterministic.
#pragma once

#include <string>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/tracking/image_model.h"

namespace slam::testing {

struct TrainedTarget {
  std::vector<vision::SIFTFeature> features;
  std::vector<vision::SIFTDescriptor> descriptors;  // descriptor i belongs to feature i
  std::vector<std::vector<int>> code_members;       // 64 lists: features each code's tree holds
};

// Features of the picture's strongest corners on pyramid levels 0 to 2 (feature level 3 x
// pyramid level, files without level records), at most max_features.
TrainedTarget train_target(const vision::ImageSlice<const unsigned char>& picture,
                           int max_features);

// A tree over descriptors[members] whose inner nodes pair the nodes sharing most set bits.
void build_tree(vision::SIFTPool& pool, const std::vector<vision::SIFTDescriptor>& descriptors,
                const std::vector<int>& members);

struct DescriptorFile {
  int body_version = 1;
  // The form each tree is written in: 0 nodes through pointers, 1 own descriptors and node
  // list, 2 node list over the shared descriptors, 3 the current form (2 with a single-leaf
  // index). Version-0 bodies take 0 or 1.
  int tree_form = 3;
  std::vector<vision::SIFTFeature> features;
  std::vector<vision::SIFTDescriptor> descriptors;
  std::vector<vision::SIFTPool> pools;  // 64 in version 1; the first one only in version 0
  vision::SIFTData data;
  int image_kind = 0;  // 0 raw, 1 JPEG
  int picture_width = 0, picture_height = 0;
  std::vector<unsigned char> picture;  // packed grey rows
};

// The file of a trained picture: trees by code, sizes, the raw picture (kind 0) or a JPEG of
// it (kind 1).
DescriptorFile make_descriptor_file(const vision::ImageSlice<const unsigned char>& picture,
                                    int max_features = 1000, int image_kind = 0);

std::vector<unsigned char> write_descriptor_file(const DescriptorFile& file);
// Writes the bytes to path; throws std::runtime_error when the file cannot be written.
void save_descriptor_file(const DescriptorFile& file, const std::string& path);

}  // namespace slam::testing
