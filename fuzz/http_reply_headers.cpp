// Feeds arbitrary bytes, split at line breaks, to the reply header parser that sees every
// header line a server sends. It must stay within its caps and never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/net/reply_headers.h"
#include "fuzz/fuzz_support.h"

VEXEL_FUZZ_SEEDS(dir) {
  const std::string seeds[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX: y\r\n\r\n",
      "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/2 404\r\ncontent-length: 0\r\n\r\n",
  };
  int i = 0;
  for (const std::string& s : seeds) {
    fuzz::write_seed(dir, "reply" + std::to_string(i++), {s.begin(), s.end()});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  network::ReplyHeaders headers;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\n') {
      std::size_t end = i < size ? i + 1 : i;
      if (end > begin && !headers.add_line(text + begin, end - begin)) break;
      begin = end;
    }
  }
  if (headers.headers().size() > network::ReplyHeaders::kMaxCount) __builtin_trap();
  if (headers.content_length() < -1) __builtin_trap();
  if (headers.status_code() < 0 || headers.status_code() > 999) __builtin_trap();
  return 0;
}
