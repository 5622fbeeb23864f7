// The configuration reads of the robust estimators, kept in one place: each returns the
// value of a dotted key, or the given default when the key is missing. Safe from any thread.
#pragma once

namespace vision {

double estimator_config_double(const char* key, double default_value);
int estimator_config_int(const char* key, int default_value);
bool estimator_config_bool(const char* key, bool default_value);

}  // namespace vision
