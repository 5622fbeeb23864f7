/*
 * Finds registered image targets in frames on a scanner thread, which runs process once per frame
 * handed over. Each pass snapshots the target list under targets_mutex_ and steps to the next
 * search strategy. It then runs four stages: search_image detects corners on a private pyramid,
 * match looks up SIFT descriptors in each active target's feature pools, bin hashes the resulting
 * candidates by relative level and rotation, and verify turns the largest bins into homographies.
 * Target states move from active through pending (after bin) to found (after verify), and each
 * found target yields one Detection. The working buffers are members that are reused across
 * passes.
 */
#include "sdk/tracking/planar_object_finder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "sdk/core/config_store.h"
#include "sdk/tracking/bin_priority_queue.h"
#include "sdk/tracking/generic_scanner.h"
#include "sdk/tracking/image_model.h"
#include "sdk/vision/byte_kernel_smoothing.h"
#include "sdk/vision/homography.h"
#include "sdk/vision/sift_descriptor.h"

namespace slam {

namespace {

// Rotation is split into 12 bins of 30 degrees each.
constexpr int kRotationBins = 12;
constexpr int kSearchThreshold = 3;
// Candidates with at most this many mismatches count as strong: they fill the bins the queue ranks
// and act as grouping seeds.
constexpr int kStrongMismatches = 2;
// Caps on the seeds and neighbours tried per bin, and the minimum group, RANSAC and refit support
// a target needs to be accepted.
constexpr std::size_t kMaxSeeds = 25;
constexpr std::size_t kMaxNear = 150;
constexpr std::size_t kMinGroup = 6;
constexpr int kMinRansacInliers = 10;
constexpr int kMinInliers = 15;
// The cosine of 30 degrees; two candidate rotations whose dot product is below it differ by more
// than 30 degrees.
constexpr double kCos30 = 0.8660254037844387;
constexpr double kPi = 3.14159265358979323846;

// One descriptor match between a frame corner and a target feature, with the geometry that binning
// and grouping need.
struct Candidate {
  int target;
  int mismatches;
  int relative_level;
  int feature;
  TooN::Vector<2> target_point;
  TooN::Vector<2> rotation;  // (cos r, sin r)
  // Level-0 frame coordinates of the corner; scale is 2^frame_level.
  TooN::Vector<2> frame_point;
  double scale;
  int frame_level;
};

// Rejects homographies whose first two columns are badly skewed. It fails when their norms differ
// by a factor of 4 or more, or when |cos| of the angle between them is 0.9 or more. Identity
// columns (1,0,0) and (0,1,0) give ratio 1 and cos 0, so they pass. Zero or NaN norms fail the
// first test.
bool shape_ok(const TooN::Matrix<3>& h) {
  const TooN::Vector<3> c0 = h.T()[0], c1 = h.T()[1];
  const double n0 = std::sqrt(c0 * c0), n1 = std::sqrt(c1 * c1);
  if (!(n0 > 0 && n1 > 0)) return false;
  double q = n0 / n1;
  if (q < 1) q = 1 / q;
  if (!(q < 4)) return false;
  return std::abs(c0 * c1) / (n0 * n1) < 0.9;
}

// Corners from coarser frame levels get less weight and a smaller error scale. At level 0 the
// error scale is 1/sqrt(2), about 0.71; at level 2 (scale 4) it is 1/sqrt(17), about 0.24. The
// mismatch count becomes the match cost.
vision::PointMatch correspondence(const Candidate& c) {
  vision::PointMatch m;
  m.reference = TooN::makeVector(c.target_point[0], c.target_point[1], 1.0);
  m.reference_weight = 1;
  m.current = TooN::makeVector(c.frame_point[0], c.frame_point[1], 1.0);
  m.current_weight = 1 / c.scale;
  m.error_scale = 1 / std::sqrt(c.scale * c.scale + 1);
  m.cost = c.mismatches;
  return m;
}

}  // namespace

class PlanarObjectFinder::Impl : public vision::GenericScanner<Detection> {
 public:
  Impl() {
    auto& config = vision::global_config;
    // An empty or missing threshold list falls back to {20, 15, 10}. The corner budget is clamped
    // to be at least 0.
    fast_thresholds_ = config.get_int_list("slam.planar_object_finder.fast_thresholds", {});
    if (fast_thresholds_.empty()) fast_thresholds_ = {20, 15, 10};
    search_corners_ = std::max(0, config.get_int("slam.planar_object_finder.search_corners", 800));
    // Strategies are loaded before start(), so a bad strategy count throws before the scanner
    // thread is started.
    load_strategies();
    start();
  }
  // Shuts the scanner down first, so no pass is still using the members while they are destroyed.
  ~Impl() override { shutdown(); }

