// Small serialisable types that exercise every framing feature of the portable archive
// (class preambles, collections, strings, tracked objects reached through pointers), with a
// writer for fixtures and fuzz seeds and a reader that frees whatever a failed read built.
#pragma once

#include <boost/serialization/tracking.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/vision/sift_descriptor.h"

namespace archive_samples {

struct Point {
  float x = 0;
  double y = 0;
};

// A tracked node of a binary tree, stored through pointers.
struct Node {
  std::int32_t value = 0;
  Node* left = nullptr;
  Node* right = nullptr;
};

template <class Archive>
void serialize(Archive& ar, Point& p, const unsigned) {
  ar& p.x& p.y;
}

template <class Archive>
void serialize(Archive& ar, Node& n, const unsigned) {
  ar& n.value& n.left& n.right;
}

// What a record holds, with the tree flattened to preorder values (-1 marks a null child)
// so that it can be compared after its nodes are freed.
struct Contents {
  std::int32_t id = 0;
  std::uint8_t flag = 0;
  std::string name;
  std::vector<std::int16_t> values;
  std::vector<Point> points;
  std::vector<vision::SIFTDescriptor> descriptors;
  std::vector<std::int32_t> tree;
};

// A record holding `c` (its tree rebuilt from the preorder list) written to a portable archive.
std::vector<unsigned char> write_sample(const Contents& c, unsigned flags = 0);

// Reads one record; throws what the archive throws, after freeing every node it made.
Contents read_sample(const std::vector<unsigned char>& bytes, unsigned flags = 0);

}  // namespace archive_samples

BOOST_CLASS_TRACKING(archive_samples::Node, boost::serialization::track_always)
