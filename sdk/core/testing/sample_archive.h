// Small serialisable types that exercise every framing feature of the portable archive
// (class preambles, collections, strings, tracked objects reached through pointers), with a
// writer for fixtures and fuzz seeds and a reader that frees whatever a failed read built.
#pragma once

#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <string>
#include <vector>


namespace archive_samples {

struct Point {
  float x = 0;
  double y = 0;
};

// A class with a version of its own and a raw byte block, framed like the 40-byte
// descriptors of image-target files.
struct Blob {
  static constexpr int kBytes = 40;
  unsigned char bytes[kBytes] = {};

  template <class Archive>
  void save(Archive& ar, const unsigned) const {
    ar.save_binary(bytes, sizeof bytes);
  }
  template <class Archive>
  void load(Archive& ar, const unsigned) {
    ar.load_binary(bytes, sizeof bytes);
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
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
  std::vector<Blob> descriptors;
  std::vector<std::int32_t> tree;
};

// A record holding `c` (its tree rebuilt from the preorder list) written to a portable archive.
std::vector<unsigned char> write_sample(const Contents& c, unsigned flags = 0);

// Reads one record; throws what the archive throws, after freeing every node it made.
Contents read_sample(const std::vector<unsigned char>& bytes, unsigned flags = 0);

}  // namespace archive_samples

BOOST_CLASS_VERSION(archive_samples::Blob, 1)
BOOST_CLASS_TRACKING(archive_samples::Node, boost::serialization::track_always)
