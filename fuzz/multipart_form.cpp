// Feeds arbitrary bytes to the local service's form reader, in pieces whose size the input's
// first byte picks, as a client's upload body arrives. Every body must end complete or
// refused, within its caps, never in a crash or a hang; and no staged file may outlive the
// reader that refused it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sdk/core/file_util.h"
#include "tools/vexel-service/multipart_reader.h"

namespace {

std::string part(const std::string& disposition, const std::string& content) {
  return "--b\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
}

const std::string& staging_dir() {
  static const std::string dir = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("fuzz_multipart_form_" + std::to_string(std::rand()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

}  // namespace

VEXEL_FUZZ_SEEDS(dir) {
  const std::string bodies[] = {
      "\x07" + part(R"(name="title")", "Tower") + part(R"(name="map"; filename="m")", "MAP\r\n-") +
          "--b--\r\n",
      "\x01" + part(R"(name="a")", "") + part(R"(name="data0"; filename="x.jpg")", "JPEG") +
          "--b--\r\nepilogue",
      "\x20" + part(R"(filename="nameless")", "x") + "--b--\r\n",
  };
  int i = 0;
  for (const std::string& body : bodies)
    fuzz::write_seed(dir, "form" + std::to_string(i++), {body.begin(), body.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  vexel_service::FormLimits limits;
  limits.max_parts = 8;
  limits.max_text_bytes = 256;
  limits.max_text_total_bytes = 1024;
  limits.max_body_bytes = 16 * 1024;
  limits.max_part_head_bytes = 512;
  {
    vexel_service::MultipartReader reader("b", limits, staging_dir());
    const char* body = reinterpret_cast<const char*>(data) + 1;
    for (std::size_t at = 0; at + 1 < size; at += piece) {
      if (!reader.feed(body + at, std::min(piece, size - 1 - at))) break;
    }
    if (reader.finish() == vexel_service::MultipartReader::Outcome::complete) {
      for (const vexel_service::FormPart& p : reader.take_parts()) {
        if (p.content.size() > limits.max_text_bytes) std::abort();
        if (!p.path.empty()) util::remove_file(p.path);
      }
    }
  }
  if (!std::filesystem::is_empty(staging_dir())) std::abort();
  return 0;
}
