/*
 * Builds, frees, checks, flattens and searches the node trees of SIFTPool. A tree comes from a
 * node list, a single leaf, or linked nodes loaded as stored and then checked. Each of these ends
 * in rebuild_search_list, whose entry nodes are where search starts. free_tree resets the root,
 * leaf bound and search list together. Freeing walks reachability iteratively with a seen set, so
 * nodes that a file links more than once, or in a cycle, are deleted once.
 */
#include "sdk/tracking/descriptor_tree.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vision {

namespace detail {
void refuse_tree(const char* why) {
  throw std::runtime_error(std::string("descriptor tree: ") + why);
}
}  // namespace detail

namespace {

// The number of set bits over all bytes of the descriptor.
int set_bits(const SIFTDescriptor& d) {
  int count = 0;
  for (unsigned char b : d.bytes) count += __builtin_popcount(b);
  return count;
}

// Every node reachable from the roots, each once, without recursion: the links of a tree
// that failed its checks may be shared or cyclic.
std::unordered_set<SIFTPool::Node*> reachable(SIFTPool::Node* const* roots, std::size_t count) {
  std::unordered_set<SIFTPool::Node*> seen;
  std::vector<SIFTPool::Node*> stack(roots, roots + count);
  while (!stack.empty()) {
    SIFTPool::Node* n = stack.back();
    stack.pop_back();
    // Null children and nodes already seen are skipped, so a cycle ends and each node comes back
    // once.
    if (!n || !seen.insert(n).second) continue;
    stack.push_back(n->left);
    stack.push_back(n->right);
  }
  return seen;
}

}  // namespace

SIFTPool::~SIFTPool() {
  free_tree();
}

SIFTPool::SIFTPool(SIFTPool&& other) noexcept
    : external(other.external),
      root_(std::exchange(other.root_, nullptr)),
      leaf_bound_(std::exchange(other.leaf_bound_, 0)),
      search_list_(std::move(other.search_list_)) {
  // The moved-from vector is cleared explicitly, leaving the other pool fully empty: no root,
  // bound 0, no search list.
  other.search_list_.clear();
}

SIFTPool& SIFTPool::operator=(SIFTPool&& other) noexcept {
  // Without the guard, a self-move would free its own tree before adopting it.
  if (this != &other) {
    free_tree();
    external = other.external;
    root_ = std::exchange(other.root_, nullptr);
    leaf_bound_ = std::exchange(other.leaf_bound_, 0);
    search_list_ = std::move(other.search_list_);
    other.search_list_.clear();
  }
  return *this;
}

void SIFTPool::free_tree() {
  // The nodes are collected first, so a node reached twice is not deleted twice.
  for (Node* n : reachable(&root_, 1)) delete n;
  root_ = nullptr;
  leaf_bound_ = 0;
  search_list_.clear();
}

void SIFTPool::clear() {
  free_tree();
}

// All roots are detached first, then one walk over every root frees each node once, even a node
// shared between pools.
void SIFTPool::release_all(SIFTPool* const* pools, std::size_t count) {
  std::vector<Node*> roots;
  for (std::size_t i = 0; i < count; ++i) {
    roots.push_back(pools[i]->root_);
    pools[i]->root_ = nullptr;
    pools[i]->leaf_bound_ = 0;
    pools[i]->search_list_.clear();
  }
  for (Node* n : reachable(roots.data(), roots.size())) delete n;
}

bool SIFTPool::disjoint(SIFTPool* const* pools, std::size_t count) {
  std::size_t total = 0;
  std::vector<Node*> roots;
  for (std::size_t i = 0; i < count; ++i) {
    total += reachable(&pools[i]->root_, 1).size();
    roots.push_back(pools[i]->root_);
  }
  // Each pool's count adds up shared nodes once per pool, while the union counts them once. Pools
  // of 3 and 2 nodes sharing one give 5 against 4, so the result is false.
  return reachable(roots.data(), roots.size()).size() == total;
}

void SIFTPool::check_stored_tree() {
  std::unordered_set<const Node*> seen;
  std::vector<const Node*> stack;
  if (root_) stack.push_back(root_);
  int bound = 0;
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    // Refusing a second visit also stops cycles.
    if (!seen.insert(n).second) detail::refuse_tree("node reached twice");
    const bool has_left = n->left != nullptr, has_right = n->right != nullptr;
    if (n->leaf >= 0) {
      if (has_left || has_right) detail::refuse_tree("leaf with children");
      if (n->leaf >= kMaxLeaves) detail::refuse_tree("leaf index out of range");
      bound = std::max(bound, n->leaf + 1);
    } else {
      // Inner nodes must be exactly -1, so any other negative value is refused.
      if (n->leaf != -1) detail::refuse_tree("bad leaf index");
      if (!has_left || !has_right) detail::refuse_tree("inner node without two children");
      stack.push_back(n->right);
      stack.push_back(n->left);
    }
  }
  // The bound and search list are set only once every node has passed.
  leaf_bound_ = bound;
  rebuild_search_list();
}

