/*
 * Turns a service reply into a ServiceRecord and reads typed values from it. Parser exceptions and
 * failed conversions both surface as CorruptReplyError carrying the field name and its text, while
 * an absent name gives the caller's default. Ints and doubles share one boost::lexical_cast
 * helper; flags take only the exact texts "1" and "0".
 */
#include "app/core/service_record.h"

#include <boost/lexical_cast.hpp>
#include <cmath>

#include "platform/shell_json.h"

namespace {

template <typename T>
T convert(const ServiceRecord& record, const std::string& name, T default_value) {
  auto found = record.find(name);
  if (found == record.end()) return default_value;
  try {
    // The whole text must convert: "90" gives 90, while " 7", "1.5" or "abc" for an int, or a
    // value beyond its range, throw.
    return boost::lexical_cast<T>(found->second);
  } catch (const boost::bad_lexical_cast&) {
    throw CorruptReplyError("field \"" + name + "\" does not convert: \"" + found->second + "\"");
  }
}

}  // namespace

ServiceRecord read_service_record(const std::string& text, const std::string& key) {
  try {
    return platform::shell_parse_json_object(text, key);
  } catch (const std::exception& e) {
    // Any std::exception from the parser is reported as a corrupt reply with the parser's own
    // message.
    throw CorruptReplyError(e.what());
  }
}

std::string map_get_string(const ServiceRecord& record, const std::string& name,
                           const std::string& default_value) {
  auto found = record.find(name);
  return found == record.end() ? default_value : found->second;
}

int map_get_int(const ServiceRecord& record, const std::string& name, int default_value) {
  return convert<int>(record, name, default_value);
}

bool map_get_bool(const ServiceRecord& record, const std::string& name, bool default_value) {
  auto found = record.find(name);
  if (found == record.end()) return default_value;
  if (found->second == "1") return true;
  if (found->second == "0") return false;
  throw CorruptReplyError("field \"" + name + "\" is no flag: \"" + found->second + "\"");
}

double map_get_double(const ServiceRecord& record, const std::string& name, double default_value) {
  double value = convert<double>(record, name, default_value);
  // A text that converts to infinity or NaN, such as "inf", is refused here; a default passes the
  // same check too.
  if (!std::isfinite(value)) throw CorruptReplyError("field \"" + name + "\" is not finite");
  return value;
}

std::string invalid_response_text(const network::HTTPRequest& request) {
  return "Invalid JSON response in WorldFilesDownloader::on_world_metadata.\n"
         "Original URL: " +
         request.original_url() + "\nURL: " + request.url() +
         "\nHTTP Status: " + std::to_string(request.response_status_code()) +
         "\nStatus message: " + request.response_status_message() +
         "\nHas Error: " + (request.has_error() ? "1" : "0") +
         "\nError: " + request.error_description() + "\nResponse:\n" + request.response_string();
}
