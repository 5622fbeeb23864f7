// The configuration bundle downloaded at start-up: a zip archive of profile files, unpacked
// into a folder of the Documents folder. The archive is outside data: entry names that would
// leave the folder, too many entries and oversized contents are refused before anything is
// written, and a folder unpacked earlier is replaced only by a complete new one.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace shell {

class ConfigBundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Far above what a bundle of profile texts holds.
constexpr std::size_t kMaxBundleEntries = 1024;
constexpr std::size_t kMaxBundleEntryBytes = 16u << 20;
constexpr std::size_t kMaxBundleTotalBytes = 64u << 20;

// Unpacks the archive at zip_path into folder (created; an existing folder is replaced only
// when the whole archive unpacked). Throws ConfigBundleError naming the problem.
void unpack_config_bundle(const std::string& zip_path, const std::string& folder);

}  // namespace shell
