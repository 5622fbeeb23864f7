// solve of the bundle adjuster. Each outer iteration linearises once: residuals, Tukey weights
// and the per-measurement Jacobians are computed and kept, the camera and point blocks are
// summed; then damping attempts (Marquardt: the diagonal multiplied by 1 + lambda) eliminate
// the points by a Schur complement,
//   S = U - W V⁻¹ Wᵀ,  rhs = gc - W V⁻¹ gp,  S dc = rhs,  dp = V⁻¹ (gp - Wᵀ dc),
// until the robust cost does not rise. Camera updates (t, w[, focal]) are applied on the left
// through the SE(3) exponential; point updates are added in the world frame.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "sdk/vision/bundleadjuster/bundle_adjuster.h"
#include "sdk/vision/bundleadjuster/lapack_cholesky.h"
#include "sdk/vision/bundleadjuster/tukey.h"

namespace bundleadjuster {
namespace {

double determinant(const TooN::Matrix<3>& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
         m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

bool finite(double value) {
  return std::isfinite(value);
}

// Two doubles in one vector register. The compiler's own vectorisation of the short fixed
// loops below spends more on shuffles and spills than on arithmetic; written on pairs they
// stay in registers. Element by element the arithmetic is the scalar one, so the results are.
typedef double Lanes __attribute__((vector_size(16), aligned(8), may_alias));

inline Lanes load_lanes(const double* p) {
  return *reinterpret_cast<const Lanes*>(p);
}
inline void store_lanes(double* p, Lanes v) {
  *reinterpret_cast<Lanes*>(p) = v;
}

// row[c] += k0 a0[c] + k1 a1[c] for c < Count (Count <= Size, the row's length).
template <int Size, int Count = Size>
inline void add_rank2(double* row, double k0, const double* a0, double k1, const double* a1) {
  const Lanes s0 = {k0, k0}, s1 = {k1, k1};
  for (int c = 0; c + 1 < Count; c += 2) {
    store_lanes(row + c, load_lanes(row + c) + (s0 * load_lanes(a0 + c) + s1 * load_lanes(a1 + c)));
  }
  if constexpr (Count % 2 == 1) row[Count - 1] += k0 * a0[Count - 1] + k1 * a1[Count - 1];
}

// Adds a b0ᵀ b0 + b1ᵀ b1 to the lower triangle of the Size x Size row-major block (and to a
// few elements above it, which the caller overwrites from below).
template <int Size, int Row = 0>
inline void add_lower_rank2(double* block, const double* b0, const double* b1) {
  if constexpr (Row < Size) {
    constexpr int count = (Row + 2) / 2 * 2 < Size ? (Row + 2) / 2 * 2 : Size;
    add_rank2<Size, count>(block + Size * Row, b0[Row], b0, b1[Row], b1);
    add_lower_rank2<Size, Row + 1>(block, b0, b1);
  }
}

// row[c] -= k0 a0[c] + k1 a1[c] for c < Count.
template <int Size, int Count = Size>
inline void subtract_rank2(double* row, double k0, const double* a0, double k1, const double* a1) {
  const Lanes s0 = {k0, k0}, s1 = {k1, k1};
  for (int c = 0; c + 1 < Count; c += 2) {
    store_lanes(row + c, load_lanes(row + c) - (s0 * load_lanes(a0 + c) + s1 * load_lanes(a1 + c)));
  }
  if constexpr (Count % 2 == 1) row[Count - 1] -= k0 * a0[Count - 1] + k1 * a1[Count - 1];
}

// Subtracts b0ᵀ c0 + b1ᵀ c1 from the lower triangle of a Size x Size block with the given row
// stride (and from a few elements above it, which the caller overwrites from below).
template <int Size, int Row = 0>
inline void subtract_lower_rank2(double* block, size_t stride, const double* b0, const double* c0,
                                 const double* b1, const double* c1) {
  if constexpr (Row < Size) {
    constexpr int count = (Row + 2) / 2 * 2 < Size ? (Row + 2) / 2 * 2 : Size;
    subtract_rank2<Size, count>(block + stride * Row, b0[Row], c0, b1[Row], c1);
    subtract_lower_rank2<Size, Row + 1>(block, stride, b0, c0, b1, c1);
  }
}

// Sorts a point's few measurements (or table entries) by camera, keeping the order of equal
// cameras; they mostly arrive sorted already, which an insertion sort passes through at once.
template <typename Entry>
void sort_by_camera(Entry* begin, Entry* end) {
  for (Entry* i = begin + (begin != end); i < end; ++i) {
    const Entry entry = *i;
    Entry* j = i;
    for (; j > begin && (j - 1)->camera > entry.camera; --j) *j = *(j - 1);
    *j = entry;
  }
}

// Stores the camera-frame point and, when it is in front of the camera, its pixel and
// projection derivative; returns whether it is in front.
bool project_into(const TooN::Vector<3>& point_camera, const vision::CameraModel& model,
                  Projection& projection) {
  for (int k = 0; k < 3; ++k) projection.point_camera[k] = point_camera[k];
  if (!(point_camera[2] > 0.0)) return false;
  TooN::Matrix<2> d;
  const TooN::Vector<2> pixel = model.project(point_camera, d);
  projection.pixel[0] = pixel[0];
  projection.pixel[1] = pixel[1];
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) projection.derivative[r][c] = d(r, c);
  }
  return true;
}

// The blocks are summed in their lower triangles; this completes them once.
template <int Size>
inline void mirror_lower(TooN::Matrix<Size>& m) {
  for (int r = 0; r < Size; ++r) {
    for (int c = r + 1; c < Size; ++c) m(r, c) = m(c, r);
  }
}

}  // namespace

