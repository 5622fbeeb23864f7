// Reading the service's JSON replies: a record is one JSON object as a flat map from member
// name to text (a JSON null is "<null>"), read with typed getters that take a default for an
// absent member. Text that is no JSON, no UTF-8, or a value that does not convert, raises
// CorruptReplyError, which the reply handlers report as a corrupt reply. No shared state.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "app/net/http_request.h"

using ServiceRecord = std::map<std::string, std::string>;

class CorruptReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// With an empty key the root object is the record; otherwise the first element of the array
// under key ("result"). A missing key, or one that holds no array of an object, gives an empty
// record. Throws CorruptReplyError when the text is no UTF-8 or no JSON.
ServiceRecord read_service_record(const std::string& text, const std::string& key);

// Each gives the default when the name is absent and otherwise converts the whole text,
// throwing CorruptReplyError when it does not: an int is a decimal integer with an optional
// sign in the int range, a flag "0" or "1", a real a finite decimal number.
std::string map_get_string(const ServiceRecord& record, const std::string& name,
                           const std::string& default_value);
int map_get_int(const ServiceRecord& record, const std::string& name, int default_value);
bool map_get_bool(const ServiceRecord& record, const std::string& name, bool default_value);
double map_get_double(const ServiceRecord& record, const std::string& name, double default_value);

// The text of the invalid-reply report for a request whose reply could not be read.
std::string invalid_response_text(const network::HTTPRequest& request);
