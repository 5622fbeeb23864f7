// The descriptor tree of an image target: a binary tree over stored 320-bit descriptors whose
// inner nodes hold the AND of the descriptors below them, so that a search drops a whole
// subtree once the query shares too many bits with what all its leaves have in common. Loaded
// from image-target files in four forms, every one checked before it is followed: the result
// is always a finite tree whose leaf indices lie in [0, kMaxLeaves). One thread at a time.
#pragma once

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/vision/sift_descriptor.h"

namespace vision {

class SIFTPool {
 public:
  // Leaf references of the flattened forms are 16-bit (~k for descriptor k), so no list of
  // nodes or descriptors of a file may be longer.
  static constexpr int kMaxLeaves = 32768;
  static constexpr int kMaxNodes = 32768;
  // Inner nodes with more set bits than this are where searches start: their AND already
  // rules out most queries, so nodes above them would rarely prune anything.
  static constexpr int kSearchEntryBits = 49;

  struct Node : SIFTDescriptor {
    std::int32_t leaf = -1;  // descriptor (and feature) index of a leaf, -1 for inner nodes
    Node* left = nullptr;
    Node* right = nullptr;
  };

  // An inner node of the flattened forms: k >= 0 is entry k of the same list, k < 0 the leaf
  // of descriptor ~k.
  struct SerializedNode {
    std::int16_t left = 0;
    std::int16_t right = 0;
  };

  SIFTPool() = default;
  ~SIFTPool();
  SIFTPool(const SIFTPool&) = delete;
  SIFTPool& operator=(const SIFTPool&) = delete;
  SIFTPool(SIFTPool&& other) noexcept;
  SIFTPool& operator=(SIFTPool&& other) noexcept;

  // Appends (leaf, mismatches) for every stored descriptor that shares at most threshold set
  // bits with the query. Uses the pool's scratch stack.
  void search(const SIFTDescriptor& query, int threshold, std::vector<std::pair<int, int>>& out);

  // Rebuilds the tree from a node list over descriptors (the flattened forms). Refuses, with
  // the old tree already gone, lists longer than kMaxNodes, references to an entry that is not
  // earlier or used twice, and leaves outside the descriptor list.
  void build(const std::vector<SerializedNode>& nodes,
             const std::vector<SIFTDescriptor>& descriptors);
  // A tree of the single leaf for descriptors[index].
  void build_single_leaf(const std::vector<SIFTDescriptor>& descriptors, int index);
  void clear();

  const Node* root() const { return root_; }
  // The tree flattened: children before parents, the root last (empty for an empty tree or
  // a single leaf).
  std::vector<SerializedNode> node_list() const;
  const std::vector<Node*>& search_list() const { return search_list_; }
  // One more than the highest leaf index (0 when empty): leaves index the target's features.
  int leaf_bound() const { return leaf_bound_; }

  // Frees every node reachable from the pools' roots exactly once and empties them, however
  // the nodes are linked: a hostile file may make trees share nodes with one another.
  static void release_all(SIFTPool* const* pools, std::size_t count);
  // True when no node is reachable from two of the pools.
  static bool disjoint(SIFTPool* const* pools, std::size_t count);

  // The shared descriptor list of the file being read, for the forms that refer to it; set
  // by the reader around each load.
  const std::vector<SIFTDescriptor>* external = nullptr;

  template <class Archive>
  void save(Archive& ar, unsigned version) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()

 private:
  // Checks the tree that form 0 produced as stored: every node reached once, inner nodes with
  // two children, leaves without children and with an index in range. Throws otherwise,
  // leaving the nodes in place for the owner to release.
  void check_stored_tree();
  void rebuild_search_list();
  void free_tree();

  Node* root_ = nullptr;
  int leaf_bound_ = 0;
  std::vector<Node*> search_list_;
  std::vector<const Node*> stack_;
};

// Both node classes have only ever had version 0; a file claiming another is not one of ours.
inline void check_node_version(unsigned version) {
  if (version > 0)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version);
}

template <class Archive>
void serialize(Archive& ar, SIFTPool::Node& node, const unsigned version) {
  check_node_version(version);
  ar& static_cast<SIFTDescriptor&>(node);
  ar& node.leaf;
  ar& node.left;
  ar& node.right;
}

template <class Archive>
void serialize(Archive& ar, SIFTPool::SerializedNode& node, const unsigned version) {
  check_node_version(version);
  ar& node.left;
  ar& node.right;
}

// A list of SerializedNode or SIFTDescriptor framed like a std::vector of them (count, item
// version, elements), whose count is refused above its cap before anything is allocated.
template <class T, int Cap>
struct BoundedList {
  std::vector<T> items;

  template <class Archive>
  void save(Archive& ar, unsigned /*version*/) const;
  template <class Archive>
  void load(Archive& ar, unsigned version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

using DescriptorList = BoundedList<SIFTDescriptor, SIFTPool::kMaxLeaves>;
using NodeList = BoundedList<SIFTPool::SerializedNode, SIFTPool::kMaxNodes>;

}  // namespace vision

BOOST_CLASS_VERSION(vision::SIFTPool, 3)
BOOST_CLASS_TRACKING(vision::SIFTPool::Node, boost::serialization::track_always)
BOOST_CLASS_TRACKING(vision::SIFTPool, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::SIFTPool::SerializedNode, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::SIFTDescriptor, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::DescriptorList, boost::serialization::track_never)
BOOST_CLASS_TRACKING(vision::NodeList, boost::serialization::track_never)

namespace vision {

namespace detail {
[[noreturn]] void refuse_tree(const char* why);
}

template <class T, int Cap>
template <class Archive>
void BoundedList<T, Cap>::save(Archive& ar, unsigned /*version*/) const {
  const boost::serialization::collection_size_type count(items.size());
  ar << count;
  const boost::serialization::item_version_type item_version(
      boost::serialization::version<T>::value);
  ar << item_version;
  for (const T& item : items) ar << item;
}

template <class T, int Cap>
template <class Archive>
void BoundedList<T, Cap>::load(Archive& ar, unsigned version) {
  if (version > 0)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version);
  boost::serialization::collection_size_type count;
  ar >> count;
  if (static_cast<std::size_t>(count) > static_cast<std::size_t>(Cap))
    detail::refuse_tree("list longer than the format allows");
  boost::serialization::item_version_type item_version;
  ar >> item_version;
  items.clear();
  items.resize(count);
  for (T& item : items) ar >> item;
}

template <class Archive>
void SIFTPool::save(Archive& ar, unsigned /*version*/) const {
  // Always the current form: a single-leaf index, then the node list over the file's shared
  // descriptors.
  std::int16_t single = -1;
  NodeList nodes;
  if (root_ && root_->leaf >= 0) {
    single = static_cast<std::int16_t>(root_->leaf);
  } else {
    nodes.items = node_list();
  }
  ar << single;
  ar << nodes;
}

template <class Archive>
void SIFTPool::load(Archive& ar, unsigned version) {
  if (version > 3)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version);
  clear();
  if (version == 0) {
    ar >> root_;
    check_stored_tree();
    return;
  }
  if (version == 1) {
    DescriptorList own;
    ar >> own;
    NodeList nodes;
    ar >> nodes;
    build(nodes.items, own.items);
    return;
  }
  std::int16_t single = -1;
  if (version == 3) ar >> single;
  NodeList nodes;
  ar >> nodes;
  if (!external) detail::refuse_tree("tree over shared descriptors in a file without them");
  if (single == -1) {
    build(nodes.items, *external);
  } else {
    build_single_leaf(*external, single);
  }
}

}  // namespace vision