bool invert_point_block(Point& point, double lambda) {
  const TooN::Matrix<3>& v = point.v;
  if (v(0, 0) * v(1, 1) * v(2, 2) == 0.0) {
    point.damped_inverse = TooN::Zeros;
    return true;
  }
  TooN::Matrix<3> damped = v;
  for (int i = 0; i < 3; ++i) damped(i, i) *= 1.0 + lambda;
  lapack::Lapack_Cholesky<3> cholesky(damped);
  if (!cholesky.positive_definite()) return false;
  point.damped_inverse = cholesky.get_inverse();
  return true;
}

// Point by point, each point's measurements in camera order and, within a camera, in list
// order: the per-point passes (elimination, back-substitution, point sums) then read the
// measurements and their linearisations in sequence instead of scattered over the list.
template <int N>
void BundleAdjuster<N>::order_by_point() {
  const int point_count = static_cast<int>(points_.size());
  std::vector<int> next(point_count + 1, 0);
  for (const Measurement& m : measurements_) ++next[m.point + 1];
  for (int i = 0; i < point_count; ++i) next[i + 1] += next[i];
  std::vector<Measurement> ordered(measurements_.size());
  for (const Measurement& m : measurements_) ordered[next[m.point]++] = m;
  // next[p] is now the end of point p's run.
  int begin = 0;
  for (int p = 0; p < point_count; ++p) {
    sort_by_camera(ordered.data() + begin, ordered.data() + next[p]);
    begin = next[p];
  }
  measurements_.swap(ordered);
}

template <int N>
void BundleAdjuster<N>::build_tables() {
  // Counting sort of the measurement list by point; list order within a point.
  const int point_count = static_cast<int>(points_.size());
  point_table_start_.assign(point_count + 1, 0);
  for (const Measurement& m : measurements_) ++point_table_start_[m.point + 1];
  for (int i = 0; i < point_count; ++i) point_table_start_[i + 1] += point_table_start_[i];
  point_table_.resize(measurements_.size());
  std::vector<int> next(point_table_start_.begin(), point_table_start_.end() - 1);
  for (int i = 0; i < static_cast<int>(measurements_.size()); ++i) {
    const Measurement& m = measurements_[i];
    point_table_[next[m.point]++] = {m.camera, i};
  }

  for (Camera<N>& camera : cameras_) camera.measurement_count = 0;
  int write = 0;
  for (int p = 0; p < point_count; ++p) {
    const int begin = point_table_start_[p], end = point_table_start_[p + 1];
    Observation* row = point_table_.data() + begin;
    const int count = end - begin;
    // Camera order; of several measurements of one point in one camera the last added holds
    // the table entry, as one table cell can.
    sort_by_camera(row, row + count);
    point_table_start_[p] = write;
    for (int i = 0; i < count; ++i) {
      if (i + 1 < count && row[i + 1].camera == row[i].camera) continue;
      point_table_[write++] = row[i];
      ++cameras_[row[i].camera].measurement_count;
    }
  }
  point_table_start_[point_count] = write;
  point_table_.resize(write);
}

