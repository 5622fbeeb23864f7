// Zip archives made in code for the tests of the configuration bundle: entries in the given
// order, deflated, with their names as given (hostile names included).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace shell_testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name, contents

// The archive's bytes. Throws std::runtime_error when minizip fails.
std::string make_zip(const ZipEntries& entries);

}  // namespace shell_testing
