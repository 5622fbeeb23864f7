/*
 * Writes and reads a Record of Contents through the portable archive, turning the preorder list
 * into a pointer tree before saving and back into a list after loading. The tree travels only
 * through root, as tracked Node pointers, and free_tree deletes each distinct node once, both on
 * success and when the archive throws.
 */
#include "sdk/core/testing/sample_archive.h"

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sdk/core/portable_binary_archive.h"

namespace archive_samples {
namespace {

struct Record {
  Contents contents;  // tree unused
  Node* root = nullptr;
};

template <class Archive>
void serialize(Archive& ar, Record& r, const unsigned) {
  // Fields go in this fixed order on both save and load; contents.tree is not written, only root.
  ar& r.contents.id& r.contents.flag& r.contents.name& r.contents.values& r.contents.points& r
      .contents.descriptors& r.root;
}

Node* build(const std::vector<std::int32_t>& preorder, std::size_t& i) {
  // A negative value or the list's end yields a null child, so {5} builds node 5 with two null
  // children.
  if (i >= preorder.size() || preorder[i] < 0) {
    ++i;
    return nullptr;
  }
  Node* n = new Node;
  n->value = preorder[i++];
  n->left = build(preorder, i);
  n->right = build(preorder, i);
  return n;
}

// Iterative, and each node once: a hostile archive can link nodes into cycles.
void flatten(Node* root, std::vector<std::int32_t>& out) {
  std::set<Node*> seen;
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n || !seen.insert(n).second) {
      out.push_back(-1);
      continue;
    }
    out.push_back(n->value);
    // Right is pushed before left so left is popped first, giving preorder: a lone node 1 gives 1,
    // -1, -1.
    stack.push_back(n->right);
    stack.push_back(n->left);
  }
}

// Every node a read made is reachable from the root: the framework stores each new
// pointer in its field before it reads the node's data.
void free_tree(Node* root) {
  std::set<Node*> seen;
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n || !seen.insert(n).second) continue;
    stack.push_back(n->left);
    stack.push_back(n->right);
  }
  // Nodes are deleted only after the walk, so no freed node's links are read.
  for (Node* n : seen) delete n;
}

}  // namespace
}  // namespace archive_samples

BOOST_CLASS_VERSION(archive_samples::Record, 2)

namespace archive_samples {

std::vector<unsigned char> write_sample(const Contents& c, unsigned flags) {
  Record r;
  r.contents = c;
  std::size_t i = 0;
  r.root = build(c.tree, i);
  std::ostringstream out;
  try {
    portable_binary_oarchive oa(out, flags);
    const Record& cr = r;
    oa << cr;
  } catch (...) {
    free_tree(r.root);
    throw;
  }
  free_tree(r.root);
  const std::string s = out.str();
  return std::vector<unsigned char>(s.begin(), s.end());
}

Contents read_sample(const std::vector<unsigned char>& bytes, unsigned flags) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  Record r;
  try {
    portable_binary_iarchive ia(in, flags);
    ia >> r;
  } catch (...) {
    free_tree(r.root);
    throw;
  }
  Contents c = r.contents;
  flatten(r.root, c.tree);
  free_tree(r.root);
  return c;
}

}  // namespace archive_samples