template <int N>
void BundleAdjuster<N>::compute_residuals() {
  squared_errors_.clear();
  squared_errors_.reserve(measurements_.size());
  for (size_t i = 0; i < measurements_.size(); ++i) {
    Measurement& m = measurements_[i];
    Projection& projection = projections_[i];
    if (!projections_current_) {
      const Camera<N>& camera = cameras_[m.camera];
      project_into(camera.pose * points_[m.point].position, camera.camera, projection);
    }
    if (!(projection.point_camera[2] > 0.0)) {
      m.rejected = true;
      continue;
    }
    const double q = m.information_root;
    const double r0 = q * (m.x - projection.pixel[0]), r1 = q * (m.y - projection.pixel[1]);
    const double squared_error = r0 * r0 + r1 * r1;
    // A variance of 0 or a non-finite position gives no usable residual; it would also break
    // the ordering the robust scale's median selection relies on.
    if (!std::isfinite(squared_error)) {
      m.rejected = true;
      continue;
    }
    Linearisation<N>& lin = linearisations_[i];
    lin.residual[0] = r0;
    lin.residual[1] = r1;
    lin.squared_error = squared_error;
    squared_errors_.push_back(squared_error);
  }
  if (!squared_errors_.empty()) {
    // Handed over rather than copied: the buffer is not needed again in this iteration, and
    // a whole-map run's peak memory is reached in its attempts.
    const double sigma = tukey_sigma(std::move(squared_errors_));
    robust_scale_ = sigma * sigma;
  }
  if (robust_scale_ < 0.2) robust_scale_ = 0.2;
}

namespace {

// The Jacobians of one measurement's information-scaled projection, times the Tukey weight w
// (qw = information root x w). With n = (x/z, y/z): dn/dXc = [1/z 0 -x/z²; 0 1/z -y/z²]; a pose
// update (t, w) moves Xc by t + w x Xc, so dn/dw = [-x y/z², 1 + x²/z², -y/z; -(1 + y²/z²),
// x y/z², x/z]; a point update d moves Xc by R d. A fixed camera needs only the translation
// columns, from which the point's follow.
template <int N>
void linearise(const Projection& projection, const Camera<N>& camera, double qw,
               Linearisation<N>& lin) {
  const double* xc = projection.point_camera;
  const double(&d)[2][2] = projection.derivative;
  const double iz = 1.0 / xc[2], xn = xc[0] * iz, yn = xc[1] * iz;
  const double a00 = qw * d[0][0], a01 = qw * d[0][1], a10 = qw * d[1][0], a11 = qw * d[1][1];
  // Translation columns: (q w D) [iz 0 -xn iz; 0 iz -yn iz].
  const double t0 = a00 * iz, t1 = a01 * iz, t2 = -(a00 * xn + a01 * yn) * iz;
  const double u0 = a10 * iz, u1 = a11 * iz, u2 = -(a10 * xn + a11 * yn) * iz;
  lin.jc[0][0] = t0;
  lin.jc[0][1] = t1;
  lin.jc[0][2] = t2;
  lin.jc[1][0] = u0;
  lin.jc[1][1] = u1;
  lin.jc[1][2] = u2;
  if (!camera.fixed) {
    const double xy = xn * yn, xx = 1.0 + xn * xn, yy = 1.0 + yn * yn;
    lin.jc[0][3] = -a00 * xy - a01 * yy;
    lin.jc[0][4] = a00 * xx + a01 * xy;
    lin.jc[0][5] = -a00 * yn + a01 * xn;
    lin.jc[1][3] = -a10 * xy - a11 * yy;
    lin.jc[1][4] = a10 * xx + a11 * xy;
    lin.jc[1][5] = -a10 * yn + a11 * xn;
    if constexpr (N == 7) {
      // The focal parameter moves fx and fy along (fx, fy) / |(fx, fy)|, and the pixel's
      // offset from the principal point scales with the focal length, distortion included.
      const vision::CameraModel& model = camera.camera;
      const double scale = qw / std::sqrt(model.fx * model.fx + model.fy * model.fy);
      lin.jc[0][N - 1] = (projection.pixel[0] - model.cx) * scale;
      lin.jc[1][N - 1] = (projection.pixel[1] - model.cy) * scale;
    }
  }
  // Row i of Jp = the translation columns of row i times R.
  const TooN::Matrix<3>& rotation = camera.pose.get_rotation().get_matrix();
  const double* r0 = &rotation(0, 0);
  const double* r1 = &rotation(1, 0);
  const double* r2 = &rotation(2, 0);
  const Lanes st0 = {t0, t0}, st1 = {t1, t1}, st2 = {t2, t2};
  const Lanes su0 = {u0, u0}, su1 = {u1, u1}, su2 = {u2, u2};
  const Lanes r0l = load_lanes(r0), r1l = load_lanes(r1), r2l = load_lanes(r2);
  store_lanes(lin.jp[0], st0 * r0l + st1 * r1l + st2 * r2l);
  store_lanes(lin.jp[1], su0 * r0l + su1 * r1l + su2 * r2l);
  lin.jp[0][2] = t0 * r0[2] + t1 * r1[2] + t2 * r2[2];
  lin.jp[1][2] = u0 * r0[2] + u1 * r1[2] + u2 * r2[2];
}

}  // namespace

