#include "sdk/vision/estimator_config.h"

namespace vision {

// The process-wide configuration store is not in this tree yet; until it is, every key
// reads as its default.

double estimator_config_double(const char* key, double default_value) { return default_value; }

int estimator_config_int(const char* key, int default_value) { return default_value; }

bool estimator_config_bool(const char* key, bool default_value) { return default_value; }

}  // namespace vision
