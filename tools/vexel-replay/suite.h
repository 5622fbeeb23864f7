// The tracking-quality suite: renders the synthetic paths and their variants (once, into a
// folder of sequence folders), replays each through the SDK's public functions in a child
// process of its own (so each starts from a fresh SDK and its peak memory is its own) and
// prints one table. Runs on the caller's thread; the caller must not have started threads.
#pragma once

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
  platform::SyntheticSequenceOptions sequence;  // frame_count: FRAMES at 30 Hz, scaled
  bool save_map = false;                        // each run saves its map for the cases that load it
  std::string load_map_of;  // each run loads the map the same run of that case saved
};

// The paths at 640x480 with the demo's noise, the variants on the sideways path, the pan, the
// orbit at 15 Hz, the small slider and the sideways path in the orbit's saved map.
std::vector<SuiteCase> default_suite_cases(int frames);

// One replay of a case.
struct SuiteRun {
  std::optional<ReplaySummary> summary;  // empty when the replay failed
  std::string failure;
  double peak_memory_mb = 0;
  // A run in a loaded map: the largest distance, in the ground truth's units, of its world
  // anchor (first and last second) from where the saving run left it.
  std::optional<double> anchor_offset;
};

struct SuiteRow {
  std::string name;
  double path_length = 0;  // of the ground truth over the replayed frames
  std::vector<SuiteRun> runs;
};

// Renders a case's sequence into directory/sequence_name unless it is already complete there.
void render_suite_sequence(const SuiteCase& suite_case, int frames, const std::string& directory);

// Replays one sequence folder in a child process.
SuiteRun run_suite_case(const std::string& sequence_directory, const ReplayOptions& options);

// Runs every case `runs` times (a case that loads a map after the case that saves it), each
// replay in a process of its own; sequences are rendered into directory first, maps and
// anchors kept there. only: case names to run (empty: all; a loading case brings its saver).
std::vector<SuiteRow> run_suite(const std::vector<SuiteCase>& cases, int frames, int runs,
                                const std::vector<std::string>& only, const std::string& directory,
                                const ReplayOptions& options, std::ostream& progress);

// One line per case: the median of each figure over the runs and its range.
void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out);

}  // namespace replay