template <int N>
double BundleAdjuster<N>::weight_and_accumulate() {
  const double s2 = robust_scale_;
  const double s2_sixth = s2 / 6.0;
  double error = 0.0;
  // The measurements of one point follow each other, so its sums run in locals and are
  // written back when the point changes.
  int current = -1;
  double v[3][3] = {}, gradient[3] = {};
  auto write_back = [&] {
    if (current < 0) return;
    Point& point = points_[current];
    for (int r = 0; r < 3; ++r) {
      point.gradient[r] = gradient[r];
      for (int c = 0; c < 3; ++c) point.v(r, c) = v[r][c];
    }
  };
  for (size_t i = 0; i < measurements_.size(); ++i) {
    Measurement& m = measurements_[i];
    if (m.rejected) {
      error += 1.0;
      continue;
    }
    Linearisation<N>& lin = linearisations_[i];
    const double w = tukey_weight(lin.squared_error, s2);
    lin.residual[0] *= w;
    lin.residual[1] *= w;
    if (w == 0.0) {
      m.rejected = true;
      error += 1.0;
      continue;
    }
    // tukey_objective(squared error, s2), whose k is the weight (s2 is never 0 here).
    error += s2_sixth * (1.0 - w * w * w);
    const double r0 = lin.residual[0], r1 = lin.residual[1];
    Camera<N>& camera = cameras_[m.camera];
    linearise(projections_[i], camera, m.information_root * w, lin);
    if (!camera.fixed) {
      double j0[N], j1[N];
      for (int k = 0; k < N; ++k) {
        j0[k] = lin.jc[0][k];
        j1[k] = lin.jc[1][k];
      }
      add_lower_rank2<N>(&camera.block(0, 0), j0, j1);
      add_rank2<N>(&camera.gradient[0], r0, j0, r1, j1);
    }
    if (m.point != current) {
      write_back();
      current = m.point;
      const Point& point = points_[current];
      for (int r = 0; r < 3; ++r) {
        gradient[r] = point.gradient[r];
        for (int c = 0; c < 3; ++c) v[r][c] = point.v(r, c);
      }
    }
    add_lower_rank2<3>(v[0], lin.jp[0], lin.jp[1]);
    add_rank2<3>(gradient, r0, lin.jp[0], r1, lin.jp[1]);
  }
  write_back();
  for (Point& point : points_) mirror_lower(point.v);
  for (Camera<N>& camera : cameras_) mirror_lower(camera.block);
  return error;
}

template <int N>
void BundleAdjuster<N>::prune() {
  std::vector<double> gain(measurements_.size());
  for (size_t i = 0; i < measurements_.size(); ++i) {
    // Only measurements that are not rejected are pruned; the others have no Jacobian.
    if (measurements_[i].rejected) continue;
    const TooN::Matrix<3>& v = points_[measurements_[i].point].v;
    const double(&jp)[2][3] = linearisations_[i].jp;
    TooN::Matrix<3> without = v;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) without(r, c) -= jp[0][r] * jp[0][c] + jp[1][r] * jp[1][c];
    }
    gain[i] = determinant(v) - determinant(without);
  }
  pruning_pending_ = false;

  std::vector<Observation> candidates;
  for (int p = 0; p < static_cast<int>(points_.size()); ++p) {
    candidates.clear();
    for (const Observation* o = table_begin(p); o != table_end(p); ++o) {
      if (!measurements_[o->measurement].rejected) candidates.push_back(*o);
    }
    const int excess = static_cast<int>(candidates.size()) - max_measurements_per_point_;
    if (excess <= 0) continue;
    // Smallest gain first; equal gains keep camera order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&gain](const Observation& a, const Observation& b) {
                       return gain[a.measurement] < gain[b.measurement];
                     });
    for (int i = 0; i < excess; ++i) measurements_[candidates[i].measurement].pruned = true;
  }

  for (Measurement& m : measurements_) {
    if (m.pruned && !m.rejected) m.removed = true;
  }
  remove_marked_measurements();

  int free_index = 0;
  for (Camera<N>& camera : cameras_) {
    if (!camera.dropped && camera.measurement_count == 0) {
      camera.dropped = true;
      if (!camera.fixed) --free_camera_count_;
    }
    camera.parameter_index = (camera.dropped || camera.fixed) ? -1 : N * free_index++;
  }
}

