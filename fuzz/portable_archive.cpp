// Feeds arbitrary bytes to the portable archive reader through a record that uses every
// framing feature; anything but a clean read or the archive exception is a fault.
#include <boost/archive/archive_exception.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/core/portable_binary_archive.h"
#include "sdk/core/testing/sample_archive.h"

VEXEL_FUZZ_SEEDS(dir) {
  archive_samples::Contents empty;
  fuzz::write_seed(dir, "empty", archive_samples::write_sample(empty));

  archive_samples::Contents full;
  full.id = -70000;
  full.flag = 1;
  full.name = "target-1";
  full.values = {0, 1, -1, 300, -300, 32767};
  full.points = {{1.5f, 2.5}, {-1, 1e10}};
  full.tree = {5, 3, 1, -1, -1, -1, 8, -1, 9, -1, -1};
  full.descriptors.resize(2);
  for (int i = 0; i < archive_samples::Blob::kBytes; ++i)
    full.descriptors[1].bytes[i] = static_cast<unsigned char>(i);
  fuzz::write_seed(dir, "full", archive_samples::write_sample(full));
  fuzz::write_seed(dir, "full_big_endian",
                   archive_samples::write_sample(full, portable_binary::kBigEndianFlag));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    archive_samples::read_sample(bytes);
  } catch (const boost::archive::archive_exception&) {
  }
  return 0;
}