void SIFTPool::build(const std::vector<SerializedNode>& nodes,
                     const std::vector<SIFTDescriptor>& descriptors) {
  // The old tree is freed first, so a refusal leaves the pool empty.
  free_tree();
  if (nodes.size() > static_cast<std::size_t>(kMaxNodes))
    detail::refuse_tree("node list longer than the format allows");
  // An empty list gives an empty tree.
  if (nodes.empty()) return;
  const int descriptor_count = static_cast<int>(descriptors.size());
  // Children are built before their parents (references point only at earlier entries) and
  // each entry becomes the child of one parent at most, so the result is a tree of at most
  // 2 n + 1 nodes, built in one pass. Every node made is listed, so that a refusal halfway
  // and the entries no parent took are freed.
  std::vector<Node*> built(nodes.size(), nullptr);
  std::vector<Node*> made;
  made.reserve(2 * nodes.size() + 1);
  int bound = 0;
  auto make = [&]() {
    // The slot is pushed before the allocation. If new throws, made holds only a null entry, which
    // deleting skips; if push_back throws, nothing has been allocated yet.
    made.push_back(nullptr);
    made.back() = new Node;
    return made.back();
  };
  auto child = [&](std::int16_t ref, std::size_t at) -> Node* {
    if (ref >= 0) {
      // Refusing ref >= at also catches an entry that refers to itself.
      if (static_cast<std::size_t>(ref) >= at) detail::refuse_tree("reference to a later entry");
      if (!built[ref]) detail::refuse_tree("entry used twice");
      // Taking the child clears its slot, so a second use finds null and is refused.
      return std::exchange(built[ref], nullptr);
    }
    // ~ref maps -1 to descriptor 0. Because ref is 16-bit, the largest index, 32767 from -32768,
    // stays below kMaxLeaves.
    const int index = ~static_cast<int>(ref);
    if (index >= descriptor_count) detail::refuse_tree("leaf outside the descriptor list");
    Node* leaf = make();
    static_cast<SIFTDescriptor&>(*leaf) = descriptors[index];
    leaf->leaf = index;
    bound = std::max(bound, index + 1);
    return leaf;
  };
  try {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Node* left = child(nodes[i].left, i);
      Node* right = child(nodes[i].right, i);
      Node* inner = make();
      // The inner node is the AND of its children: the left descriptor copied, then intersected
      // with the right.
      static_cast<SIFTDescriptor&>(*inner) = *left;
      inner->intersect(*right);
      inner->left = left;
      inner->right = right;
      built[i] = inner;
    }
  } catch (...) {
    // made lists every node once, whether linked yet or not. Deleting it all frees a half-built
    // tree, and root_ is still null from free_tree.
    for (Node* n : made) delete n;
    throw;
  }
  // The last entry is the root. Entries no parent took are unreachable from it and are freed just
  // below.
  root_ = built.back();
  const auto kept = reachable(&root_, 1);
  for (Node* n : made)
    if (!kept.count(n)) delete n;
  leaf_bound_ = bound;
  rebuild_search_list();
}

void SIFTPool::build_single_leaf(const std::vector<SIFTDescriptor>& descriptors, int index) {
  free_tree();
  if (index < 0 || index >= static_cast<int>(descriptors.size()) || index >= kMaxLeaves)
    detail::refuse_tree("single leaf outside the descriptor list");
  root_ = new Node;
  static_cast<SIFTDescriptor&>(*root_) = descriptors[index];
  root_->leaf = index;
  leaf_bound_ = index + 1;
  rebuild_search_list();
}

std::vector<SIFTPool::SerializedNode> SIFTPool::node_list() const {
  std::vector<SerializedNode> out;
  // An inner root has both children, as build and check_stored_tree require, so the walk below
  // follows n->left and n->right without null checks.
  if (!root_ || root_->leaf >= 0) return out;
  std::unordered_map<const Node*, int> entry;
  auto ref = [&](const Node* n) {
    // entry.at always finds an inner child, because children are emitted before their parent.
    return static_cast<std::int16_t>(n->leaf >= 0 ? ~n->leaf : entry.at(n));
  };
  // On its first visit a node pushes itself as expanded, then its inner children, left on top. The
  // output is therefore post-order with the left subtree first and the root last. The tree of
  // {{-1,-2},{0,-3}} flattens back to that same list.
  std::vector<std::pair<const Node*, bool>> stack{{root_, false}};
  while (!stack.empty()) {
    const auto [n, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      out.push_back({ref(n->left), ref(n->right)});
      entry.emplace(n, static_cast<int>(out.size()) - 1);
      continue;
    }
    stack.emplace_back(n, true);
    if (n->right->leaf < 0) stack.emplace_back(n->right, false);
    if (n->left->leaf < 0) stack.emplace_back(n->left, false);
  }
  return out;
}

void SIFTPool::rebuild_search_list() {
  search_list_.clear();
  std::vector<Node*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // The walk descends until it reaches a leaf or an inner node with more than kSearchEntryBits
    // set bits. Nodes it passes through are not searched themselves. When every node has few bits,
    // the search list is just the leaves.
    if (n->leaf >= 0 || set_bits(*n) > kSearchEntryBits) {
      search_list_.push_back(n);
    } else {
      stack.push_back(n->right);
      stack.push_back(n->left);
    }
  }
}

void SIFTPool::search(const SIFTDescriptor& query, int threshold,
                      std::vector<std::pair<int, int>>& out) {
  // The search list is copied into the reused scratch stack, so it is not consumed. out is
  // appended to and not cleared.
  stack_.assign(search_list_.begin(), search_list_.end());
  while (!stack_.empty()) {
    const Node* n = stack_.back();
    stack_.pop_back();
    const int m = query.count_common_bits(*n);
    // A node's bits are the AND of every leaf below it, so its common-bit count with the query is
    // at most any leaf's. Once it exceeds the threshold, no leaf below can match, and the subtree
    // is skipped.
    if (m > threshold) continue;
    if (n->leaf >= 0) {
      out.emplace_back(n->leaf, m);
    } else {
      stack_.push_back(n->left);
      stack_.push_back(n->right);
    }
  }
}

}  // namespace vision