// Unlinks the measurements marked removed, in list order, recording each, and keeps the
// linearisations and the tables in step.
template <int N>
void BundleAdjuster<N>::remove_marked_measurements() {
  std::vector<std::pair<int, std::pair<int, int>>> removed;  // sequence, (camera, point) ids
  size_t write = 0;
  for (size_t read = 0; read < measurements_.size(); ++read) {
    const Measurement& m = measurements_[read];
    if (m.removed) {
      removed.push_back({m.sequence, {cameras_[m.camera].id, points_[m.point].id}});
      continue;
    }
    if (write != read) {
      measurements_[write] = m;
      if (read < linearisations_.size()) linearisations_[write] = linearisations_[read];
      if (read < projections_.size()) projections_[write] = projections_[read];
    }
    ++write;
  }
  if (write == measurements_.size()) return;
  // Reported in list order.
  std::sort(removed.begin(), removed.end());
  for (const auto& entry : removed) removed_.push_back(entry.second);
  measurements_.resize(write);
  if (linearisations_.size() > write) linearisations_.resize(write);
  if (projections_.size() > write) projections_.resize(write);
  build_tables();
}

template <int N>
void BundleAdjuster<N>::release_scratch() {
  for (auto* scratch : {&system_, &rhs_, &squared_errors_}) {
    scratch->clear();
    scratch->shrink_to_fit();
  }
  linearisations_.clear();
  linearisations_.shrink_to_fit();
  projections_.clear();
  projections_.shrink_to_fit();
  projections_current_ = false;
}

