/*
 * Builds the web service's endpoint URLs and request signatures from settings in the global
 * configuration store, read on every call, so a changed setting applies to the next URL built. The
 * GET endpoints end in a device query naming the caller. The two signed endpoints instead carry a
 * sig parameter from sign_request. is_fetchable_url screens URLs taken from replies before they
 * are fetched.
 */
#include "app/core/service_protocol.h"

#include <cctype>
#include <random>

#include "app/core/md5_digest.h"
#include "sdk/core/config_store.h"
#include "sdk/core/string_util.h"

namespace {

// The service's own key; a build for another service sets the setting instead.
constexpr const char* kDefaultSigningKey = "q7m2x9k4v1c8t5w3n6p0r2za";

// Falls back to the compiled default only when the store has no value for the key.
std::string setting(const char* key, const char* default_value) {
  return vision::global_config.get_string(key, default_value);
}

// The leading "/?" closes the path segment, so "/worlds/" + "w1" becomes
// "/worlds/w1/?device_id=…". Both values are percent-encoded, so "device 1&2" is sent as
// "device%201%262" and cannot add a query field.
std::string device_query(const ServiceCredentials& credentials) {
  return "/?device_id=" + util::percent_encode(credentials.device_id) +
         "&device_type=" + util::percent_encode(credentials.device_type);
}

}  // namespace

std::string api_signing_key() {
  return setting(kApiSigningKeyKey, kDefaultSigningKey);
}

std::string image_trainer_signature() {
  return setting(kImageTrainerSignatureKey, kDefaultImageTrainerSignature);
}

// The three parts are joined with no separator before hashing. The signing key goes into the
// digest, but only the hex digest is returned.
std::string sign_request(const ServiceCredentials& credentials, const std::string& payload) {
  return Md5Digest(payload + credentials.device_id + credentials.signing_key).hex();
}

std::string world_metadata_url(const ServiceCredentials& credentials, const std::string& world_id) {
  return setting(kApiBaseUrlKey, kDefaultApiBaseUrl) + "/worlds/" + util::percent_encode(world_id) +
         device_query(credentials);
}

std::string placed_world_url(const ServiceCredentials& credentials, const std::string& placed_id) {
  return setting(kApiBaseUrlKey, kDefaultApiBaseUrl) + "/placedworlds/" +
         util::percent_encode(placed_id) + device_query(credentials);
}

std::string upload_placed_world_url(const ServiceCredentials& credentials,
                                    const std::string& title) {
  // Only the title's signature is in the URL; the title itself is not.
  return setting(kApiBaseUrlKey, kDefaultApiBaseUrl) +
         "/placedworlds/?sig=" + sign_request(credentials, title);
}

std::string log_placed_world_url(const ServiceCredentials& credentials,
                                 const std::string& placed_id) {
  // The signature covers the raw placed_id, while the path carries its percent-encoded form.
  return setting(kApiBaseUrlKey, kDefaultApiBaseUrl) + "/placedworlds/" +
         util::percent_encode(placed_id) + "/log/?sig=" + sign_request(credentials, placed_id);
}

std::string map_file_url(const std::string& map_id) {
  return setting(kMapBaseUrlKey, kDefaultMapBaseUrl) + "/" + util::percent_encode(map_id);
}

std::string model_file_url(const std::string& world_id) {
  return setting(kModelBaseUrlKey, kDefaultModelBaseUrl) + "/" + util::percent_encode(world_id);
}

std::string image_trainer_url(const std::string& image_url) {
  return setting(kImageTrainerBaseUrlKey, kDefaultImageTrainerBaseUrl) +
         "/imagetrainer/?imageurl=" + util::percent_encode(image_url) +
         "&s=" + util::percent_encode(image_trainer_signature());
}

bool is_fetchable_url(const std::string& url) {
  // The first "://" ends the scheme, so "javascript:alert(1)" and "//host/x" are refused here.
  std::string::size_type colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // Lower-cases only the copy used for the comparison, so "HTTPS" passes and the URL itself is
  // unchanged.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  const std::string rest = url.substr(colon + 3);
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
  // Control bytes and spaces would be sent as they are or refused by the transport.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string new_upload_key() {
  std::random_device source;
  std::string key;
  // Each 32-bit draw becomes 8 zero-padded hex digits, so the four draws give 32 characters.
  for (int i = 0; i < 4; ++i) key += util::format("%08x", static_cast<unsigned>(source()));
  return key;
}
