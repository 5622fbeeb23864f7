#include "sdk/tracking/descriptor_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "sdk/core/portable_binary_archive.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"

namespace vision::testing {

// Stand-ins storing what the tree's node classes store, under class version 1: a file keeps
// only versions and layout, so these write what a later format's trainer would.
struct NodeV1 : SIFTDescriptor {
  std::int32_t leaf = -1;
  NodeV1* left = nullptr;
  NodeV1* right = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& static_cast<SIFTDescriptor&>(*this);
    ar& leaf;
    ar& left;
    ar& right;
  }
};
struct StoredTreeV1 {  // a pool of form 0 over such nodes
  NodeV1* root = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& root;
  }
};
struct SerializedNodeV1 {
  std::int16_t left = 0;
  std::int16_t right = 0;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& left;
    ar& right;
  }
};
struct NodeListTreeV1 {  // a pool of form 1 over such entries
  DescriptorList own;
  BoundedList<SerializedNodeV1, SIFTPool::kMaxNodes> nodes;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar& own;
    ar& nodes;
  }
};

}  // namespace vision::testing

BOOST_CLASS_VERSION(vision::testing::NodeV1, 1)
BOOST_CLASS_TRACKING(vision::testing::NodeV1, boost::serialization::track_always)
BOOST_CLASS_VERSION(vision::testing::StoredTreeV1, 0)
BOOST_CLASS_TRACKING(vision::testing::StoredTreeV1, boost::serialization::track_never)
BOOST_CLASS_VERSION(vision::testing::SerializedNodeV1, 1)
BOOST_CLASS_TRACKING(vision::testing::SerializedNodeV1, boost::serialization::track_never)
BOOST_CLASS_VERSION(vision::testing::NodeListTreeV1, 1)
BOOST_CLASS_TRACKING(vision::testing::NodeListTreeV1, boost::serialization::track_never)