template <int N>
void BundleAdjuster<N>::build_reduced_system(double lambda) {
  const int size = N * free_camera_count_;
  system_.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0);
  rhs_.assign(size, 0.0);
  double* s = system_.data();
  // With W = Jcᵀ Jp of rank two, every product goes through 2x2 cores: for measurements b
  // and a of one point, W_b V⁻¹ W_aᵀ = Jc_bᵀ (P_b Jp_aᵀ) Jc_a with P_b = Jp_b V⁻¹, and
  // W_b V⁻¹ gp = Jc_bᵀ (P_b gp). Pairs run over cameras a before b, ordered by b then a.
  struct Usable {
    const double (*jc)[N];  // the measurement's weighted Jacobians
    const double (*jp)[3];
    double p[2][3];  // Jp V⁻¹
    int first;       // parameter index of the camera
  };
  std::vector<Usable> usable_rows;
  for (int p = 0; p < static_cast<int>(points_.size()); ++p) {
    const Point& point = points_[p];
    // Fixed points are eliminated like free ones; only their own update is held at zero.
    usable_rows.clear();
    double v_inverse[3][3], gradient[3];
    for (int i = 0; i < 3; ++i) {
      gradient[i] = point.gradient[i];
      for (int j = 0; j < 3; ++j) v_inverse[i][j] = point.damped_inverse(i, j);
    }
    for (const Observation* o = table_begin(p); o != table_end(p); ++o) {
      const int first = cameras_[o->camera].parameter_index;
      if (first < 0 || measurements_[o->measurement].rejected) continue;
      const Linearisation<N>& lin = linearisations_[o->measurement];
      usable_rows.emplace_back();
      Usable& b = usable_rows.back();
      b.first = first;
      b.jc = lin.jc;
      b.jp = lin.jp;
      for (int i = 0; i < 2; ++i) {
        const double j0 = b.jp[i][0], j1 = b.jp[i][1], j2 = b.jp[i][2];
        const Lanes s0 = {j0, j0}, s1 = {j1, j1}, s2 = {j2, j2};
        store_lanes(b.p[i], s0 * load_lanes(v_inverse[0]) + s1 * load_lanes(v_inverse[1]) +
                                s2 * load_lanes(v_inverse[2]));
        b.p[i][2] = j0 * v_inverse[0][2] + j1 * v_inverse[1][2] + j2 * v_inverse[2][2];
      }

      // Diagonal block: Jcᵀ M Jc with the symmetric M = P Jpᵀ.
      const double m00 = b.p[0][0] * b.jp[0][0] + b.p[0][1] * b.jp[0][1] + b.p[0][2] * b.jp[0][2];
      const double m01 = b.p[0][0] * b.jp[1][0] + b.p[0][1] * b.jp[1][1] + b.p[0][2] * b.jp[1][2];
      const double m11 = b.p[1][0] * b.jp[1][0] + b.p[1][1] * b.jp[1][1] + b.p[1][2] * b.jp[1][2];
      const double pg0 =
          b.p[0][0] * gradient[0] + b.p[0][1] * gradient[1] + b.p[0][2] * gradient[2];
      const double pg1 =
          b.p[1][0] * gradient[0] + b.p[1][1] * gradient[1] + b.p[1][2] * gradient[2];
      // Row r -= Jc(0, r) (M Jc)(0, :) + Jc(1, r) (M Jc)(1, :), in the lower triangle (the upper
      // one is filled from it at the end).
      const double* b0 = b.jc[0];
      const double* b1 = b.jc[1];
      double c0[N] = {}, c1[N] = {};
      add_rank2<N>(c0, m00, b0, m01, b1);
      add_rank2<N>(c1, m01, b0, m11, b1);
      subtract_lower_rank2<N>(s + static_cast<size_t>(first) * size + first, size, b0, c0, b1, c1);
      subtract_rank2<N>(rhs_.data() + first, pg0, b0, pg1, b1);

      // Blocks (b, a) for the earlier cameras a: Jc_bᵀ (P_b Jp_aᵀ) Jc_a.
      for (size_t k = 0; k + 1 < usable_rows.size(); ++k) {
        const Usable& a = usable_rows[k];
        double m[2][2];
        for (int i = 0; i < 2; ++i) {
          for (int j = 0; j < 2; ++j) {
            m[i][j] = b.p[i][0] * a.jp[j][0] + b.p[i][1] * a.jp[j][1] + b.p[i][2] * a.jp[j][2];
          }
        }
        double a0[N] = {}, a1[N] = {};
        add_rank2<N>(a0, m[0][0], a.jc[0], m[0][1], a.jc[1]);
        add_rank2<N>(a1, m[1][0], a.jc[0], m[1][1], a.jc[1]);
        for (int r = 0; r < N; ++r) {
          subtract_rank2<N>(s + static_cast<size_t>(first + r) * size + a.first, b0[r], a0, b1[r],
                            a1);
        }
      }
    }
  }

  for (const Camera<N>& camera : cameras_) {
    const int p = camera.parameter_index;
    if (p < 0) continue;
    for (int r = 0; r < N; ++r) {
      for (int c = 0; c < r; ++c) s[(p + r) * size + p + c] += camera.block(r, c);
      // A parameter no measurement constrains (a free camera that lost all its measurements)
      // is held still instead of leaving the system singular.
      const double diagonal = camera.block(r, r);
      s[(p + r) * size + p + r] += diagonal == 0.0 ? 1.0 : diagonal * (1.0 + lambda);
      rhs_[p + r] += camera.gradient[r];
    }
  }
  for (int r = 0; r < size; ++r) {
    for (int c = r + 1; c < size; ++c) s[r * size + c] = s[c * size + r];
  }
}

template <int N>
void BundleAdjuster<N>::back_substitute(const std::vector<double>& camera_updates) {
  for (int p = 0; p < static_cast<int>(points_.size()); ++p) {
    Point& point = points_[p];
    if (point.fixed) {
      point.candidate_position = point.position;
      continue;
    }
    double g[3] = {point.gradient[0], point.gradient[1], point.gradient[2]};
    for (const Observation* o = table_begin(p); o != table_end(p); ++o) {
      const int first = cameras_[o->camera].parameter_index;
      if (first < 0 || measurements_[o->measurement].rejected) continue;
      const Linearisation<N>& lin = linearisations_[o->measurement];
      const double* dc = camera_updates.data() + first;
      // Wᵀ dc = Jpᵀ (Jc dc)
      double jc_dc0 = 0.0, jc_dc1 = 0.0;
      for (int k = 0; k < N; ++k) {
        jc_dc0 += lin.jc[0][k] * dc[k];
        jc_dc1 += lin.jc[1][k] * dc[k];
      }
      for (int j = 0; j < 3; ++j) g[j] -= lin.jp[0][j] * jc_dc0 + lin.jp[1][j] * jc_dc1;
    }
    const TooN::Matrix<3>& v_inverse = point.damped_inverse;
    for (int j = 0; j < 3; ++j) {
      point.candidate_position[j] = point.position[j] + v_inverse(j, 0) * g[0] +
                                    v_inverse(j, 1) * g[1] + v_inverse(j, 2) * g[2];
    }
  }
}

