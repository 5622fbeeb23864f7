// test-labels: threads
#include "app/shell/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "app/shell/testing/zip_writer.h"
#include "platform/shell_bridge.h"
#include "platform/testing/recording_analytics_sink.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/builtin_profiles.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using network::testing::LoopbackServer;
using network::testing::run_main_loop_until;
using shell_testing::make_zip;
using util::testing::write_text_file;

// Every hook is replaced by a recorder: started counts calls, exit records its code and reason
// without ending the process, and the reachable field answers the reachability check. A temporary
// folder serves as Documents.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    settings.documents_path = documents.path();
    settings.short_version = "1.0";
    // The SDK loads its profiles once per process; each test starts from a fresh store.
    config.load_profiles = [this](const char* model) {
      // The store is reset, then the built-in profiles load, then builtin_extra is added, so a
      // test can supply its own built-in values.
      vision::global_config = vision::ConfigStore();
      vision::load_builtin_profiles(vision::global_config, model);
      vision::global_config.load_text(builtin_extra, "");
    };
    hooks.reachable = [this](const std::string&) { return reachable; };
    hooks.started = [this] { ++started; };
    // Because the process keeps running after exit, these tests rely on Startup returning after
    // each call to exit.
    hooks.exit = [this](int code, const std::string& why) {
      exits.push_back(code);
      exit_reasons.push_back(why);
    };
  }
  // Clears the global store so no values leak into the next test.
  ~StartupTest() override { vision::global_config = vision::ConfigStore(); }

  std::unique_ptr<Startup> make(const std::string& model) {
    // Settings, hooks and calls are copied into the Startup, so later field changes do not reach
    // it. The reachable flag still does, because the hook reads it through this.
    return std::make_unique<Startup>(&shell, settings, model, hooks, config);
  }
  // A profile file of an earlier download.
  void earlier_bundle(const std::string& text) {
    // Writes the file finish_startup reads, Documents/downloaded_configs/configs/Vexel.conf,
    // replacing any earlier one.
    fs::create_directories(documents.file("downloaded_configs/configs"));
    write_text_file(documents.file("downloaded_configs/configs/Vexel.conf"), text);
  }
  // "-" marks a key that is absent.
  std::string value(const std::string& key) { return vision::global_config.get_string(key, "-"); }

  util::testing::TempDirectory documents;
  platform::RecordingShell shell;
  StartupSettings settings;
  ConfigCalls config;
  StartupHooks hooks;
  std::string builtin_extra;
  bool reachable = true;
  int started = 0;
  std::vector<int> exits;
  std::vector<std::string> exit_reasons;
};

TEST_F(StartupTest, SupportedDevicesStartAndOthersEndAtTheirAlert) {
  struct Case {
    const char* model;
    bool supported;
  };
  // "iPod4,1" matches none of the prefixes, so its expected support must come from the built-in
  // profiles; "iPhone6,1" matches none and is expected unsupported.
  const Case cases[] = {{"iPhone3,1", true}, {"iPhone4,1", true},  {"iPad2,5", true},
                        {"iPod4,1", true},   {"iPhone2,1", false}, {"iPhone6,1", false},
                        {"iPhone", false},   {"x86_64", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    shell.alerts.clear();
    started = 0;
    exits.clear();
    auto startup = make(c.model);
    // The fixture leaves config_base_url empty, so the whole chain runs synchronously inside this
    // call.
    startup->download_latest_configs();  // no address: straight on
    if (c.supported) {
      EXPECT_EQ(started, 1);
      EXPECT_TRUE(shell.alerts.empty());
      EXPECT_EQ(startup->stage(), Startup::Stage::started);
    } else {
      EXPECT_EQ(started, 0);
      ASSERT_EQ(shell.alerts.size(), 1u);
      EXPECT_EQ(shell.alerts[0].tag, kStartAlertTag);
      EXPECT_EQ(shell.alerts[0].title, "Unsupported device");
      EXPECT_EQ(shell.alerts[0].message,
                "Your device is currently not supported. Please try again later.");
      exit_reasons.clear();
      EXPECT_TRUE(startup->on_alert_button(kStartAlertTag, 0));
      EXPECT_EQ(exits, std::vector<int>{1});
      EXPECT_EQ(exit_reasons, std::vector<std::string>{"the device model '" + std::string(c.model) +
                                                       "' is not supported"});
      EXPECT_EQ(started, 0);
    }
  }
}

TEST_F(StartupTest, AStartMessageWaitsForOk) {
  // The start message comes from the downloaded-profile folder, which loads after the built-in
  // profiles.
  earlier_bundle("[blockterra]\nstart_message=Please update\n");
  auto startup = make("iPhone4,1");
  startup->download_latest_configs();
  EXPECT_EQ(started, 0);
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].title, "Update Required");
  EXPECT_EQ(shell.alerts[0].message, "Please update");
  EXPECT_EQ(shell.alerts[0].cancel_button, std::optional<std::string>("OK"));
  startup->on_alert_button(kStartAlertTag, 0);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(exits.empty());
}