  // The model is loaded outside the lock; only the push into the list is locked. A failed read
  // throws before anything is registered.
  void add_target(const std::string& id, std::istream& in) {
    auto model = std::make_shared<ImageModel>(id);
    if (!in) throw std::runtime_error("cannot read image target " + id);
    load_image_model(*model, in);
    std::lock_guard<std::mutex> lock(targets_mutex_);
    targets_.push_back(std::move(model));
  }

  // Returns the first target with the id. The caller must hold targets_mutex_.
  std::shared_ptr<ImageModel> find(const std::string& id) const {
    for (const auto& t : targets_)
      if (t->id == id) return t;
    return nullptr;
  }

  std::shared_ptr<ImageModel> model(const std::string& id) const {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    auto t = find(id);
    if (!t) throw std::invalid_argument("invalid target_id");
    return t;
  }

  bool is_active(const std::string& id) const {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    auto t = find(id);
    return t && t->active;
  }

  void set_active(const std::string& id, bool active) {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    if (auto t = find(id)) t->active = active;
  }

  // Erase-remove takes out every target with the id. Passes already running keep their own copies
  // of the pointers in pass_targets_.
  void remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [&](const auto& t) { return t->id == id; }),
                   targets_.end());
  }

  // Atomic, so any thread may read it while passes run.
  int pass_state() const { return pass_state_; }

 protected:
  void process(const std::shared_ptr<SIFT::Pyramid>& frame,
               const std::shared_ptr<vision::CameraModel>& camera) override;

 private:
  enum class State { inactive, active, pending, found };

  void load_strategies();
  const vision::ConfigStore::Values& strategy() const { return strategy_values_[strategy_]; }
  // A per-pass setting: the current strategy's value when it has one, else the global one.
  // Kept to this pass: other threads never see a strategy's values.
  template <class T, class Get>
  T setting(const std::string& key, T default_value, Get get) {
    // Checks the current strategy's own keys. Only keys that strategy sets override the global
    // configuration.
    if (strategy().count(key)) return get(strategies_[strategy_], key, default_value);
    return get(vision::global_config, key, default_value);
  }
  int int_setting(const std::string& key, int default_value) {
    return setting(key, default_value, [](vision::ConfigStore& s, const std::string& k, int d) {
      return s.get_int(k, d);
    });
  }
  double double_setting(const std::string& key, double default_value) {
    return setting(key, default_value, [](vision::ConfigStore& s, const std::string& k, double d) {
      return s.get_double(k, d);
    });
  }
  bool bool_setting(const std::string& key, bool default_value) {
    return setting(key, default_value, [](vision::ConfigStore& s, const std::string& k, bool d) {
      return s.get_bool(k, d);
    });
  }

  void next_strategy();
  void search_image(const SIFT::Pyramid& frame);
  void match();
  void bin();
  void verify(std::vector<Detection>& found);

  mutable std::mutex targets_mutex_;
  std::vector<std::shared_ptr<ImageModel>> targets_;

  std::vector<int> fast_thresholds_;
  int search_corners_ = 800;
  std::vector<vision::ConfigStore> strategies_;
  std::vector<vision::ConfigStore::Values> strategy_values_;
  int num_fast_strategies_ = 1;
  int give_up_after_ = 8;
  int strategy_ = 0;
  int cycle_ = 0;
  // Stays -2 until the first pass reaches next_strategy. Passes that return early never change it.
  std::atomic<int> pass_state_{-2};

  // Working state of the pass, kept from pass to pass.
  std::shared_ptr<SIFT::Pyramid> frame_;
  std::shared_ptr<vision::CameraModel> camera_;
  std::vector<std::shared_ptr<ImageModel>> pass_targets_;
  std::vector<State> states_;
  SIFT::Pyramid search_pyramid_;
  vision::Image<unsigned char> blurred_;
  std::vector<SIFT::DetectedCorner> corner_work_, corners_;
  std::vector<std::vector<Candidate>> candidates_;
  // Per target, per (relative level x 12 + rotation bin): candidate indices.
  std::vector<std::vector<std::vector<int>>> all_bins_, strong_bins_;
  std::vector<int> near_, near_strong_, group_, best_group_;
};

