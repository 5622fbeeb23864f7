// The web service's addresses and request signatures: the URL of every endpoint, built from the
// base-URL settings read afresh each time, and the MD5 signature of the two POST requests.
// Every value inserted into a URL is percent-encoded, so an id or an image URL can neither
// leave its path segment nor add query fields. Pure functions over the configuration store.
#pragma once

#include <string>

// Settings (configuration keys) and their defaults.
constexpr const char* kApiBaseUrlKey = "blockterra.api_base_url";
constexpr const char* kMapBaseUrlKey = "blockterra.map_base_url";
constexpr const char* kModelBaseUrlKey = "blockterra.model_base_url";
constexpr const char* kImageTrainerBaseUrlKey = "blockterra.image_trainer_base_url";
// The value the image trainer expects in "s"; the same for every request.
constexpr const char* kImageTrainerSignatureKey = "blockterra.image_trainer_signature";
// The secret mixed into request signatures; never sent, logged or shown.
constexpr const char* kApiSigningKeyKey = "blockterra.api_signing_key";

constexpr const char* kDefaultApiBaseUrl = "https://api.realmscope.com";
constexpr const char* kDefaultMapBaseUrl = "https://maps.realmscope.com";
constexpr const char* kDefaultModelBaseUrl = "https://models.realmscope.com";
constexpr const char* kDefaultImageTrainerBaseUrl = "https://imagetrainer.realmscope.com";
constexpr const char* kDefaultImageTrainerSignature = "5e0a9c3f";

// Who is asking: sent in the GET queries and the forms, and (the key only) mixed into the
// signatures. The service client owns the one instance; tasks point at it.
struct ServiceCredentials {
  std::string device_id;
  std::string device_type;
  std::string signing_key;
};

// The signing key from its setting (the service's key by default).
std::string api_signing_key();
// The image trainer's "s" value from its setting.
std::string image_trainer_signature();

// MD5 hex of payload + device id + signing key.
std::string sign_request(const ServiceCredentials& credentials, const std::string& payload);

std::string world_metadata_url(const ServiceCredentials& credentials, const std::string& world_id);
std::string placed_world_url(const ServiceCredentials& credentials, const std::string& placed_id);
std::string upload_placed_world_url(const ServiceCredentials& credentials,
                                    const std::string& title);
std::string log_placed_world_url(const ServiceCredentials& credentials,
                                 const std::string& placed_id);
std::string map_file_url(const std::string& map_id);
std::string model_file_url(const std::string& world_id);
std::string image_trainer_url(const std::string& image_url);

// A new key for the uploads of one placement: 32 hex digits from the system's random source,
// so that no two placements share one.
std::string new_upload_key();

// Whether a URL from a reply may be fetched: http or https (any letter case) and a host.
bool is_fetchable_url(const std::string& url);