template <int N>
double BundleAdjuster<N>::candidate_error() {
  const double s2 = robust_scale_;
  double error = 0.0;
  for (size_t i = 0; i < measurements_.size(); ++i) {
    const Measurement& m = measurements_[i];
    Projection& projection = projections_[i];
    const Camera<N>& camera = cameras_[m.camera];
    if (!project_into(camera.candidate_pose * points_[m.point].candidate_position,
                      camera.candidate_camera, projection)) {
      error += 1.0;
      continue;
    }
    // A measurement rejected in this iteration costs here what it cost in the current error.
    // Counted by its candidate residual instead (up to s2 / 6, far above 1 for a wide scale)
    // it would make every step look worse than standing still.
    if (m.rejected) {
      error += 1.0;
      continue;
    }
    const double q = m.information_root;
    const double r0 = q * (m.x - projection.pixel[0]), r1 = q * (m.y - projection.pixel[1]);
    error += tukey_objective(r0 * r0 + r1 * r1, s2);
  }
  return error;
}

template <int N>
int BundleAdjuster<N>::solve_abortable(const std::atomic<bool>& abort) {
  if (measurements_.empty()) throw BundleAdjusterException("No measurements were added");
  if (points_.empty()) throw BundleAdjusterException("No points were added");
  if (cameras_.empty()) throw BundleAdjusterException("No cameras were added");

  order_by_point();
  build_tables();
  int result = 1;
  try {
    result = iterate(abort);
  } catch (const char*) {
    result = 1;  // the Cholesky wrapper failed; steps accepted before stay
  } catch (...) {
    release_scratch();
    throw;
  }
  release_scratch();
  return result;
}

