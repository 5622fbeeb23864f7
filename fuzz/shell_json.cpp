// Feeds arbitrary bytes to the service-reply object parser, with and without a key. Bad input
// must end in its two documented exceptions, never in a crash, a hang or a deep recursion.
#include "platform/shell_json.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string replies[] = {
      R"({"result": [{"ymin": 0, "world_id": "12", "title": "Castle \u00e9"}]})",
      R"({"result": [], "status": true, "score": 0.04, "n": null})",
      R"({"result": [{"nested": {"a": [1, 2, {"b": false}]}, "big": 1e300}]})",
  };
  int i = 0;
  for (const std::string& text : replies)
    fuzz::write_seed(dir, "reply" + std::to_string(i++), {text.begin(), text.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"", "result"}) {
    try {
      platform::shell_parse_json_object(text, key);
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