// With no strategies configured, one empty strategy is used, so every setting falls through to the
// global configuration.
void PlanarObjectFinder::Impl::load_strategies() {
  auto& config = vision::global_config;
  auto texts = config.get_string_list("slam.planar_object_finder.search_strategies", {});
  num_fast_strategies_ = config.get_int("slam.planar_object_finder.num_fast_strategies", 1);
  give_up_after_ = config.get_int("slam.planar_object_finder.give_up_after_num_passes", 8);
  // The fast-strategy count must lie between 1 and the number of strategies, the empty default
  // included.
  if (texts.empty()) texts.emplace_back();
  if (num_fast_strategies_ < 1 || num_fast_strategies_ > static_cast<int>(texts.size()))
    throw std::invalid_argument(
        "slam.planar_object_finder.num_fast_strategies must lie between 1 and the number of "
        "search strategies");
  strategies_.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    strategies_[i].load_text(texts[i], "");
    // Keeps each strategy's own key set for the presence check in setting.
    strategy_values_.push_back(strategies_[i].values());
  }
}

void PlanarObjectFinder::Impl::next_strategy() {
  // Fast passes rotate among the first num_fast_strategies_ strategies and reset the cycle count.
  // Other passes rotate among all strategies and count a cycle each time the last one is reached.
  // With 3 strategies the order from the start is 1, 2 (cycle 1), 0, 1, 2 (cycle 2). With a single
  // strategy, every non-fast pass counts a cycle. Once cycle_ reaches give_up_after_, pass_state_
  // reports -1.
  const bool fast = take_fast();
  const int n = fast ? num_fast_strategies_ : static_cast<int>(strategies_.size());
  strategy_ = (strategy_ + 1) % n;
  if (strategy_ == static_cast<int>(strategies_.size()) - 1) ++cycle_;
  if (fast) cycle_ = 0;
  pass_state_ = cycle_ >= give_up_after_ ? -1 : cycle_;
}

void PlanarObjectFinder::Impl::process(const std::shared_ptr<SIFT::Pyramid>& frame,
                                       const std::shared_ptr<vision::CameraModel>& camera) {
  frame_ = frame;
  camera_ = camera;
  {
    std::lock_guard<std::mutex> lock(targets_mutex_);
    // Copies the target list under the lock, so registering or removing targets during a pass does
    // not change the list it works on. The shared pointers keep removed models alive.
    pass_targets_ = targets_;
    states_.assign(pass_targets_.size(), State::inactive);
    for (std::size_t i = 0; i < pass_targets_.size(); ++i)
      if (pass_targets_[i]->active) states_[i] = State::active;
  }
  // Passes with no active target, or with an empty frame, return before next_strategy, so the
  // strategy and pass state stay unchanged.
  if (std::none_of(states_.begin(), states_.end(), [](State s) { return s == State::active; }))
    return;
  if (!frame_ || frame_->levels[0].view.empty()) return;
  next_strategy();
  std::vector<Detection> found;
  // aborted() is checked between stages; an aborted pass reports nothing.
  if (aborted()) return;
  search_image(*frame_);
  if (aborted()) return;
  match();
  if (aborted()) return;
  bin();
  if (aborted()) return;
  verify(found);
  if (aborted()) return;
  report(std::move(found));
}

void PlanarObjectFinder::Impl::search_image(const SIFT::Pyramid& frame) {
  // The pass works on its own pyramid: the frame's belongs to the frame thread too, which
  // may detect corners on it meanwhile.
  const auto& level0 = frame.levels[0].view;
  const int w = level0.width, h = level0.height;
  // Blurring needs at least 5x5 pixels. The whole image is copied first so that the 2-pixel
  // border, which the 5x5 kernel does not reach, keeps its original values. Only the interior is
  // then smoothed.
  if (bool_setting("slam.planar_object_finder.blur_search_image", false) && w >= 5 && h >= 5) {
    unsigned char kernel[5];
    vision::gaussian_kernel_5(kernel, static_cast<float>(double_setting(
                                          "slam.planar_object_finder.search_image_blur", 1.0)));
    blurred_.resize(w, h);
    for (int y = 0; y < h; ++y) std::copy(level0.row(y), level0.row(y) + w, blurred_.row(y));
    vision::smooth_5x5(vision::ImageSlice<const unsigned char>(level0),
                       blurred_.sub_slice(2, 2, w - 4, h - 4), kernel);
    search_pyramid_.set_image(vision::ImageSlice<const unsigned char>(blurred_));
  } else {
    search_pyramid_.set_image(vision::ImageSlice<const unsigned char>(level0));
  }
  search_pyramid_.clear_corners();
  search_pyramid_.detect_corners(fast_thresholds_, false);
  // The corner budget is limited to the number of corners actually selected.
  const int n = std::min(static_cast<int>(search_pyramid_.selected.size()), search_corners_);
  search_pyramid_.distributed_corners(corner_work_, corners_, 6, 4, n / 24, 8, fast_thresholds_,
                                      false);
}

