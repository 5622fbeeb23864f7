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
  std::string name;  // also the sequence folder's name
  platform::SyntheticSequenceOptions sequence;
};

// The paths at 640x480 with the demo's noise, and the variants on the sideways path.
std::vector<SuiteCase> default_suite_cases(int frames);

struct SuiteRow {
  std::string name;
  std::optional<ReplaySummary> summary;  // empty when the replay failed
  std::string failure;
  double path_length = 0;  // of the ground truth over the replayed frames
  double peak_memory_mb = 0;
};

// Renders a case's sequence into directory/name unless it is already complete there.
void render_suite_sequence(const SuiteCase& suite_case, int frames, const std::string& directory);

// Replays one sequence folder in a child process; the row carries its summary or failure.
SuiteRow run_suite_case(const std::string& name, const std::string& sequence_directory,
                        const ReplayOptions& options);

void print_suite_table(const std::vector<SuiteRow>& rows, std::ostream& out);

}  // namespace replay
