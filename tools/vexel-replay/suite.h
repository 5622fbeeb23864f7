// The tracking-quality suite: renders the synthetic paths and their variants on several seeds
// (once, into a folder of sequence folders), replays each through the SDK's public functions
// in a child process of its own (so each starts from a fresh SDK and its peak memory is its
// own) and prints one table with each case's median and its worst seed. Runs on the caller's
// thread; the caller must not have started threads.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "tools/vexel-replay/replay.h"

namespace replay {

struct SuiteCase {
  std::string name;
  // The sequence folder's name; cases that replay the same sequence differently share one.
  std::string sequence_name;
  // frame_count: FRAMES at 30 Hz, scaled; the scene and path seeds are the run's seed.
  platform::SyntheticSequenceOptions sequence;
  bool save_map = false;    // each run saves its map for the cases that load it
  std::string load_map_of;  // each run loads the map the same run (and seed) of that case saved
};

// The paths at 640x480 with the demo's noise, a camera held still, the variants on the
// sideways path, the pan, the orbit at 15 Hz (with and without noise, held sideways and
// upright), the small slider and the sideways path in the orbit's saved map.
std::vector<SuiteCase> default_suite_cases(int frames);

// The seeds of "--seeds": "N" for 1 to N, "A-B" for A to B; at most kMaxSuiteSeeds of them.
// std::invalid_argument for anything else.
constexpr int kMaxSuiteSeeds = 100;
std::vector<std::uint32_t> parse_suite_seeds(const std::string& text);

// The start goal: state 4 within this many seconds of the call that starts mapping.
constexpr double kStartGoalSeconds = 4;

// One replay of a case.
struct SuiteRun {
  std::uint32_t seed = 1;                // of the sequence it replayed
  double path_length = 0;                // of that sequence's ground truth over its frames
  std::optional<ReplaySummary> summary;  // empty when the replay failed
  std::string failure;
  double peak_memory_mb = 0;
  // A run in a loaded map: the largest distance, in the ground truth's units, of its world
  // anchor (first and last second) from where the saving run left it.
  std::optional<double> anchor_offset;
};

struct SuiteRow {
  std::string name;
  // Sequence time of the call that starts mapping, from the first frame; empty when the
  // replays never make it (they track in a loaded map).
  std::optional<double> start_call_s;
  std::vector<SuiteRun> runs;  // seed by seed, the runs of each seed together
};

// The folder of a case's sequence on a seed, inside the suite's folder.
std::string suite_sequence_folder(const SuiteCase& suite_case, std::uint32_t seed);

// Renders a case's sequence on a seed into directory/suite_sequence_folder unless the same
// options already made what is there.
void render_suite_sequence(const SuiteCase& suite_case, int frames, std::uint32_t seed,
                           const std::string& directory);

// Replays one sequence folder in a child process.
SuiteRun run_suite_case(const std::string& sequence_directory, const ReplayOptions& options);

// Runs every case `runs` times on each seed (a case that loads a map after the case that saves
// it), each replay in a process of its own; sequences are rendered into directory first, maps
// kept there. only: case names to run (empty: all; a loading case brings its saver).
std::vector<SuiteRow> run_suite(const std::vector<SuiteCase>& cases, int frames,
                                const std::vector<std::uint32_t>& seeds, int runs,
                                const std::vector<std::string>& only, const std::string& directory,
                                const ReplayOptions& options, std::ostream& progress);

// Two lines per case: the median of each figure over all its runs, then the worst run's
// figure with its seed; and how many seeds reached state 4 within kStartGoalSeconds of the
// start call in every run.
void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out);

}  // namespace replay