template <int N>
int BundleAdjuster<N>::iterate(const std::atomic<bool>& abort) {
  bool converged = false;
  bool accepted_any = false;
  // A rejected attempt whose step was already below the thresholds: more damping only
  // shrinks the step, so the run ends, converged only when an earlier step was taken.
  bool stalled = false;
  for (;;) {
    if (converged) return 0;
    if (stalled) return accepted_any ? 0 : 1;
    if (abort.load() || iteration_count_ >= settings_.max_iterations) {
      return accepted_any ? 2 : 1;
    }

    for (Point& point : points_) {
      point.v = TooN::Zeros;
      point.gradient = TooN::Zeros;
    }
    for (Camera<N>& camera : cameras_) {
      if (camera.dropped) continue;
      camera.block = TooN::Zeros;
      camera.gradient = TooN::Zeros;
    }
    linearisations_.resize(measurements_.size());
    projections_.resize(measurements_.size());
    compute_residuals();
    projections_current_ = false;  // the attempts overwrite them
    const double e0 = weight_and_accumulate();
    if (pruning_pending_) prune();

    const int size = N * free_camera_count_;
    std::vector<double> updates(size, 0.0);
    double e1 = std::numeric_limits<double>::infinity();
    int attempts = 0;
    while (e1 > e0 && attempts < settings_.max_iterations && !converged && !stalled &&
           !abort.load()) {
      ++attempts;
      // A damped block that is still not positive definite gives no step: the attempt is
      // rejected like a rising cost, so the damping grows.
      bool factorised = true;
      for (Point& point : points_) {
        if (!invert_point_block(point, lambda_)) {
          factorised = false;
          break;
        }
      }
      if (factorised) {
        build_reduced_system(lambda_);
        lapack::Lapack_Cholesky<TooN::Dynamic> cholesky(std::move(system_), size);
        factorised = cholesky.positive_definite();
        if (factorised) {
          updates = rhs_;
          cholesky.backsub(updates);
        }
        system_ = std::move(cholesky).release();
      }
      if (!factorised) {
        e1 = std::numeric_limits<double>::infinity();
        lambda_ *= lambda_factor_;
        lambda_factor_ *= 2.0;
        continue;
      }

      back_substitute(updates);
      double position_sum = 0.0, rotation_sum = 0.0, focal_sum = 0.0;
      for (Camera<N>& camera : cameras_) {
        const int p = camera.parameter_index;
        camera.candidate_camera = camera.camera;
        if (p < 0) {
          camera.candidate_pose = camera.pose;
          continue;
        }
        TooN::Vector<6> u;
        for (int k = 0; k < 6; ++k) u[k] = updates[p + k];
        camera.candidate_pose = TooN::SE3<double>::exp(u) * camera.pose;
        position_sum += u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        rotation_sum += u[3] * u[3] + u[4] * u[4] + u[5] * u[5];
        if constexpr (N == 7) {
          const double focal = updates[p + N - 1];
          focal_sum += focal;
          const double norm = std::hypot(camera.camera.fx, camera.camera.fy);
          camera.candidate_camera.fx = camera.camera.fx + focal * camera.camera.fx / norm;
          camera.candidate_camera.fy = camera.camera.fy + focal * camera.camera.fy / norm;
          camera.candidate_camera.inv_fx = 1.0 / camera.candidate_camera.fx;
          camera.candidate_camera.inv_fy = 1.0 / camera.candidate_camera.fy;
          camera.candidate_camera.update_field_of_view();
        }
      }
      double point_sum = 0.0;
      int free_points = 0;
      for (const Point& point : points_) {
        const TooN::Vector<3> step = point.candidate_position - point.position;
        point_sum += step * step;
        free_points += !point.fixed;
      }

      e1 = candidate_error();
      if (!finite(e1)) return 1;
      // A points-only run has no focal update at all rather than 0 / 0.
      const double free_cameras = free_camera_count_;
      const double focal_term =
          free_camera_count_ > 0 ? focal_sum * focal_sum / (free_cameras * free_cameras) : 0.0;
      if (!finite(point_sum) || !finite(position_sum) || !finite(rotation_sum) ||
          !finite(focal_term)) {
        return 1;
      }
      // The points' step is judged by a typical point's, the mean over the free points: a sum
      // over thousands of them would never fall under a threshold meant for a few, and a
      // large window would run into the iteration limit. Cameras are few; their sums stand.
      const double point_mean = free_points > 0 ? point_sum / free_points : 0.0;
      const bool small_step = point_mean < settings_.point_convergence_threshold &&
                              position_sum < settings_.camera_pos_convergence_threshold &&
                              rotation_sum < settings_.camera_rot_convergence_threshold &&
                              focal_term < settings_.focal_convergence_threshold;
      if (e1 > e0) {
        stalled = small_step;
        lambda_ *= lambda_factor_;
        lambda_factor_ *= 2.0;
      } else {
        converged = small_step;
      }
    }

    if (e1 <= e0) {
      projections_current_ = true;
      // The factor starts again after a success, so the damping falls back as the steps keep
      // succeeding (halving the factor instead lets it drop below 1 and the damping climb).
      lambda_factor_ = std::max(settings_.lambda_factor, 2.0);
      lambda_ /= lambda_factor_;
      for (Camera<N>& camera : cameras_) {
        camera.pose = camera.candidate_pose;
        // Fixed and dropped cameras keep their model.
        if (camera.parameter_index >= 0) camera.camera = camera.candidate_camera;
      }
      for (Point& point : points_) point.position = point.candidate_position;
      accepted_any = true;
    }

    for (Measurement& m : measurements_) {
      if (m.rejected) m.removed = true;
    }
    remove_marked_measurements();
    ++iteration_count_;
  }
}

#define BUNDLEADJUSTER_SOLVER_MEMBERS(N)                                        \
  template int BundleAdjuster<N>::solve_abortable(const std::atomic<bool>&);    \
  template int BundleAdjuster<N>::iterate(const std::atomic<bool>&);            \
  template void BundleAdjuster<N>::order_by_point();                            \
  template void BundleAdjuster<N>::build_tables();                              \
  template void BundleAdjuster<N>::compute_residuals();                         \
  template double BundleAdjuster<N>::weight_and_accumulate();                   \
  template void BundleAdjuster<N>::prune();                                     \
  template void BundleAdjuster<N>::remove_marked_measurements();                \
  template void BundleAdjuster<N>::release_scratch();                           \
  template void BundleAdjuster<N>::build_reduced_system(double);                \
  template void BundleAdjuster<N>::back_substitute(const std::vector<double>&); \
  template double BundleAdjuster<N>::candidate_error();

BUNDLEADJUSTER_SOLVER_MEMBERS(6)
BUNDLEADJUSTER_SOLVER_MEMBERS(7)

}  // namespace bundleadjuster
