// The configuration profiles built into the SDK: INI texts under the names "Vexel" (the base)
// and "Vexel_" + device suffix, and the suffixes a device model string selects, general to
// specific. The table is constant from static initialisation on.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vision {

// Profile name to INI text; 21 names sharing 16 texts.
extern const std::map<std::string, std::string> builtin_profiles;

class ConfigStore;

// The built-in layers of a device into the store: the base profile, then the profile of
// every candidate of the model that the table holds, general to specific.
void load_builtin_profiles(ConfigStore& store, const char* device_model);

}  // namespace vision

// Profile suffixes for a device model ("iPad2,1" gives iOS, iPad, iPad2, iPad2,1, then the
// same four with "SDK_" in front). A null model counts as an empty one.
std::vector<std::string> vexel_device_profile_candidates(const char* device_model);
