// Feeds arbitrary bytes to the service-record reader and its typed getters, as the download
// tasks read world and placed-world records and inset modes. Bad input must end in
// CorruptReplyError, never in another exception, a crash or a hang.
#include "app/core/service_record.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string replies[] = {
      R"({"result":[{"world_id":"w1","map_id":"m1","transform":"1,0,0,0,0,0,0,1,64",)"
      R"("world_ymin":4,"world_ymax":80,"map_type":true,"inset_mode":"{\"type\":\"sky\"}"}]})",
      R"({"result":[{"ymin":-3,"ymax":"90"}]})",
      R"({"type":"box","box_scale_x":2.5,"sky_scale":0.5,"render_frame":0,"frame_depth":0.1})",
      R"({"result":[{"ymin":null,"ymax":1.5,"map_type":"abc"}]})",
  };
  int i = 0;
  for (const std::string& text : replies)
    fuzz::write_seed(dir, "record" + std::to_string(i++), {text.begin(), text.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"", "result"}) {
    try {
      const ServiceRecord record = read_service_record(text, key);
      for (const auto& field : record) {
        try {
          map_get_int(record, field.first, 0);
        } catch (const CorruptReplyError&) {
        }
        try {
          map_get_bool(record, field.first, false);
        } catch (const CorruptReplyError&) {
        }
        try {
          map_get_double(record, field.first, 0.0);
        } catch (const CorruptReplyError&) {
        }
        map_get_string(record, field.first, "");
      }
      const std::string inset = map_get_string(record, "inset_mode", "");
      if (!inset.empty()) read_service_record(inset, "");
    } catch (const CorruptReplyError&) {
    }
  }
  return 0;
}