void PlanarObjectFinder::Impl::match() {
  const std::size_t count = pass_targets_.size();
  candidates_.resize(count);
  for (auto& c : candidates_) {
    c.clear();
    // The reserve spreads about 800 candidates across the targets; it is a size hint only.
    c.reserve(800 / std::max<std::size_t>(count, 1));
  }
  vision::SIFTDescriptor d;
  for (const auto& corner : corners_) {
    if (aborted()) return;
    const int l = corner.level;
    const double f = 1 << l;
    // Corner position in level-0 pixels, at the centre of its footprint, the same mapping the
    // planar map handler uses.
    const TooN::Vector<2> frame_point =
        TooN::makeVector(corner.x * f + (f - 1) / 2, corner.y * f + (f - 1) / 2);
    int code = 0;
    double p[2];
    // Corners without a descriptor are skipped. On success, code selects the target's feature pool
    // and p holds the corner's orientation.
    if (!vision::compute_sift_descriptor(search_pyramid_, corner.x, corner.y, l, d, code, p))
      continue;
    for (std::size_t t = 0; t < count; ++t) {
      if (aborted()) return;
      if (states_[t] != State::active) continue;
      ImageModel& model = *pass_targets_[t];
      model.matches.clear();
      // model.matches is scratch space on the model. It is cleared and refilled for each corner
      // and target pair.
      model.pool_for_code(code).search(d, kSearchThreshold, model.matches);
      for (const auto& [feature, m] : model.matches) {
        const auto& ft = model.features[feature];
        const double ca = ft.orientation[0], sa = ft.orientation[1];
        // The rotation from the feature's orientation to the corner's, both unit vectors:
        // atan2 stays defined where acos of a rounded dot product above 1 would not.
        const double r = std::atan2(ca * p[1] - p[0] * sa, ca * p[0] + sa * p[1]);
        candidates_[t].push_back(
            Candidate{static_cast<int>(t), m, ft.level - model.levels_per_octave * l, feature,
                      ft.position, TooN::makeVector(std::cos(r), std::sin(r)), frame_point, f, l});
      }
    }
  }
}

void PlanarObjectFinder::Impl::bin() {
  const std::size_t count = pass_targets_.size();
  all_bins_.resize(count);
  strong_bins_.resize(count);
  for (std::size_t t = 0; t < count; ++t) {
    if (aborted()) return;
    auto& all = all_bins_[t];
    auto& strong = strong_bins_[t];
    for (auto& b : all) b.clear();
    for (auto& b : strong) b.clear();
    if (states_[t] != State::active) continue;
    ImageModel& model = *pass_targets_[t];
    // level_count is computed once per model, on its first pass, as the highest feature level plus
    // one, and stored on the model.
    if (model.level_count < 0) {
      int highest = -1;
      for (const auto& f : model.features) highest = std::max(highest, f.level);
      model.level_count = highest + 1;
    }
    const int k = model.levels_per_octave;
    // Relative levels are offset by 5k so that negative ones fit. With k = 3 and level_count 10
    // there are (15 + 10) x 12 = 300 bins.
    const std::size_t size = static_cast<std::size_t>(5 * k + model.level_count) * kRotationBins;
    all.resize(size);
    strong.resize(size);
    for (std::size_t i = 0; i < candidates_[t].size(); ++i) {
      const Candidate& c = candidates_[t][i];
      const int level = c.relative_level + 5 * k;
      // Candidates whose relative level falls outside the table are left out of every bin.
      if (level < 0 || level >= 5 * k + model.level_count) continue;
      const double angle = std::atan2(c.rotation[1], c.rotation[0]);
      // Maps an angle in [-pi, pi] to bins 0 to 11. An angle of exactly pi gives 12, which the
      // modulo wraps to 0.
      int rotation_bin = static_cast<int>(std::floor((angle + kPi) * kRotationBins / (2 * kPi)));
      rotation_bin = ((rotation_bin % kRotationBins) + kRotationBins) % kRotationBins;
      const std::size_t at = static_cast<std::size_t>(level) * kRotationBins + rotation_bin;
      all[at].push_back(static_cast<int>(i));
      if (c.mismatches <= kStrongMismatches) strong[at].push_back(static_cast<int>(i));
    }
    // Every active target becomes pending, even with no candidates, so verify offers its bins.
    states_[t] = State::pending;
  }
}