namespace vision {
namespace {

using Matches = std::vector<std::pair<int, int>>;

SIFTDescriptor with_bits(std::initializer_list<int> bits) {
  SIFTDescriptor d;
  for (int b : bits) d.bytes[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  return d;
}

std::vector<SIFTDescriptor> random_descriptors(int n, std::mt19937& rng) {
  std::vector<SIFTDescriptor> out(n);
  std::bernoulli_distribution bit(0.8);
  for (auto& d : out)
    for (int b = 0; b < 320; ++b)
      if (bit(rng)) d.bytes[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  return out;
}

Matches sorted(Matches m) {
  std::sort(m.begin(), m.end());
  return m;
}

TEST(DescriptorTreeTest, SingleLeafFormReportsItsDescriptorWithinTheThreshold) {
  std::vector<SIFTDescriptor> d(6);
  d[5] = with_bits({1, 2, 3, 4, 100});
  SIFTPool pool;
  pool.build_single_leaf(d, 5);
  ASSERT_EQ(pool.search_list().size(), 1u);
  Matches out;
  pool.search(with_bits({1, 2, 3}), 3, out);
  EXPECT_EQ(out, (Matches{{5, 3}}));
  out.clear();
  pool.search(with_bits({1, 2, 3, 4}), 3, out);
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(pool.build_single_leaf(d, 6), std::runtime_error);
  EXPECT_THROW(pool.build_single_leaf(d, -2), std::runtime_error);
}

TEST(DescriptorTreeTest, NodeListBuildsInnerNodesAsTheAndOfTheirChildren) {
  std::vector<SIFTDescriptor> d{with_bits({1, 2, 3}), with_bits({2, 3, 4}), with_bits({3, 9})};
  SIFTPool pool;
  pool.build({{-1, -2}, {0, -3}}, d);
  const auto* root = pool.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->leaf, -1);
  ASSERT_NE(root->left, nullptr);
  EXPECT_EQ(root->left->leaf, -1);
  EXPECT_EQ(root->left->left->leaf, 0);
  EXPECT_EQ(root->left->right->leaf, 1);
  EXPECT_EQ(root->right->leaf, 2);
  EXPECT_EQ(root->left->count_common_bits(with_bits({2, 3})), 2);  // {2, 3} in common
  EXPECT_EQ(root->count_common_bits(with_bits({3})), 1);
  EXPECT_EQ(pool.leaf_bound(), 3);
  // Every node has few set bits: the search starts at the leaves.
  EXPECT_EQ(pool.search_list().size(), 3u);
  EXPECT_EQ(pool.node_list().size(), 2u);

  pool.build({}, d);
  EXPECT_EQ(pool.root(), nullptr);
  Matches out;
  pool.search(with_bits({}), 3, out);
  EXPECT_TRUE(out.empty());
}

TEST(DescriptorTreeTest, RefusesNodeListsThatAreNotTrees) {
  std::vector<SIFTDescriptor> d(3);
  const std::vector<std::vector<SIFTPool::SerializedNode>> bad{
      {{0, -1}},                     // refers to itself
      {{1, -1}, {-2, -3}},           // refers forward
      {{-1, -2}, {0, 0}},            // uses an entry twice
      {{-1, -2}, {0, -3}, {0, -1}},  // entry 0 shared by two parents
      {{-1, -4}},                    // leaf past the descriptor list
      {{-1, -32768}},                // leaf far past it
  };
  for (const auto& nodes : bad) {
    SIFTPool pool;
    EXPECT_THROW(pool.build(nodes, d), std::runtime_error);
    EXPECT_EQ(pool.root(), nullptr);
  }
  // 32,768 entries each taking the one before twice would be 2^32768 nodes if followed.
  std::vector<SIFTPool::SerializedNode> doubling{{-1, -2}};
  for (int i = 1; i < SIFTPool::kMaxNodes; ++i)
    doubling.push_back({static_cast<std::int16_t>(i - 1), static_cast<std::int16_t>(i - 1)});
  SIFTPool pool;
  EXPECT_THROW(pool.build(doubling, d), std::runtime_error);
}

template <class Stored>
std::string headerless_bytes(const Stored& stored) {
  std::ostringstream out;
  {
    portable_binary_oarchive ar(out, boost::archive::no_header);
    ar << stored;
  }
  return out.str();
}

int load_error(const std::string& bytes) {
  std::istringstream in(bytes);
  portable_binary_iarchive ar(in, boost::archive::no_header);
  SIFTPool pool;
  try {
    ar >> pool;
  } catch (const boost::archive::archive_exception& e) {
    return static_cast<int>(e.code);
  }
  return -1;
}

// Both node classes have only ever been version 0, like the other classes of the file that
// refuse versions they do not know.
TEST(DescriptorTreeTest, RefusesNodeClassesOfAnotherVersion) {
  testing::NodeV1 leaves[2];
  leaves[0].leaf = 0;
  leaves[1].leaf = 1;
  testing::NodeV1 root;
  root.left = &leaves[0];
  root.right = &leaves[1];
  const testing::StoredTreeV1 stored{&root};
  testing::NodeListTreeV1 listed;
  listed.own.items.resize(2);
  listed.nodes.items = {{-1, -2}};
  const int unsupported = boost::archive::archive_exception::unsupported_class_version;
  EXPECT_EQ(load_error(headerless_bytes(stored)), unsupported);
  EXPECT_EQ(load_error(headerless_bytes(listed)), unsupported);
}

TEST(DescriptorTreeTest, SearchFindsExactlyWhatBruteForceFinds) {
  std::mt19937 rng(7);
  const auto stored = random_descriptors(300, rng);
  // Stored descriptors mark most bins, queries one bin per sample: make queries sparse.
  std::vector<SIFTDescriptor> queries;
  for (int q = 0; q < 50; ++q) {
    SIFTDescriptor d = stored[q * 5];
    d.invert();
    // A few extra bits, so that some queries land near the threshold.
    for (int k = 0; k < q % 6; ++k) d.bytes[(q * 7 + k * 13) % 40] |= 1u << (k % 8);
    queries.push_back(d);
  }
  std::vector<int> members(stored.size());
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = static_cast<int>(i);
  SIFTPool pool;
  slam::testing::build_tree(pool, stored, members);
  int reported = 0;
  for (const auto& query : queries) {
    Matches expected;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const int m = query.count_common_bits(stored[i]);
      if (m <= 3) expected.emplace_back(static_cast<int>(i), m);
    }
    Matches got;
    pool.search(query, 3, got);
    EXPECT_EQ(sorted(got), expected);
    reported += static_cast<int>(got.size());
  }
  EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace vision
