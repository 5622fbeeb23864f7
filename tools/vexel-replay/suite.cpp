#include "tools/vexel-replay/suite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/sequence_reader.h"
#include "tools/vexel-replay/vexel_sdk.h"

namespace replay {
namespace {

// The demo's image noise, grey levels; the noisy variant triples it.
constexpr double kDemoNoise = 1;

// A discarding stream: the suite keeps only the summaries.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

void encode_vector(std::ostream& out, const std::optional<TooN::Vector<3>>& v) {
  out << ' ' << (v ? 1 : 0);
  for (int i = 0; i < 3; ++i) out << ' ' << (v ? (*v)[i] : 0.0);
}

std::optional<TooN::Vector<3>> decode_vector(std::istream& in) {
  int present = 0;
  TooN::Vector<3> v = TooN::Zeros;
  in >> present >> v[0] >> v[1] >> v[2];
  if (!in || present == 0) return std::nullopt;
  return v;
}

// The summary's fields the table uses, as one line of text from the child to the parent.
std::string encode_summary(const ReplaySummary& s) {
  std::ostringstream out;
  out.precision(17);
  out << s.frames << ' ' << s.seconds_to_first_tracked_map.value_or(-1) << ' '
      << s.frames_from_first_tracked_map << ' ' << s.tracked_map_frames_from_first << ' '
      << s.rms_position_error.value_or(-1) << ' ' << s.aligned_poses << ' ' << s.median_ms << ' '
      << s.p95_ms << ' ' << s.max_ms << ' ' << s.tracked_median_ms << ' ' << s.tracked_p95_ms << ' '
      << s.tracked_max_ms << ' ' << s.final_points << ' ' << s.final_keyframes;
  encode_vector(out, s.anchor_first);
  encode_vector(out, s.anchor_last);
  out << ' ' << s.tracking_gaps.size();
  for (const TrackingGap& gap : s.tracking_gaps) {
    out << ' ' << gap.lost_at << ' ' << gap.regained_at.value_or(-1);
  }
  out << '\n';
  return out.str();
}

ReplaySummary decode_summary(const std::string& text) {
  std::istringstream in(text);
  ReplaySummary s;
  double first = -1, rms = -1;
  std::size_t gaps = 0;
  in >> s.frames >> first >> s.frames_from_first_tracked_map >> s.tracked_map_frames_from_first >>
      rms >> s.aligned_poses >> s.median_ms >> s.p95_ms >> s.max_ms >> s.tracked_median_ms >>
      s.tracked_p95_ms >> s.tracked_max_ms >> s.final_points >> s.final_keyframes;
  s.anchor_first = decode_vector(in);
  s.anchor_last = decode_vector(in);
  in >> gaps;
  if (!in || gaps > s.frames) throw std::runtime_error("unreadable replay result");
  if (first >= 0) s.seconds_to_first_tracked_map = first;
  if (rms >= 0) s.rms_position_error = rms;
  for (std::size_t i = 0; i < gaps; ++i) {
    double lost = 0, regained = -1;
    if (!(in >> lost >> regained)) throw std::runtime_error("unreadable replay result");
    s.tracking_gaps.push_back(
        {lost, regained >= 0 ? std::optional<double>(regained) : std::nullopt});
  }
  return s;
}

// Length of the ground-truth path over the frames' time span.
double path_length(const platform::SequenceReader& sequence) {
  if (sequence.frame_count() == 0) return 0;
  const double first = sequence.frames().front().time_seconds;
  const double last = sequence.frames().back().time_seconds;
  double length = 0;
  const TooN::Vector<3>* previous = nullptr;
  for (const platform::GroundTruthPose& pose : sequence.ground_truth()) {
    if (pose.time_seconds < first || pose.time_seconds > last) continue;
    const TooN::Vector<3>& p = pose.pose_camera_to_world.get_translation();
    if (previous) length += std::sqrt((p - *previous) * (p - *previous));
    previous = &p;
  }
  return length;
}

// Child side: the replay, its summary written to fd; never returns.
[[noreturn]] void replay_in_child(const std::string& directory, const ReplayOptions& options,
                                  int fd) {
  std::string text;
  int code = 0;
  // The SDK's own lines on standard output (losses, new closest key frames) would bury the
  // table the parent prints there.
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    std::fflush(stdout);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  try {
    const platform::SequenceReader sequence(directory);
    NullBuffer discard;
    std::ostream nothing(&discard);
    const auto sdk = make_vexel_sdk();
    text = encode_summary(run_replay(*sdk, sequence, options, nothing, nothing, nothing));
  } catch (const std::exception& e) {
    text = std::string("error ") + e.what() + "\n";
    code = 1;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The SDK's threads still run: leave without tearing down what they use.
  std::_Exit(code);
}

}  // namespace

namespace {

// Draws from the raw generator output only, so every standard library builds the same scene.
double draw_between(std::mt19937& engine, double lo, double hi) {
  return lo + (hi - lo) * ((engine() >> 8) * (1.0 / 16777216.0));
}

// Objects standing at three depths ahead of a camera that looks level along world +y from
// the origin: small ones near, larger ones behind them, tall ones at the back, each row
// staggered in depth so that no large plane holds their fronts, on an untextured floor.
platform::SceneOptions three_depth_scene() {
  platform::SceneOptions scene;
  scene.floor_textured = false;
  struct Row {
    double depth_m, jitter_m, spacing_m, width_lo, width_hi, height_lo, height_hi, texels_per_m;
  };
  const Row rows[] = {{0.7, 0.08, 0.30, 0.06, 0.12, 0.10, 0.35, 300},
                      {1.4, 0.15, 0.45, 0.15, 0.25, 0.30, 0.60, 150},
                      {2.5, 0.25, 0.55, 0.35, 0.45, 0.60, 1.00, 80}};
  std::mt19937 engine(7);
  for (const Row& row : rows) {
    const double reach = 0.9 + row.depth_m * 0.7;  // past the view at either end of the slide
    for (double x = -reach; x <= reach; x += row.spacing_m) {
      const double half = draw_between(engine, row.width_lo, row.width_hi) / 2;
      const double depth = row.depth_m + draw_between(engine, -row.jitter_m, row.jitter_m);
      const double centre = x + draw_between(engine, -0.05, 0.05);
      const double height = draw_between(engine, row.height_lo, row.height_hi);
      platform::SceneOptions::BoxPlacement box;
      box.min_world = TooN::makeVector(centre - half, depth, 0.0);
      box.max_world = TooN::makeVector(centre + half, depth + 2 * half, height);
      box.texels_per_m = row.texels_per_m;
      scene.boxes.push_back(box);
    }
  }
  return scene;
}

}  // namespace

std::vector<SuiteCase> default_suite_cases(int frames) {
  std::vector<SuiteCase> cases;
  const auto add = [&](const std::string& name, platform::PathKind kind) -> SuiteCase& {
    SuiteCase c;
    c.name = name;
    c.sequence_name = name;
    c.sequence.frame_count = frames;
    c.sequence.noise_sigma = kDemoNoise;
    c.sequence.path.kind = kind;
    cases.push_back(c);
    return cases.back();
  };
  add("sideways", platform::PathKind::sideways);
  // Its maps are loaded by the sideways replay in a saved map, at the end.
  add("orbit", platform::PathKind::orbit).save_map = true;
  add("shake", platform::PathKind::shake);
  add("rotation", platform::PathKind::rotation);
  // The jump comes well after the first map, so the row measures relocalisation.
  add("jump", platform::PathKind::jump).sequence.path.jump_time_s = frames / 30.0 * 0.6;
  add("sideways-noise", platform::PathKind::sideways).sequence.noise_sigma = 3 * kDemoNoise;
  add("sideways-blur", platform::PathKind::sideways).sequence.blur_samples = 4;
  // Half a second of darkness after the map is up.
  const int blank_first = frames * 6 / 10;
  add("sideways-blank", platform::PathKind::sideways)
      .sequence.blank_frames.emplace_back(blank_first, blank_first + 14);
  add("sideways-fov", platform::PathKind::sideways).sequence.distortion_omega = 0.9;
  // New ground all the time: a walk that sweeps left and right at 1.7 degrees and 2.25 cm a
  // frame.
  add("pan", platform::PathKind::pan);
  // The orbit with half the frames over the same time: twice the motion between frames.
  add("orbit-15", platform::PathKind::orbit).sequence.frames_per_second = 15;
  // A small noisy grey camera at 26 Hz sliding 1 m past objects at three depths.
  SuiteCase& slider = add("slider-small", platform::PathKind::slider);
  slider.sequence.width = 240;
  slider.sequence.height = 180;
  slider.sequence.frames_per_second = 26;
  slider.sequence.noise_sigma = 3 * kDemoNoise;
  slider.sequence.path.amplitude_m = 0.5;
  slider.sequence.path.period_s = 10;
  slider.sequence.scene = three_depth_scene();
  // The sideways sequence again, in each orbit run's saved map, without mapping anew.
  SuiteCase& saved = add("sideways-in-map", platform::PathKind::sideways);
  saved.sequence_name = "sideways";
  saved.load_map_of = "orbit";
  return cases;
}

void render_suite_sequence(const SuiteCase& suite_case, int frames, const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(directory) / suite_case.sequence_name;
  if (fs::exists(target / "rgb.txt")) return;
  fs::create_directories(directory);
  const fs::path partial = target.string() + ".partial";
  fs::remove_all(partial);
  platform::SyntheticSequenceOptions options = suite_case.sequence;
  // The same span of time at every frame rate.
  options.frame_count =
      std::max(2, static_cast<int>(std::lround(frames * options.frames_per_second / 30.0)));
  const int threads =
      static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  platform::SyntheticSequence(options).write(partial.string(), threads);
  fs::remove_all(target);
  fs::rename(partial, target);
}

SuiteRun run_suite_case(const std::string& sequence_directory, const ReplayOptions& options) {
  SuiteRun row;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe for the replay");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start the replay process");
  }
  if (child == 0) {
    ::close(fds[0]);
    replay_in_child(sequence_directory, options, fds[1]);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < (1u << 20)) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  row.peak_memory_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    try {
      row.summary = decode_summary(text);
    } catch (const std::exception& e) {
      row.failure = e.what();
    }
  } else if (text.rfind("error ", 0) == 0) {
    row.failure = text.substr(6, text.find('\n') - 6);
  } else {
    row.failure = WIFSIGNALED(status)
                      ? "replay killed by signal " + std::to_string(WTERMSIG(status))
                      : "replay failed";
  }
  return row;
}