void PlanarObjectFinder::Impl::verify(std::vector<Detection>& found) {
  const int min_elements =
      int_setting("slam.planar_object_finder.bin_priority_queue.min_elements", 5);
  const int min_per_target =
      int_setting("slam.planar_object_finder.bin_priority_queue.min_elements_per_target", 2);
  const int hypotheses = int_setting("vision.find_homography_ransac.num_hypotheses", 50);
  const int block_size = int_setting("vision.find_homography_ransac.block_size", 1000);
  // The queue is offered the size of every strong bin of each pending target; largest_first
  // decides which bins are tried and in what order.
  BinPriorityQueue queue(min_elements, min_per_target, static_cast<int>(pass_targets_.size()));
  for (std::size_t t = 0; t < pass_targets_.size(); ++t) {
    if (states_[t] != State::pending) continue;
    const auto& strong = strong_bins_[t];
    for (std::size_t at = 0; at < strong.size(); ++at)
      queue.offer(static_cast<int>(t), static_cast<int>(at / kRotationBins),
                  static_cast<int>(at % kRotationBins), static_cast<int>(strong[at].size()));
  }

  std::vector<vision::PointMatch> matches, all_matches, inlier_list;
  std::vector<bool> inliers;
  for (const auto& entry : queue.largest_first()) {
    const int t = entry.target;
    // Once a target is found, its remaining entries are skipped, so each target yields at most one
    // detection per pass.
    if (states_[t] == State::found) continue;
    if (aborted()) return;
    const ImageModel& model = *pass_targets_[t];
    const auto& cands = candidates_[t];
    const auto& all = all_bins_[t];
    const int levels = static_cast<int>(all.size()) / kRotationBins;
    near_.clear();
    near_strong_.clear();
    // Gathers candidates from the 3x3 neighbourhood of the entry's bin: one level either side,
    // clipped to the table, and one rotation bin either side, wrapping around.
    for (int v = std::max(entry.level - 1, 0); v <= entry.level + 1 && v < levels; ++v) {
      for (int db = -1; db <= 1; ++db) {
        const int b = (entry.bin + db + kRotationBins) % kRotationBins;
        for (int i : all[static_cast<std::size_t>(v) * kRotationBins + b]) {
          near_.push_back(i);
          if (cands[i].mismatches <= kStrongMismatches) near_strong_.push_back(i);
        }
      }
    }
    // Trims a list to the candidates with the fewest mismatches. The stable sort keeps bin order
    // among equal counts.
    auto fewest = [&](std::vector<int>& list, std::size_t keep) {
      if (list.size() <= keep) return;
      std::stable_sort(list.begin(), list.end(),
                       [&](int a, int b) { return cands[a].mismatches < cands[b].mismatches; });
      list.resize(keep);
    };
    fewest(near_strong_, kMaxSeeds);
    fewest(near_, kMaxNear);

    best_group_.clear();
    const int k = model.levels_per_octave;
    for (int s : near_strong_) {
      const Candidate& seed = cands[s];
      // Seeds whose relative level has no scale entry in the model are skipped.
      const std::size_t scale_at = static_cast<std::size_t>(5 * k + seed.relative_level);
      if (scale_at >= model.level_scales.size()) continue;
      const double scale = model.level_scales[scale_at];
      // 4^level is the square of the frame scale 2^level, which matches the squared distance it
      // divides.
      const double frame_div = std::pow(4.0, seed.frame_level);
      group_.assign(1, s);
      for (int p : near_) {
        if (p == s) continue;
        const Candidate& c = cands[p];
        // Keeps only candidates whose rotation lies within 30 degrees of the seed's.
        if (seed.rotation * c.rotation < kCos30) continue;
        const TooN::Vector<2> dt = seed.target_point - c.target_point;
        const TooN::Vector<2> df = seed.frame_point - c.frame_point;
        const double u = (dt * dt) / (scale * scale);
        const double w = (df * df) / frame_div;
        // Accepts when the ratio of squared distances lies strictly between 0.16 and 2.25. That
        // puts the scaled distance ratio between 0.4 and 1.5. The groups compared differ by seed,
        // so the largest wins, and a strict > keeps the earlier seed on ties.
        if (0.16 * u < w && w < 2.25 * u) group_.push_back(p);
      }
      if (group_.size() > best_group_.size()) best_group_ = group_;
    }
    if (best_group_.size() < kMinGroup) continue;

    matches.clear();
    for (int i : best_group_) matches.push_back(correspondence(cands[i]));
    bool success = false;
    TooN::Matrix<3> h =
        vision::find_homography_ransac(matches, success, inliers, hypotheses, block_size);
    const int ransac_inliers = static_cast<int>(std::count(inliers.begin(), inliers.end(), true));
    if (!success || ransac_inliers < kMinRansacInliers || !shape_ok(h)) continue;

    all_matches.clear();
    // The refit uses every candidate of the target, not just the group, for up to 10 rounds,
    // stopping early when the refit returns true. The 5.99 and the flags are passed as shown.
    for (const auto& c : cands) all_matches.push_back(correspondence(c));
    std::vector<bool> flags;
    for (int round = 0; round < 10; ++round)
      if (vision::refit_homography_inliers(h, all_matches, inlier_list, 5.99, &flags)) break;
    // A zero or NaN h(2, 2) cannot be normalised, so the target is skipped. Otherwise h is scaled
    // so that h(2, 2) = 1, as Detection promises.
    if (!(std::abs(h(2, 2)) > 0)) continue;
    h /= h(2, 2);
    const int count = static_cast<int>(inlier_list.size());
    if (count < kMinInliers || !shape_ok(h)) continue;

    auto& list = candidates_[t];
    // Removes flagged candidates by swapping in the last element and popping. Walking backward
    // means each swapped-in element comes from an index that has already been checked. The bins of
    // this target are now stale, but its state becomes found, so they are never read again in this
    // pass.
    for (int i = static_cast<int>(flags.size()) - 1; i >= 0; --i) {
      if (!flags[i]) continue;
      list[i] = list.back();
      list.pop_back();
    }
    states_[t] = State::found;
    Detection d;
    d.target_id = model.id;
    d.homography = h;
    d.inliers = count;
    d.target_pyramid = model.pyramid;
    d.frame_pyramid = frame_;
    d.camera = camera_;
    d.target_size = model.data.size;
    d.target_index = t;
    // The detection carries the model pointer and its position in this pass's snapshot, since the
    // live target list may change meanwhile.
    d.target = pass_targets_[t];
    found.push_back(std::move(d));
  }
}

