/*
 * Runs the replay suite: it builds the list of synthetic cases, renders each case's sequence for
 * each seed into a cached folder, replays every seed and run in a forked child that sends its
 * summary back as one line of text through a pipe, and prints a table of medians and worst runs.
 * run_suite sets the order of work: render_suite_sequence, then run_suite_case, which forks, reads
 * and waits, while replay_in_child is the child's side and never returns. A case that loads
 * another case's maps must come after that case in the list. Its runs are matched to the saver's
 * runs by position. print_suite_table uses only the rows that run_suite returns.
 */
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
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/command_line.h"
#include "platform/sequence_reader.h"
#include "tools/vexel-replay/vexel_sdk.h"

namespace replay {
namespace {

// The demo's image noise, grey levels; the noisy variant triples it.
constexpr double kDemoNoise = 1;

// A discarding stream: the suite keeps only the summaries.
class NullBuffer : public std::streambuf {
 protected:
  // Returning c rather than EOF tells the stream each character was written, so the stream never
  // enters a fail state; nothing is stored.
  int overflow(int c) override { return c; }
};

void encode_vector(std::ostream& out, const std::optional<TooN::Vector<3>>& v) {
  // A presence flag comes first, then three numbers, zeros when absent, so the reader always finds
  // the same count of fields whatever the optional holds.
  out << ' ' << (v ? 1 : 0);
  for (int i = 0; i < 3; ++i) out << ' ' << (v ? (*v)[i] : 0.0);
}

std::optional<TooN::Vector<3>> decode_vector(std::istream& in) {
  int present = 0;
  TooN::Vector<3> v = TooN::Zeros;
  in >> present >> v[0] >> v[1] >> v[2];
  // A flag of 0 and a failed read both yield no vector; a failed read also leaves the stream
  // failed, which decode_summary then catches at the gap count.
  if (!in || present == 0) return std::nullopt;
  return v;
}

// The summary's fields the table uses, as one line of text from the child to the parent.
std::string encode_summary(const ReplaySummary& s) {
  std::ostringstream out;
  // Seventeen significant digits let each double come back unchanged from decode_summary.
  out.precision(17);
  // decode_summary reads the fields in exactly this order; an absent optional goes out as -1,
  // which the reader takes as absent, so a present value here must never be negative.
  out << s.frames << ' ' << s.seconds_to_first_tracked_map.value_or(-1) << ' '
      << s.frames_from_first_tracked_map << ' ' << s.tracked_map_frames_from_first << ' '
      << s.rms_position_error.value_or(-1) << ' ' << s.aligned_poses << ' ' << s.median_ms << ' '
      << s.p95_ms << ' ' << s.max_ms << ' ' << s.tracked_median_ms << ' ' << s.tracked_p95_ms << ' '
      << s.tracked_max_ms << ' ' << s.final_points << ' ' << s.final_keyframes;
  encode_vector(out, s.anchor_first);
  encode_vector(out, s.anchor_last);
  // The gap count comes before the gaps so the reader knows how many pairs follow; a gap never
  // regained is sent as -1.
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
  // Rejects any failed read so far, and any gap count above the frame count, which bounds the loop
  // below.
  if (!in || gaps > s.frames) throw std::runtime_error("unreadable replay result");
  // Only a non-negative value becomes present, the reverse of the -1 that encode_summary writes
  // for absent.
  if (first >= 0) s.seconds_to_first_tracked_map = first;
  if (rms >= 0) s.rms_position_error = rms;
  for (std::size_t i = 0; i < gaps; ++i) {
    double lost = 0, regained = -1;
    // A line that promises more gaps than it holds is rejected as a whole.
    if (!(in >> lost >> regained)) throw std::runtime_error("unreadable replay result");
    s.tracking_gaps.push_back(
        {lost, regained >= 0 ? std::optional<double>(regained) : std::nullopt});
  }
  return s;
}

// Length of the ground-truth path over the frames' time span.
double path_length(const platform::SequenceReader& sequence) {
  // Without frames there is no time span, and front() below would be invalid.
  if (sequence.frame_count() == 0) return 0;
  const double first = sequence.frames().front().time_seconds;
  const double last = sequence.frames().back().time_seconds;
  double length = 0;
  const TooN::Vector<3>* previous = nullptr;
  for (const platform::GroundTruthPose& pose : sequence.ground_truth()) {
    // Only poses within the first and last frame's time stamps count, so ground truth from before
    // or after the frames adds no length.
    if (pose.time_seconds < first || pose.time_seconds > last) continue;
    const TooN::Vector<3>& p = pose.pose_camera_to_world.get_translation();
    // TooN's vector times vector is the dot product, so this adds the distance between consecutive
    // poses; poses at (0,0,0) and (0.3,0.4,0) add 0.5.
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
    // Flushed first so that output already buffered reaches the real standard output and not
    // /dev/null.
    std::fflush(stdout);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  try {
    const platform::SequenceReader sequence(directory);
    NullBuffer discard;
    std::ostream nothing(&discard);
    const auto sdk = make_vexel_sdk();
    // All three streams that run_replay writes to are discarded; only the encoded summary leaves
    // the child.
    text = encode_summary(run_replay(*sdk, sequence, options, nothing, nothing, nothing));
  } catch (const std::exception& e) {
    // When the child exits with a failure code, the parent looks for this prefix and reports the
    // text after it.
    text = std::string("error ") + e.what() + "\n";
    code = 1;
  }
  std::size_t written = 0;
  // Loops over partial writes and retries on EINTR; any other failure gives up, and the parent
  // then finds a short line it cannot decode.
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
  // mt19937 yields 32 bits per call; the top 24 are scaled into [0, 1), so each value depends only
  // on the engine's sequence and not on a library's distribution code.
  return lo + (hi - lo) * ((engine() >> 8) * (1.0 / 16777216.0));
}

// Objects standing at three depths ahead of a camera that looks level along world +y from
// the origin: small ones near, larger ones behind them, tall ones at the back, each row
// staggered in depth so that no large plane holds their fronts, on an untextured floor.
platform::SceneOptions three_depth_scene() {
  platform::SceneOptions scene;
  scene.floor_textured = false;
  struct Row {
    // Each row holds a nominal depth and its random spread along +y, the step between objects
    // along x, the ranges of width and height, and the texture density.
    double depth_m, jitter_m, spacing_m, width_lo, width_hi, height_lo, height_hi, texels_per_m;
  };
  const Row rows[] = {{0.7, 0.08, 0.30, 0.06, 0.12, 0.10, 0.35, 300},
                      {1.4, 0.15, 0.45, 0.15, 0.25, 0.30, 0.60, 150},
                      {2.5, 0.25, 0.55, 0.35, 0.45, 0.60, 1.00, 80}};
  // The seed is fixed, so the box list does not depend on the suite seed. Each draw shifts all the
  // later ones, so adding a draw or reordering the rows changes every box after it.
  std::mt19937 engine(7);
  for (const Row& row : rows) {
    // For the nearest row, 0.9 + 0.7 * 0.7 = 1.39 m; with 0.30 m spacing, x then runs from -1.39
    // to 1.31, giving ten objects.
    const double reach = 0.9 + row.depth_m * 0.7;  // past the view at either end of the slide
    for (double x = -reach; x <= reach; x += row.spacing_m) {
      const double half = draw_between(engine, row.width_lo, row.width_hi) / 2;
      const double depth = row.depth_m + draw_between(engine, -row.jitter_m, row.jitter_m);
      const double centre = x + draw_between(engine, -0.05, 0.05);
      const double height = draw_between(engine, row.height_lo, row.height_hi);
      platform::SceneOptions::BoxPlacement box;
      box.min_world = TooN::makeVector(centre - half, depth, 0.0);
      // Each object is square in plan, 2 * half along both x and y, starting at its drawn depth
      // and rising from the floor at z = 0 to its height.
      box.max_world = TooN::makeVector(centre + half, depth + 2 * half, height);
      box.texels_per_m = row.texels_per_m;
      scene.boxes.push_back(box);
    }
  }
  return scene;
}

}  // namespace

// Every case starts from the same frame count and the demo noise; FRAMES is the count at 30 frames
// a second, which render_suite_sequence rescales for other rates.
std::vector<SuiteCase> default_suite_cases(int frames) {
  std::vector<SuiteCase> cases;
  // Returns a reference into cases that the next push_back may move, so each caller is done with
  // it before the next add.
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
  // The camera held perfectly still: no parallax at all, so no map may be made.
  add("static", platform::PathKind::sideways).sequence.path.amplitude_m = 0;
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
  // The orbit with half the frames over the same time: twice the motion between frames; with
  // and without image noise, held sideways and upright (as the app is used).
  for (const bool portrait : {false, true}) {
    for (const double noise : {kDemoNoise, 0.0}) {
      SuiteCase& c =
          add(std::string("orbit-15") + (noise == 0 ? "-n0" : "") + (portrait ? "-portrait" : ""),
              platform::PathKind::orbit);
      // render_suite_sequence halves the frame count at 15 fps, so the time span stays that of the
      // 30 fps orbit.
      c.sequence.frames_per_second = 15;
      c.sequence.noise_sigma = noise;
      c.sequence.path.hold = portrait ? platform::PhoneHold::upright : platform::PhoneHold::left;
    }
  }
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
  // The folder name comes from sequence_name, so this case reuses the sideways case's rendered
  // folders.
  saved.sequence_name = "sideways";
  saved.load_map_of = "orbit";
  return cases;
}

// One number N gives seeds 1 to N. "A-B" gives A to B inclusive, so "5-7" gives 5, 6 and 7. Each
// end must lie within the 32-bit range, and the total is at most kMaxSuiteSeeds seeds.
std::vector<std::uint32_t> parse_suite_seeds(const std::string& text) {
  const std::size_t dash = text.find('-');
  long first = 1, last = 0;
  if (dash == std::string::npos) {
    last = platform::parse_count_option("--seeds", text.c_str(), 1, kMaxSuiteSeeds);
  } else {
    first = platform::parse_count_option("--seeds", text.substr(0, dash).c_str(), 0, 4294967295L);
    last = platform::parse_count_option("--seeds", text.substr(dash + 1).c_str(), 0, 4294967295L);
    // last - first + 1 is the seed count, so this rejects even one seed more than kMaxSuiteSeeds.
    if (last < first || last - first >= kMaxSuiteSeeds) {
      throw platform::UsageError("--seeds A-B needs A <= B and at most " +
                                 std::to_string(kMaxSuiteSeeds) + " seeds, not " + text);
    }
  }
  std::vector<std::uint32_t> seeds;
  for (long seed = first; seed <= last; ++seed) seeds.push_back(static_cast<std::uint32_t>(seed));
  return seeds;
}

std::string suite_sequence_folder(const SuiteCase& suite_case, std::uint32_t seed) {
  // Rendering, replay and the lookup of a loader's folder all use this name, such as sideways-s3;
  // the options file sits beside the folder with the same stem.
  return suite_case.sequence_name + "-s" + std::to_string(seed);
}

namespace {

// Everything that decides a sequence's bytes, as one line: a folder made with other options
// (another FRAMES, a changed case) is made again.
std::string describe(const platform::SyntheticSequenceOptions& o) {
  std::ostringstream out;
  // Seventeen digits make any change in a double option change the text, so the cached folder is
  // not reused.
  out.precision(17);
  // Every field that changes the rendered frames must appear here, or a changed option would reuse
  // a stale folder; posters appear only as a count.
  out << o.width << 'x' << o.height << " format " << o.video_format << " device " << o.device_model
      << " camera '" << o.camera_parameters << "' omega " << o.distortion_omega << " frames "
      << o.frame_count << " fps " << o.frames_per_second << " motion " << o.motion_rate_hz
      << " start " << o.start_time_s << " path " << platform::path_kind_name(o.path.kind) << ' '
      << o.path.seed << ' ' << o.path.amplitude_m << ' ' << o.path.period_s << ' '
      << o.path.jump_time_s << ' ' << o.path.pan_speed_m_per_s << ' '
      << o.path.pan_turn_rate_rad_per_s << ' ' << platform::phone_hold_name(o.path.hold)
      << " motion in the phone's signs"
      << " scene " << o.scene.seed << ' ' << o.scene.textured << ' ' << o.scene.floor_textured
      << ' ' << o.scene.floor_size_m << ' ' << o.scene.box_count;
  for (const auto& box : o.scene.boxes) {
    out << " box";
    for (int i = 0; i < 3; ++i) out << ' ' << box.min_world[i] << ' ' << box.max_world[i];
    out << ' ' << box.texels_per_m;
  }
  for (const auto& marker : o.scene.markers) {
    out << " marker " << marker.centre_world[0] << ' ' << marker.centre_world[1] << ' '
        << marker.centre_world[2] << ' ' << marker.radius_m;
  }
  out << " posters " << o.scene.posters.size() << " noise " << o.noise_sigma << " blur "
      << o.blur_samples << ' ' << o.exposure_s << " blank";
  for (const auto& [first, last] : o.blank_frames) out << ' ' << first << '-' << last;
  return out.str();
}

std::string read_text(const std::filesystem::path& path) {
  // A missing file reads as empty text, which never equals a description, so the sequence is
  // rendered again.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Renders into DIRECTORY only when the folder is missing or was made with other options; the work
// goes into a .partial folder that is renamed into place at the end.
void render_suite_sequence(const SuiteCase& suite_case, int frames, std::uint32_t seed,
                           const std::string& directory) {
  namespace fs = std::filesystem;
  platform::SyntheticSequenceOptions options = suite_case.sequence;
  // The same span of time at every frame rate.
  options.frame_count =
      std::max(2, static_cast<int>(std::lround(frames * options.frames_per_second / 30.0)));
  // The seed sets both the scene and the path, so seeds differ in what is seen and in how the
  // camera moves.
  options.scene.seed = seed;
  options.path.seed = seed;
  const std::string made_with = describe(options) + "\n";
  const fs::path target = fs::path(directory) / suite_sequence_folder(suite_case, seed);
  const fs::path options_file = target.string() + ".options";
  // A render is skipped only when the finished folder exists and its stored description matches.
  if (fs::exists(target / "rgb.txt") && read_text(options_file) == made_with) return;
  fs::create_directories(directory);
  const fs::path partial = target.string() + ".partial";
  fs::remove_all(partial);
  // The options file is removed before the render and written only after the rename, so an
  // interrupted render never leaves a matching description beside an incomplete folder.
  fs::remove(options_file);
  const int threads =
      static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  platform::SyntheticSequence(options).write(partial.string(), threads);
  fs::remove_all(target);
  // The target only ever holds a finished sequence, because the folder is renamed into place once
  // the write is done.
  fs::rename(partial, target);
  std::ofstream(options_file) << made_with;
}

// Replays one sequence in a forked child, so a crash in the SDK fails only this run, and the
// child's peak memory can be measured on its own.
SuiteRun run_suite_case(const std::string& sequence_directory, const ReplayOptions& options) {
  SuiteRun row;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe for the replay");
  // Flushing before the fork means the child, which flushes stdout before redirecting it, does not
  // print the parent's pending output a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start the replay process");
  }
  // The child closes its copy of the read end and never returns from replay_in_child.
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
    // Keeps at most about 1 MiB of text but reads on to the end, so the child never blocks on a
    // full pipe.
    if (text.size() < (1u << 20)) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 reaps the child and reports its resource use; it is retried on EINTR.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  row.peak_memory_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
  // A clean exit must carry a readable summary; a decode error becomes the run's failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    try {
      row.summary = decode_summary(text);
    } catch (const std::exception& e) {
      row.failure = e.what();
    }
  } else if (text.rfind("error ", 0) == 0) {
    // Takes the message after "error " up to the newline, or the rest of the text when there is no
    // newline.
    row.failure = text.substr(6, text.find('\n') - 6);
  } else {
    // Any other exit is described by its signal number when there is one.
    row.failure = WIFSIGNALED(status)
                      ? "replay killed by signal " + std::to_string(WTERMSIG(status))
                      : "replay failed";
  }
  return row;
}

// Runs the selected cases in list order, each over every seed and RUNS times per seed. Returns one
// row per case, holding one run per seed and run, seed by seed.
std::vector<SuiteRow> run_suite(const std::vector<SuiteCase>& cases, int frames,
                                const std::vector<std::uint32_t>& seeds, int runs,
                                const std::vector<std::string>& only, const std::string& directory,
                                const ReplayOptions& options, std::ostream& progress) {
  namespace fs = std::filesystem;
  // With no names given every case is wanted; otherwise a case is wanted if ONLY names it or names
  // a case that loads its maps, so asking for sideways-in-map also runs orbit.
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
    SuiteRow row;
    row.name = suite_case.name;
    const SuiteRow* saver = nullptr;
    // The saver must already be among the rows, since its runs hold the maps this case loads.
    for (const SuiteRow& earlier : rows) {
      if (earlier.name == suite_case.load_map_of) saver = &earlier;
    }
    if (!suite_case.load_map_of.empty() && saver == nullptr) {
      throw std::runtime_error(suite_case.name + " loads the maps of " + suite_case.load_map_of +
                               ", which does not run before it");
    }
    for (const std::uint32_t seed : seeds) {
      render_suite_sequence(suite_case, frames, seed, directory);
      const std::string sequence_directory =
          (fs::path(directory) / suite_sequence_folder(suite_case, seed)).string();
      const bool loads_map = !suite_case.load_map_of.empty();
      double length = 0;
      try {
        const platform::SequenceReader sequence(sequence_directory);
        length = path_length(sequence);
        // Every seed has the same time stamps.
        const auto start = static_cast<std::size_t>(options.start_mapping_frame);
        // A loading case never makes the call that starts mapping, so it has no start goal; the
        // start time is measured from the first frame.
        if (!loads_map && options.start_mapping_frame >= 0 && start < sequence.frame_count()) {
          row.start_call_s =
              sequence.frames()[start].time_seconds - sequence.frames().front().time_seconds;
        }
      } catch (const std::exception& e) {
        SuiteRun failed;
        failed.seed = seed;
        failed.failure = e.what();
        // Adding one failed run per planned run keeps row.runs in step with seed and run order,
        // which the loader's lookup by position needs.
        row.runs.insert(row.runs.end(), static_cast<std::size_t>(runs), failed);
        continue;
      }
      for (int r = 0; r < runs; ++r) {
        progress << "suite: replaying " << suite_case.name << " (seed " << seed << ", run " << r + 1
                 << " of " << runs << ")\n"
                 << std::flush;
        ReplayOptions run_options = options;
        const auto map_of = [&](const std::string& name) {
          // Gives one map file per case, seed and run, such as maps/orbit-s3.0.map, so a loader
          // reads the map of the run with its own seed and index.
          return (maps / (name + "-s" + std::to_string(seed) + "." + std::to_string(r) + ".map"))
              .string();
        };
        if (suite_case.save_map) {
          fs::create_directories(maps);
          run_options.save_map_path = map_of(suite_case.name);
        }
        const SuiteRun* saving_run = nullptr;
        if (loads_map) {
          // The saver ran the same seeds and runs in the same order.
          saving_run = &saver->runs[row.runs.size()];
          // A saving run without a summary failed, so no map from it is loaded.
          if (!saving_run->summary) {
            SuiteRun failed;
            failed.seed = seed;
            failed.failure = "its map was not saved";
            row.runs.push_back(failed);
            continue;
          }
          run_options.load_map_path = map_of(suite_case.load_map_of);
          // -1 skips the call that starts mapping, so the run only relocalises in the loaded map.
          run_options.start_mapping_frame = -1;
        }
        SuiteRun run = run_suite_case(sequence_directory, run_options);
        run.seed = seed;
        run.path_length = length;
        // The offset is the larger distance of this run's first and last anchor from the saving
        // run's last anchor; the table multiplies it by 1000 and shows millimetres.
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
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

// One figure of a case: the value of each run that has one, with the run's seed. An infinite
// value stands for an outcome without a number ("no map", "never").
class Figure {
 public:
  // worse_when_higher: the direction in which a value is worse.
  Figure(const char* format, bool worse_when_higher, const char* infinite_text = "")
      : format_(format), worse_when_higher_(worse_when_higher), infinite_text_(infinite_text) {}

  void add(double value, std::uint32_t seed) { values_.emplace_back(value, seed); }

  // The median ("-" without values; the mean of the middle two for an even count).
  std::string median() const {
    if (values_.empty()) return "-";
    std::vector<double> sorted;
    for (const auto& [value, seed] : values_) sorted.push_back(value);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // With values 1.2 and infinity, the mean of the middle two is infinite and prints as the
    // infinite text, such as "no map".
    return text(n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
  }

  // The worst run's value and its seed ("1.80 s3"); the first such run on a tie.
  std::string worst(bool with_seed = true) const {
    if (values_.empty()) return "-";
    const auto* worst = &values_.front();
    for (const auto& entry : values_) {
      // The strict comparison keeps the first of equal values; with worse_when_higher false the
      // lowest value is the worst, as for the share in state 4.
      if (worse_when_higher_ ? entry.first > worst->first : entry.first < worst->first) {
        worst = &entry;
      }
    }
    return text(worst->first) + (with_seed ? " s" + std::to_string(worst->second) : "");
  }

  // "lo-hi" of the values; "-" without values.
  std::string range() const {
    if (values_.empty()) return "-";
    // Pairs compare by value first, so lo and hi point at the lowest and highest values.
    const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
    return text(lo->first) + "-" + text(hi->first);
  }

 private:
  std::string text(double value) const {
    // Infinite values print as infinite_text_, which is empty unless one was given.
    if (std::isinf(value)) return infinite_text_;
    char out[32];
    // format_ must take exactly one double; snprintf cuts anything beyond 31 characters.
    std::snprintf(out, sizeof out, format_, value);
    return out;
  }

  const char* format_;
  bool worse_when_higher_;
  const char* infinite_text_;
  // Holds each value with the seed of the run that gave it, in the order added.
  std::vector<std::pair<double, std::uint32_t>> values_;
};

// Has thirteen columns, used for the header and for both lines of each case.
constexpr char kRowFormat[] =
    "%-21s %-5s %-5s %-6s %-11s %-11s %-11s %-11s %-11s %-7s %-11s %-16s %s\n";

}  // namespace

void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  char line[600];
  // The header's columns follow the order of the figures printed for each case below.
  std::snprintf(line, sizeof line, kRowFormat, "sequence", "runs", "4 s", "", "first4 s", "in 4 %",
                "RMS %", "recover s", "anchor mm", "KFs", "points", "ms med/p95/max", "peak MB");
  out << line;
  for (const SuiteRow& row : rows) {
    Figure first("%.2f", true, "no map"), share("%.1f", false), rms("%.2f", true),
        recover("%.2f", true, "never"), anchor("%.1f", true), keyframes("%.0f", true),
        points("%.0f", true), medians("%.1f", true), p95s("%.1f", true), slowest("%.1f", true),
        peak("%.0f", true);
    std::vector<std::uint32_t> seeds;       // in the order they ran
    std::vector<std::uint32_t> late_seeds;  // with a run that missed the start goal
    std::size_t done = 0;
    std::string failures;
    for (const SuiteRun& run : row.runs) {
      // Records each seed once, in first-seen order, so runs per seed can be derived from the run
      // count.
      if (std::find(seeds.begin(), seeds.end(), run.seed) == seeds.end()) {
        seeds.push_back(run.seed);
      }
      // Infinite when the run reached no map.
      const double first_s = run.summary && run.summary->seconds_to_first_tracked_map
                                 ? *run.summary->seconds_to_first_tracked_map
                                 : kInfinity;
      // A run is late when there is no start time, or when its map came more than
      // kStartGoalSeconds after the start; an infinite first_s fails the comparison and so counts
      // as late.
      if (!row.start_call_s || !(first_s - *row.start_call_s <= kStartGoalSeconds)) {
        late_seeds.push_back(run.seed);
      }
      // Failed runs still count towards seeds and late seeds but add no figures.
      if (!run.summary) {
        failures += (failures.empty() ? "" : "; ") + ("seed " + std::to_string(run.seed) + ": ") +
                    run.failure;
        continue;
      }
      ++done;
      const ReplaySummary& s = *run.summary;
      peak.add(run.peak_memory_mb, run.seed);
      medians.add(s.median_ms, run.seed);
      p95s.add(s.p95_ms, run.seed);
      slowest.add(s.max_ms, run.seed);
      keyframes.add(s.final_keyframes, run.seed);
      points.add(s.final_points, run.seed);
      if (run.anchor_offset) anchor.add(*run.anchor_offset * 1000, run.seed);
      // Added even when infinite, so runs without a map pull the median towards "no map".
      first.add(first_s, run.seed);
      // The remaining figures apply only to runs that reached a map.
      if (std::isinf(first_s)) continue;
      // For example, 90 frames in state 4 out of 120 since the first map give 75.0; the max guards
      // against a zero count.
      share.add(100.0 * s.tracked_map_frames_from_first /
                    std::max<std::size_t>(1, s.frames_from_first_tracked_map),
                run.seed);
      if (s.rms_position_error && run.path_length > 0) {
        // The error is shown as a percentage of the distance the camera travelled.
        rms.add(100 * *s.rms_position_error / run.path_length, run.seed);
      }
      // The slowest return of the run; a loss never regained is the worst of all.
      double worst = -1;
      for (const TrackingGap& gap : s.tracking_gaps) {
        worst = std::max(worst, gap.regained_at ? *gap.regained_at - gap.lost_at : kInfinity);
      }
      // A run without gaps keeps -1 and adds nothing, so recover shows "-" when no run lost
      // tracking.
      if (worst >= 0) recover.add(worst, run.seed);
    }
    // A case where every run failed gets one line with its failures and no figures.
    if (done == 0) {
      out << row.name << ": " << failures << '\n';
      continue;
    }
    std::string goal = "-";
    if (row.start_call_s) {
      std::size_t reached = 0;
      for (const std::uint32_t seed : seeds) {
        // A seed counts as reached only when none of its runs is late.
        reached += std::find(late_seeds.begin(), late_seeds.end(), seed) == late_seeds.end();
      }
      goal = std::to_string(reached) + "/" + std::to_string(seeds.size());
    }
    // For example, 6 runs over 3 seeds give "3x2".
    const std::string runs =
        std::to_string(seeds.size()) + "x" +
        std::to_string(row.runs.size() / std::max<std::size_t>(1, seeds.size()));
    const std::string ms_median = medians.median() + "/" + p95s.median() + "/" + slowest.median();
    // On the worst line, each time figure is the highest over all runs, shown without a seed.
    const std::string ms_worst =
        medians.worst(false) + "/" + p95s.worst(false) + "/" + slowest.worst(false);
    std::snprintf(line, sizeof line, kRowFormat, row.name.c_str(), runs.c_str(), goal.c_str(),
                  "median", first.median().c_str(), share.median().c_str(), rms.median().c_str(),
                  recover.median().c_str(), anchor.median().c_str(), keyframes.median().c_str(),
                  points.median().c_str(), ms_median.c_str(), peak.median().c_str());
    out << line;
    std::snprintf(line, sizeof line, kRowFormat, "", "", "", "worst", first.worst().c_str(),
                  share.worst().c_str(), rms.worst().c_str(), recover.worst().c_str(),
                  anchor.worst().c_str(), keyframes.range().c_str(), points.range().c_str(),
                  ms_worst.c_str(), peak.worst().c_str());
    out << line;
    if (!failures.empty()) out << "  " << row.name << " failed runs: " << failures << '\n';
  }
  out << "runs: seeds x runs of each seed. Each case has two lines: the median over all its\n"
         "runs, then the worst run's figure with its seed (s3: seed 3); for KFs and points the\n"
         "range instead, for ms the highest of each figure. 4 s: seeds on which every run\n"
         "reached state 4 within 4 s of the call that starts mapping.\n"
         "first4: sequence time to the first frame in state 4 (\"no map\": never reached, as a\n"
         "camera held still or only turning must; for a loaded map, the time to relocalise);\n"
         "in 4: share of frames in state 4 from then on; RMS: position error after a similarity\n"
         "alignment, as a share of the path length; recover: the slowest return to state 4\n"
         "after a loss (\"never\": a loss not regained); anchor: in a loaded map, how far the\n"
         "map's origin stands from where the saving run left it, through the ground truth;\n"
         "KFs, points: the final map; ms: SDK time per frame (each run's median, 95th percentile\n"
         "and slowest frame); peak MB: peak resident memory of a replay process.\n";
}

}  // namespace replay