TEST_F(StartupTest, MapperSizesAreClampedBeforeTheDownloadedProfilesLoad) {
  struct Case {
    const char* builtin;
    const char* downloaded;
    const char* max_size;
    const char* tracker_max_size;
  };
  // The first case sits exactly at the limits and is kept. The second is one over and is clamped.
  // In the third, the built-in 90000 is clamped and then overridden by the downloaded 60000 and
  // 70000.
  const Case cases[] = {
      {"[slam.mapper]\nmax_size=40000\n[slam.mapper.tracker_mode]\nmax_size=45000\n", "", "40000",
       "45000"},
      {"[slam.mapper]\nmax_size=40001\n[slam.mapper.tracker_mode]\nmax_size=45001\n", "", "40000",
       "45000"},
      {"[slam.mapper]\nmax_size=90000\n",
       "[slam.mapper]\nmax_size=60000\n[slam.mapper.tracker_mode]\nmax_size=70000\n", "60000",
       "70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    builtin_extra = c.builtin;
    // Called every case, so an empty text clears the previous case's downloaded values.
    earlier_bundle(c.downloaded);
    // Calls finish_startup directly, skipping the download; the temporary Startup is destroyed at
    // the end of the statement.
    make("iPhone4,1")->finish_startup();
    EXPECT_EQ(value("slam.mapper.max_size"), c.max_size);
    EXPECT_EQ(value("slam.mapper.tracker_mode.max_size"), c.tracker_max_size);
  }
}

TEST_F(StartupTest, AForcedUpdateOpensTheUpdatePageAndQuitsByDefault) {
  settings.site_url = "https://site.test";
  struct Case {
    const char* profile;
    const char* url;
    bool quits;
  };
  // The first case takes the default address and quits. The second gives its own address and turns
  // quitting off, so the started hook runs.
  const Case cases[] = {
      {"[blockterra]\nforce_update=1\n", "https://site.test/app_update", true},
      {"[blockterra]\nforce_update=1\nupdate_uri=https://other.test/u\nforce_quit_after_uri=0\n",
       "https://other.test/u", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    shell.calls.clear();
    exits.clear();
    exit_reasons.clear();
    started = 0;
    earlier_bundle(c.profile);
    make("iPhone4,1")->finish_startup();
    ASSERT_EQ(shell.calls.size(), 1u);
    // The open_url call made through the system services is recorded by the recording shell.
    EXPECT_EQ(shell.calls[0], (platform::RecordingShell::Call{"open_url", {c.url}}));
    EXPECT_EQ(exits, c.quits ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(exit_reasons, c.quits ? std::vector<std::string>{"an update is required: " +
                                                               std::string(c.url) + " was opened"}
                                    : std::vector<std::string>{});
    EXPECT_EQ(started, c.quits ? 0 : 1);
  }
}

// The hardware tag is answered whatever stage start-up has reached.
TEST_F(StartupTest, TheHardwareAlertEndsTheAppSayingWhy) {
  auto startup = make("iPhone4,1");
  startup->download_latest_configs();
  EXPECT_TRUE(startup->on_alert_button(kHardwareAlertTag, 0));
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_EQ(exit_reasons, std::vector<std::string>{
                              "the device gives no device motion, which its profile promises"});
}

TEST_F(StartupTest, WithoutNetworkItWaitsForRetry) {
  LoopbackServer server;
  settings.config_base_url = server.url("/configs");
  reachable = false;
  auto startup = make("iPhone4,1");
  startup->download_latest_configs();
  ASSERT_EQ(shell.alerts.size(), 1u);
  EXPECT_EQ(shell.alerts[0].tag, kNoInternetAlertTag);
  EXPECT_EQ(shell.alerts[0].title, "No internet connection");
  EXPECT_EQ(startup->stage(), Startup::Stage::waiting_for_network);
  // Each Retry shows the alert again while unreachable, and the server still sees no request.
  startup->on_alert_button(kNoInternetAlertTag, 0);  // still no network
  EXPECT_EQ(shell.alerts.size(), 2u);
  EXPECT_EQ(server.request_count(), 0u);

  reachable = true;
  startup->on_alert_button(kNoInternetAlertTag, 0);
  // Pumps the main loop until the download callback has run and the chain has reached the started
  // hook.
  ASSERT_TRUE(run_main_loop_until([&] { return started == 1; }));
  ASSERT_EQ(server.request_count(), 1u);
  // The request path is the base path + "/v" + short_version + "/configs.zip".
  EXPECT_EQ(server.log()[0].path, "/configs/v1.0/configs.zip");
}

TEST_F(StartupTest, ADownloadedBundleIsUnpackedAndItsProfilesServe) {
  LoopbackServer server;
  settings.config_base_url = server.url("");
  LoopbackServer::Reply reply;
  // The archive's configs/Vexel.conf unpacks to the folder finish_startup reads, so its message
  // shows only if the download replaced the earlier profile.
  reply.body = make_zip({{"configs/Vexel.conf", "[blockterra]\nstart_message=Downloaded\n"}});
  server.script("/v1.0/configs.zip", reply);
  auto startup = make("iPhone4,1");
  startup->download_latest_configs();
  ASSERT_TRUE(run_main_loop_until([&] { return !shell.alerts.empty(); }));
  EXPECT_EQ(shell.alerts[0].message, "Downloaded");
  // The zip is left in Documents after unpacking.
  EXPECT_TRUE(fs::exists(documents.file("downloaded_configs.zip")));
}

TEST_F(StartupTest, BadDownloadsLeaveTheEarlierBundleAndStartUpGoesOn) {
  struct Case {
    const char* what;
    LoopbackServer::Reply reply;
  };
  auto reply = [](int status, std::string body) {
    LoopbackServer::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  LoopbackServer::Reply dropped;
  dropped.mode = LoopbackServer::Mode::dropped;
  // Covers a reply that is not a zip, an entry that climbs out of the folder, an error status
  // carrying a valid zip, an empty server error and a dropped connection. Each must still end at
  // the earlier bundle's alert.
  const std::vector<Case> cases = {
      {"not a zip", reply(200, "<html>proxy error</html>")},
      {"escaping entry",
       reply(200, make_zip({{"configs/Vexel.conf", "[blockterra]\nstart_message=Evil\n"},
                            {"../../escape.conf", "x"}}))},
      {"error status", reply(404, make_zip({{"configs/Vexel.conf", "[x]\ny=1\n"}}))},
      {"server error", reply(500, "")},
      {"dropped connection", dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    settings.config_base_url = server.url("");
    server.script("/v1.0/configs.zip", c.reply);
    earlier_bundle("[blockterra]\nstart_message=Earlier\n");
    shell.alerts.clear();
    auto startup = make("iPhone4,1");
    startup->download_latest_configs();
    ASSERT_TRUE(run_main_loop_until([&] { return !shell.alerts.empty(); }));
    EXPECT_EQ(shell.alerts[0].message, "Earlier");
    EXPECT_FALSE(fs::exists(documents.file("escape.conf")));
    // Checks both Documents and its parent for a file written through "../".
    EXPECT_FALSE(fs::exists(fs::path(documents.path()).parent_path() / "escape.conf"));
  }
}

TEST_F(StartupTest, ThePushTokenIsKeptAndRegisteredAndAStaleUrlIsCleared) {
  LoopbackServer server;
  settings.push_service_url = server.url("/api");
  settings.push_salt = "abcdefghijklmnopqrstuvwx";
  // Backed by a JSON file; re-reading that file later shows that synchronize wrote to it.
  platform::UserDefaults defaults(documents.file("defaults.json"));
  defaults.set("url", "realmscope://old");
  hooks.user_defaults = &defaults;
  auto startup = make("iPhone4,1");
  startup->finish_startup();
  EXPECT_FALSE(defaults.get("url"));

  // "<ab cd>" becomes the token "abcd".
  startup->on_push_token("<ab cd>", "dev-1", "en");
  ASSERT_TRUE(run_main_loop_until([&] { return server.request_count() == 1; }));
  EXPECT_EQ(server.log()[0].path, "/api/save_notification_token");
  // Only the leading part is compared, ending before the signature.
  EXPECT_EQ(server.log()[0].target.substr(0, 60),
            "/api/save_notification_token?device_id=dev-1&token=abcd&vers");
  const platform::UserDefaults reread(documents.file("defaults.json"));
  EXPECT_EQ(reread.get("push_device_token"), std::optional<std::string>("abcd"));
  EXPECT_FALSE(reread.get("url"));
}

TEST_F(StartupTest, TheStillLookingAnswersAreCountedAndPlaceCreationPlacesIt) {
  // The sink records the analytics events sent while it exists.
  platform::RecordingAnalyticsSink sink;
  int placed = 0;
  hooks.place_creation_here = [&] { ++placed; };
  auto startup = make("iPhone4,1");
  EXPECT_TRUE(startup->on_alert_button(platform::kStillLookingAlertTag, 0));
  EXPECT_EQ(placed, 0);
  EXPECT_TRUE(startup->on_alert_button(platform::kStillLookingAlertTag, 1));
  EXPECT_EQ(placed, 1);
  const std::vector<platform::AnalyticsHit> hits = sink.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].fields.at("action"), "show_placed_world keep_looking");
  EXPECT_EQ(hits[1].fields.at("action"), "show_placed_world place_where_you_are");
  // Tags not listed in on_alert_button give false, leaving the alert to other handlers.
  EXPECT_FALSE(startup->on_alert_button(platform::kCoreAlertTag, 0));
}

TEST(PushRegistrationTest, TokenAndAddressAreFormedFromTheDescription) {
  EXPECT_EQ(push_token_from_description("<abc1 23>"), "abc123");
  StartupSettings settings;
  settings.short_version = "2.1";
  settings.push_service_url = "https://svc.test/api";
  settings.push_salt = "abcdefghijklmnopqrstuvwx";
  // md5("dev-1" "abc123" "tervala-2.1" "en" salt), worked out with another MD5.
  EXPECT_EQ(push_registration_url(settings, "dev-1", "abc123", "en"),
            "https://svc.test/api/save_notification_token?device_id=dev-1&token=abc123"
            "&version=tervala-2.1&lang=en&s=bfcb58050342b94bfe2224f9604510e2");
  // A value cannot add keys of its own.
  EXPECT_NE(push_registration_url(settings, "x&s=forged", "t", "en").find("x%26s%3Dforged"),
            std::string::npos);
}

}  // namespace
}  // namespace shell