PlanarObjectFinder::PlanarObjectFinder() : impl_(std::make_shared<Impl>()) {}
PlanarObjectFinder::~PlanarObjectFinder() = default;

void PlanarObjectFinder::add_target(const std::string& id, std::istream& in) {
  impl_->add_target(id, in);
}
std::shared_ptr<SIFT::Pyramid> PlanarObjectFinder::get_target(const std::string& id) const {
  return impl_->model(id)->pyramid;
}
std::shared_ptr<ImageModel> PlanarObjectFinder::get_model(const std::string& id) const {
  return impl_->model(id);
}
bool PlanarObjectFinder::is_target_active(const std::string& id) const {
  return impl_->is_active(id);
}
void PlanarObjectFinder::activate_target(const std::string& id) {
  impl_->set_active(id, true);
}
void PlanarObjectFinder::deactivate_target(const std::string& id) {
  impl_->set_active(id, false);
}
void PlanarObjectFinder::remove_target(const std::string& id) {
  impl_->remove(id);
}
void PlanarObjectFinder::scan(const std::shared_ptr<SIFT::Pyramid>& frame,
                              const vision::CameraModel& camera, bool moving) {
  // Hands the frame to the scanner base class; the pass itself runs later on the scanner thread.
  impl_->scan(frame, camera, moving);
}
std::optional<std::vector<PlanarObjectFinder::Detection>> PlanarObjectFinder::take_detections() {
  // Returns whatever the base class has collected from report calls since the last take.
  return impl_->take_results();
}
void PlanarObjectFinder::clear_detections() {
  impl_->clear_results();
}
void PlanarObjectFinder::wait_until_idle() {
  impl_->wait_until_idle();
}
bool PlanarObjectFinder::wait_until_idle(std::chrono::milliseconds timeout) {
  return impl_->wait_until_idle(timeout);
}
int PlanarObjectFinder::pass_state() const {
  return impl_->pass_state();
}

}  // namespace slam
