/*
 * Checks host extraction on plain, user-info, bracketed, query-only, scheme-less and
 * unclosed-bracket addresses, and that loopback addresses are reachable whatever the interfaces.
 */
#include "platform/reachability.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Reachability, FindsTheHostOfAnAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8090/configs", "127.0.0.1"},
      {"https://user:pw@example.test/v1.0/configs.zip", "example.test"},
      {"http://[::1]:80/x", "::1"},
      {"https://example.test?x=1", "example.test"},
      {"example.test/no-scheme", ""},
      {"http://[::1", ""},
  };
  for (const auto& [url, host] : cases) {
    EXPECT_EQ(url_host(url), host) << url;
  }
}

TEST(Reachability, LoopbackAddressesAreAlwaysReachable) {
  // Nothing is contacted on port 9: the loopback host alone decides.
  EXPECT_TRUE(network_reachable("http://127.0.0.1:9/configs.zip"));
  EXPECT_TRUE(network_reachable("http://localhost/"));
}

}  // namespace
}  // namespace platform
