#include "tools/vexel-replay/suite.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The summary's fields the table uses, as one line of text from the child to the parent.
std::string encode_summary(const ReplaySummary& s) {
  std::ostringstream out;
  out.precision(17);
  out << s.frames << ' ' << s.seconds_to_first_tracked_map.value_or(-1) << ' '
      << s.frames_from_first_tracked_map << ' ' << s.tracked_map_frames_from_first << ' '
      << s.rms_position_error.value_or(-1) << ' ' << s.aligned_poses << ' ' << s.median_ms << ' '
      << s.p95_ms << ' ' << s.max_ms << ' ' << s.tracked_median_ms << ' ' << s.tracked_p95_ms << ' '
      << s.tracked_max_ms << ' ' << s.final_points << ' ' << s.final_keyframes << ' '
      << s.tracking_gaps.size();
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
      s.tracked_p95_ms >> s.tracked_max_ms >> s.final_points >> s.final_keyframes >> gaps;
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

std::vector<SuiteCase> default_suite_cases(int frames) {
  std::vector<SuiteCase> cases;
  const auto add = [&](const std::string& name, platform::PathKind kind) -> SuiteCase& {
    SuiteCase c;
    c.name = name;
    c.sequence.frame_count = frames;
    c.sequence.noise_sigma = kDemoNoise;
    c.sequence.path.kind = kind;
    cases.push_back(c);
    return cases.back();
  };
  add("sideways", platform::PathKind::sideways);
  add("orbit", platform::PathKind::orbit);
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
  return cases;
}

void render_suite_sequence(const SuiteCase& suite_case, int frames, const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(directory) / suite_case.name;
  if (fs::exists(target / "rgb.txt")) return;
  fs::create_directories(directory);
  const fs::path partial = target.string() + ".partial";
  fs::remove_all(partial);
  platform::SyntheticSequenceOptions options = suite_case.sequence;
  options.frame_count = frames;
  const int threads =
      static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  platform::SyntheticSequence(options).write(partial.string(), threads);
  fs::remove_all(target);
  fs::rename(partial, target);
}

SuiteRow run_suite_case(const std::string& name, const std::string& sequence_directory,
                        const ReplayOptions& options) {
  SuiteRow row;
  row.name = name;
  try {
    row.path_length = path_length(platform::SequenceReader(sequence_directory));
  } catch (const std::exception& e) {
    row.failure = e.what();
    return row;
  }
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

void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out) {
  char line[400];
  std::snprintf(line, sizeof line, "%-15s %6s %7s %7s %8s %7s %6s %8s %17s %17s %4s %6s %7s\n",
                "sequence", "frames", "first4", "in 4", "RMS mm", "RMS %", "losses", "recover",
                "ms med/p95/max", "tracked ms", "KFs", "points", "peak MB");
  out << line;
  for (const SuiteRow& row : rows) {
    if (!row.summary) {
      out << row.name << ": " << row.failure << '\n';
      continue;
    }
    const ReplaySummary& s = *row.summary;
    std::string first = "no map", share = "-", rms = "-", share_of_path = "-";
    if (s.seconds_to_first_tracked_map) {
      std::snprintf(line, sizeof line, "%.2f s", *s.seconds_to_first_tracked_map);
      first = line;
      std::snprintf(line, sizeof line, "%.1f%%",
                    100.0 * s.tracked_map_frames_from_first /
                        std::max<std::size_t>(1, s.frames_from_first_tracked_map));
      share = line;
    }
    if (s.rms_position_error) {
      std::snprintf(line, sizeof line, "%.2f", *s.rms_position_error * 1000);
      rms = line;
      if (row.path_length > 0) {
        std::snprintf(line, sizeof line, "%.2f%%", 100 * *s.rms_position_error / row.path_length);
        share_of_path = line;
      }
    }
    // The slowest recovery; "never" when a loss was not regained.
    std::string recover = "-";
    double worst = 0;
    for (const TrackingGap& gap : s.tracking_gaps) {
      if (!gap.regained_at) {
        recover = "never";
        break;
      }
      worst = std::max(worst, *gap.regained_at - gap.lost_at);
      std::snprintf(line, sizeof line, "%.2f s", worst);
      recover = line;
    }
    char all_ms[40], tracked_ms[40];
    std::snprintf(all_ms, sizeof all_ms, "%.1f/%.1f/%.1f", s.median_ms, s.p95_ms, s.max_ms);
    std::snprintf(tracked_ms, sizeof tracked_ms, "%.1f/%.1f/%.1f", s.tracked_median_ms,
                  s.tracked_p95_ms, s.tracked_max_ms);
    std::snprintf(line, sizeof line,
                  "%-15s %6zu %7s %7s %8s %7s %6zu %8s %17s %17s %4d %6u %7.0f\n", row.name.c_str(),
                  s.frames, first.c_str(), share.c_str(), rms.c_str(), share_of_path.c_str(),
                  s.tracking_gaps.size(), recover.c_str(), all_ms, tracked_ms, s.final_keyframes,
                  s.final_points, row.peak_memory_mb);
    out << line;
  }
  out << "first4: sequence time to the first frame in state 4 (\"no map\": never reached, as a\n"
         "rotation without parallax must); in 4: share of frames in state 4 from then on; RMS:\n"
         "position error after a similarity alignment, in mm and as a share of the path length;\n"
         "recover: the slowest return to state 4 after a loss; ms: SDK time per frame over all\n"
         "frames and over the frames in state 4; KFs, points: the final map; peak MB: the\n"
         "replay process's peak resident memory.\n";
}

}  // namespace replay
