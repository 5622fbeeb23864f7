// Feeds arbitrary text to the placement-text parser (a placed world's "transform" from the web
// service). Bad text must end in an exception that leaves the transform as it was; good text
// must never leave a NaN or infinity in the position, scale or angle.
#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/render/world_transform.h"
#include "fuzz/fuzz_support.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string texts[] = {
      "0.000000,0.000000,0.000000,-5120.000000,0.000000,-5120.000000,1.000000,0.000000,1",
      "1,2,3,4,5,6,0.5,90,4",
      "nan,0,0,0,0,0,1,0,nan",
      "1,,2,3,4,5,6,7,8,9",
  };
  int i = 0;
  for (const std::string& text : texts)
    fuzz::write_seed(dir, "text" + std::to_string(i++), {text.begin(), text.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WorldTransform t;
  const std::string before = t.to_string();
  try {
    t.parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    if (t.to_string() != before) std::abort();
    return 0;
  } catch (const boost::bad_lexical_cast&) {
    if (t.to_string() != before) std::abort();
    return 0;
  }
  for (float v : t.position())
    if (!std::isfinite(v)) std::abort();
  if (!std::isfinite(t.scale()) || !std::isfinite(t.angle())) std::abort();
  t.to_string();
  return 0;
}
