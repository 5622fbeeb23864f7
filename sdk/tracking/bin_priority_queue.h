// The fullest bins of the image-target detector's candidate tables, kept in a bounded queue:
// only the min_elements fullest survive, except that a target holding fewer than
// min_elements_per_target entries never loses one, so every target keeps a chance.
// Scanner thread only.
#pragma once

#include <set>
#include <vector>

namespace slam {

class BinPriorityQueue {
 public:
  struct Entry {
    int target = 0;
    int level = 0;  // relative level index in the bin table
    int bin = 0;    // rotation bin
    int count = 0;
  };

  BinPriorityQueue(int min_elements, int min_elements_per_target, int target_count);

  void offer(int target, int level, int bin, int count);

  // From the largest count down; among equal counts the later-offered first.
  std::vector<Entry> largest_first() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct ByCount {
    bool operator()(const Entry& a, const Entry& b) const { return a.count < b.count; }
  };

  int min_elements_;
  int min_elements_per_target_;
  int smallest_ = 0;
  // A multiset inserts an equal key after those it holds, which keeps offer order.
  std::multiset<Entry, ByCount> entries_;
  std::vector<int> per_target_;
};

}  // namespace slam