std::vector<SuiteRow> run_suite(const std::vector<SuiteCase>& cases, int frames, int runs,
                                const std::vector<std::string>& only, const std::string& directory,
                                const ReplayOptions& options, std::ostream& progress) {
  namespace fs = std::filesystem;
  const auto wanted = [&](const SuiteCase& c) {
    if (only.empty()) return true;
    for (const std::string& name : only) {
      if (name == c.name) return true;
      // A saver runs for the loading case asked for.
      for (const SuiteCase& other : cases) {
        if (other.name == name && other.load_map_of == c.name) return true;
      }
    }
    return false;
  };
  const fs::path maps = fs::path(directory) / "maps";
  std::vector<SuiteRow> rows;
  for (const SuiteCase& suite_case : cases) {
    if (!wanted(suite_case)) continue;
    render_suite_sequence(suite_case, frames, directory);
    const std::string sequence_directory = directory + "/" + suite_case.sequence_name;
    SuiteRow row;
    row.name = suite_case.name;
    const SuiteRow* saver = nullptr;
    for (const SuiteRow& earlier : rows) {
      if (earlier.name == suite_case.load_map_of) saver = &earlier;
    }
    if (!suite_case.load_map_of.empty() && saver == nullptr) {
      throw std::runtime_error(suite_case.name + " loads the maps of " + suite_case.load_map_of +
                               ", which does not run before it");
    }
    try {
      row.path_length = path_length(platform::SequenceReader(sequence_directory));
    } catch (const std::exception& e) {
      SuiteRun failed;
      failed.failure = e.what();
      row.runs.assign(static_cast<std::size_t>(runs), failed);
      rows.push_back(row);
      continue;
    }
    for (int r = 0; r < runs; ++r) {
      progress << "suite: replaying " << suite_case.name << " (run " << r + 1 << " of " << runs
               << ")\n"
               << std::flush;
      ReplayOptions run_options = options;
      const auto map_of = [&](const std::string& name) {
        return (maps / (name + "." + std::to_string(r) + ".map")).string();
      };
      if (suite_case.save_map) {
        fs::create_directories(maps);
        run_options.save_map_path = map_of(suite_case.name);
      }
      const SuiteRun* saving_run = nullptr;
      if (!suite_case.load_map_of.empty()) {
        saving_run = &saver->runs[static_cast<std::size_t>(r)];
        if (!saving_run->summary) {
          SuiteRun failed;
          failed.failure = "its map was not saved";
          row.runs.push_back(failed);
          continue;
        }
        run_options.load_map_path = map_of(suite_case.load_map_of);
        run_options.start_mapping_frame = -1;
      }
      SuiteRun run = run_suite_case(sequence_directory, run_options);
      if (saving_run && run.summary && saving_run->summary->anchor_last) {
        const TooN::Vector<3>& saved = *saving_run->summary->anchor_last;
        for (const auto& anchor : {run.summary->anchor_first, run.summary->anchor_last}) {
          if (!anchor) continue;
          const double offset = TooN::norm(*anchor - saved);
          run.anchor_offset = std::max(run.anchor_offset.value_or(0), offset);
        }
      }
      row.runs.push_back(run);
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

// "median lo-hi" of the values, with the format of one value; "-" without values.
std::string spread(std::vector<double> values, const char* format) {
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  char one[32], lo[32], hi[32];
  std::snprintf(one, sizeof one, format, median);
  if (n == 1) return one;
  std::snprintf(lo, sizeof lo, format, values.front());
  std::snprintf(hi, sizeof hi, format, values.back());
  return std::string(one) + " " + lo + "-" + hi;
}

}  // namespace

void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out) {
  char line[600];
  std::snprintf(line, sizeof line, "%-15s %4s %-17s %-17s %-17s %-21s %-14s %-10s %-16s %16s %7s\n",
                "sequence", "runs", "first4 s", "in 4 %", "RMS %", "recover s", "anchor mm", "KFs",
                "points", "ms med/p95/max", "peak MB");
  out << line;
  for (const SuiteRow& row : rows) {
    std::vector<double> first, share, rms, recover, anchor, keyframes, points, medians, p95s, peaks;
    double slowest = 0;
    std::size_t no_map = 0, never = 0, done = 0;
    std::string failures;
    for (const SuiteRun& run : row.runs) {
      if (!run.summary) {
        failures += (failures.empty() ? "" : "; ") + run.failure;
        continue;
      }
      ++done;
      const ReplaySummary& s = *run.summary;
      peaks.push_back(run.peak_memory_mb);
      medians.push_back(s.median_ms);
      p95s.push_back(s.p95_ms);
      slowest = std::max(slowest, s.max_ms);
      keyframes.push_back(s.final_keyframes);
      points.push_back(s.final_points);
      if (run.anchor_offset) anchor.push_back(*run.anchor_offset * 1000);
      if (!s.seconds_to_first_tracked_map) {
        ++no_map;
        continue;
      }
      first.push_back(*s.seconds_to_first_tracked_map);
      share.push_back(100.0 * s.tracked_map_frames_from_first /
                      std::max<std::size_t>(1, s.frames_from_first_tracked_map));
      if (s.rms_position_error && row.path_length > 0) {
        rms.push_back(100 * *s.rms_position_error / row.path_length);
      }
      // The slowest return of the run; a loss never regained counts apart.
      double worst = -1;
      bool regained_all = true;
      for (const TrackingGap& gap : s.tracking_gaps) {
        if (!gap.regained_at) {
          regained_all = false;
          continue;
        }
        worst = std::max(worst, *gap.regained_at - gap.lost_at);
      }
      if (!regained_all) {
        ++never;
      } else if (worst >= 0) {
        recover.push_back(worst);
      }
    }
    if (done == 0) {
      out << row.name << ": " << failures << '\n';
      continue;
    }
    std::string first_text = spread(first, "%.2f");
    if (no_map > 0) {
      first_text += first.empty() ? "" : " ";
      first_text += "no map x" + std::to_string(no_map);
      if (first.empty()) first_text = "no map";
    }
    std::string recover_text = spread(recover, "%.2f");
    if (never > 0) {
      recover_text =
          (recover.empty() ? "" : recover_text + " ") + "never x" + std::to_string(never);
    }
    char ms[48];
    std::vector<double> m = medians, p = p95s;
    std::sort(m.begin(), m.end());
    std::sort(p.begin(), p.end());
    std::snprintf(ms, sizeof ms, "%.1f/%.1f/%.1f", m[m.size() / 2], p[p.size() / 2], slowest);
    std::sort(peaks.begin(), peaks.end());
    std::snprintf(
        line, sizeof line, "%-15s %4zu %-17s %-17s %-17s %-21s %-14s %-10s %-16s %16s %7.0f\n",
        row.name.c_str(), row.runs.size(), first_text.c_str(), spread(share, "%.1f").c_str(),
        spread(rms, "%.2f").c_str(), recover_text.c_str(), spread(anchor, "%.1f").c_str(),
        spread(keyframes, "%.0f").c_str(), spread(points, "%.0f").c_str(), ms, peaks.back());
    out << line;
    if (!failures.empty()) out << "  " << row.name << " failed runs: " << failures << '\n';
  }
  out << "Each figure: the median over the runs, then the lowest and the highest.\n"
         "first4: sequence time to the first frame in state 4 (\"no map\": never reached, as a\n"
         "rotation without parallax must; for a loaded map, the time to relocalise); in 4: share\n"
         "of frames in state 4 from then on; RMS: position error after a similarity alignment, as\n"
         "a share of the path length; recover: the slowest return to state 4 after a loss "
         "(\"never\":\n"
         "runs with a loss not regained); anchor: in a loaded map, how far the map's origin "
         "stands\n"
         "from where the saving run left it, through the ground truth; KFs, points: the final\n"
         "map; ms: SDK time per frame (medians over the runs, and the slowest frame of all);\n"
         "peak MB: the largest peak resident memory of a replay process.\n";
}

}  // namespace replay
