// Sequence directories of arbitrary text: the input is cut at 0x01 bytes into sequence.conf,
// rgb.txt, motion.txt, accelerometer.txt and groundtruth.txt, written into one scratch
// directory beside three small frames, and read whole. Seeded with synthetic sequences.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/file_util.h"

namespace {

const char* const kFiles[] = {"sequence.conf", "rgb.txt", "motion.txt", "accelerometer.txt",
                              "groundtruth.txt"};

platform::SyntheticSequenceOptions small_sequence(platform::PathKind kind) {
  platform::SyntheticSequenceOptions options;
  options.width = 4;
  options.height = 3;
  options.frame_count = 3;
  options.motion_rate_hz = 60;
  options.path.kind = kind;
  return options;
}

// A new empty folder holding a small synthetic sequence of the given path.
std::string sequence_directory(platform::PathKind kind) {
  char pattern[] = "/tmp/fuzz_sequence_read_XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  platform::SyntheticSequence(small_sequence(kind)).write(pattern);
  return pattern;
}

// The frames that rgb.txt lines of the seeds name.
std::string scratch_directory() { return sequence_directory(platform::PathKind::sideways); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

VEXEL_FUZZ_SEEDS(dir) {
  for (platform::PathKind kind : {platform::PathKind::sideways, platform::PathKind::shake}) {
    const std::string scratch = sequence_directory(kind);
    std::string joined;
    for (const char* name : kFiles) {
      if (!joined.empty()) joined += '\x01';
      joined += read_all(scratch + "/" + name);
    }
    fuzz::write_seed(dir, platform::path_kind_name(kind),
                     std::vector<unsigned char>(joined.begin(), joined.end()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scratch = scratch_directory();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (const char* name : kFiles) {
    std::size_t end = input.find('\x01', start);
    if (end == std::string::npos) end = input.size();
    const std::string part = start <= input.size() ? input.substr(start, end - start) : "";
    util::write_file(scratch + "/" + name, part.data(), static_cast<int>(part.size()));
    start = end + 1;
  }
  try {
    const platform::SequenceReader reader(scratch);
    for (std::size_t i = 0; i < reader.frame_count() && i < 4; ++i) {
      for (int format = 0; format < 4; ++format) reader.read_frame(i, format);
    }
    reader.ground_truth_near(1.0, 0.5);
  } catch (const platform::SequenceError&) {
  }
  return 0;
}
