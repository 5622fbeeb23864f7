/*
 * Checks the URL builders against exact strings, with every base URL pointed at a test host and
 * the credentials holding characters that need encoding. Checks the signature against a
 * precomputed MD5 hex digest. Checks the https defaults with an empty store, and checks
 * is_fetchable_url on web and non-web addresses.
 */
#include "app/core/service_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/config_store.h"

namespace {

class ServiceProtocolTest : public ::testing::Test {
 protected:
  // These writes go into the global store and stay there after each test.
  void SetUp() override {
    vision::global_config.set_string(kApiBaseUrlKey, "http://api.test");
    vision::global_config.set_string(kMapBaseUrlKey, "http://maps.test");
    vision::global_config.set_string(kModelBaseUrlKey, "http://models.test/m");
    vision::global_config.set_string(kImageTrainerBaseUrlKey, "http://trainer.test");
    vision::global_config.set_string(kImageTrainerSignatureKey, "0a1b2c3d");
  }
  // The space, '&' and ',' make each encoded form show in the expected query.
  ServiceCredentials credentials{"device 1&2", "phone7,1", "k3y"};
};

TEST_F(ServiceProtocolTest, BuildsEveryEndpointWithEncodedValues) {
  const std::string dev = "device_id=device%201%262&device_type=phone7%2C1";
  struct Case {
    std::string url;
    std::string expected;
  };
  // The upload case signs its title as payload, so its sig equals the digest checked in
  // SignsPayloadDeviceIdAndKey.
  const Case cases[] = {
      {world_metadata_url(credentials, "w1"), "http://api.test/worlds/w1/?" + dev},
      {world_metadata_url(credentials, "a b&c/../d"),
       "http://api.test/worlds/a%20b%26c%2F..%2Fd/?" + dev},
      {placed_world_url(credentials, "p42"), "http://api.test/placedworlds/p42/?" + dev},
      {upload_placed_world_url(credentials, "My placement"),
       "http://api.test/placedworlds/?sig=157c8e82d5935e035b79d8a640a2a9f1"},
      {log_placed_world_url(credentials, "p42"),
       "http://api.test/placedworlds/p42/log/?sig=a1a5557aacc9843b251314fd2467bd2f"},
      {map_file_url("map 7"), "http://maps.test/map%207"},
      {model_file_url("w1"), "http://models.test/m/w1"},
      {image_trainer_url("http://img.test/a.jpg?x=1&s=2"),
       "http://trainer.test/imagetrainer/?imageurl=http%3A%2F%2Fimg.test%2Fa.jpg%3Fx%3D1%26s%3D2"
       "&s=0a1b2c3d"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST_F(ServiceProtocolTest, SignsPayloadDeviceIdAndKey) {
  // Worked out with another MD5 implementation.
  EXPECT_EQ(sign_request(credentials, "My placement"), "157c8e82d5935e035b79d8a640a2a9f1");
  // One added character changes the digest, and the same input twice gives the same digest.
  EXPECT_NE(sign_request(credentials, "My placement!"), sign_request(credentials, "My placement"));
  EXPECT_EQ(sign_request(credentials, "t"), sign_request(credentials, "t"));
}

TEST(ServiceSettingsTest, DefaultsAreHttpsAndTheKeyIsASetting) {
  // Swaps in an empty store so every getter falls back to its default. Only EXPECTs follow, so the
  // restore at the end always runs.
  vision::ConfigStore saved = vision::global_config;
  vision::global_config = vision::ConfigStore();
  EXPECT_EQ(map_file_url("m"), "https://maps.realmscope.com/m");
  // rfind(prefix, 0) == 0 tests whether the string starts with the prefix.
  EXPECT_EQ(model_file_url("w").rfind("https://", 0), 0u);
  EXPECT_EQ(image_trainer_url("u").rfind("https://", 0), 0u);
  ServiceCredentials credentials{"d", "t", "k"};
  EXPECT_EQ(placed_world_url(credentials, "p").rfind("https://", 0), 0u);
  ServiceCredentials with_default_key{"dev", "t", api_signing_key()};
  EXPECT_EQ(sign_request(with_default_key, ""), "68397f3e757c728acf039194e42ac80f");
  // A set value replaces the default at the next call, because the key is read afresh each time.
  vision::global_config.set_string(kApiSigningKeyKey, "another");
  EXPECT_EQ(api_signing_key(), "another");
  vision::global_config = saved;
}

TEST(ServiceUrlCheckTest, FetchesOnlyWebAddresses) {
  struct Case {
    const char* url;
    bool fetchable;
  };
  // Upper-case schemes and ports pass. Missing hosts, other schemes, addresses without "://", a
  // space and the empty string fail.
  const Case cases[] = {
      {"http://host/t.png", true},   {"HTTPS://host:8080/t.png?x=1", true},
      {"file:///etc/passwd", false}, {"ftp://host/t.png", false},
      {"http:///t.png", false},      {"http://", false},
      {"//host/t.png", false},       {"javascript:alert(1)", false},
      {"http://host/a b", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_fetchable_url(c.url), c.fetchable) << c.url;
}

}  // namespace
