// The address a local vexel-service started as a subprocess serves at, read from the first line
// it prints ("vexel-service: serving FOLDER at URL"), for window tests that run it.
#pragma once

#include <gio/gio.h>

#include <string>

namespace platform::testing {

// Reads the service's first line from its standard output pipe; "" when the line names no
// address (the banner itself is then in *banner_out when given).
inline std::string read_service_url(GSubprocess* service, std::string* banner_out = nullptr) {
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(service));
  gchar* first = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  const std::string banner = first ? first : "";
  g_free(first);
  g_object_unref(lines);
  if (banner_out) *banner_out = banner;
  const std::size_t at = banner.find("http://");
  return at == std::string::npos ? "" : banner.substr(at);
}

}  // namespace platform::testing
