/*
 * Runs start-up as a chain of stages. download_latest_configs either moves straight on, shows a
 * retry alert, or queues an HTTP request whose callbacks reach on_download_finished, which unpacks
 * a good reply and calls finish_startup. finish_startup loads the built-in profiles, marks listed
 * models as supported, clamps the mapper sizes, then loads the downloaded profiles and picks the
 * start alert, the unsupported alert or really_finish_startup. Alert answers return through
 * on_alert_button by tag. stage_ records where the chain waits and stops a second download
 * completion. Push tokens are stored, then sent on their own queue with an MD5-signed address.
 */
#include "app/shell/startup.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/core/md5_digest.h"
#include "app/net/http_request.h"
#include "app/net/request_queue.h"
#include "app/net/transfer.h"
#include "app/shell/config_bundle.h"
#include "platform/analytics.h"
#include "platform/reachability.h"
#include "platform/shell_bridge.h"
#include "platform/system_services.h"
#include "sdk/core/config_store.h"
#include "sdk/core/file_util.h"
#include "sdk/core/string_util.h"
#include "sdk/engine/vexel_config.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr double kConfigDownloadTimeoutSeconds = 5;
constexpr double kPushRegistrationTimeoutSeconds = 30;
// The built-in profiles may not ask for maps larger than these; a downloaded profile may.
constexpr int kMaxMapperSize = 40000;
constexpr int kMaxTrackerModeMapperSize = 45000;

// Matched as prefixes, so "iPhone4,1" passes through "iPhone4", while a bare "iPhone" fails
// because it is shorter than every prefix.
const char* const kSupportedPrefixes[] = {"iPad2", "iPad3", "iPhone3", "iPhone4", "iPhone5"};

}  // namespace

void show_one_button_alert(platform::ShellController* controller, int tag, const std::string& title,
                           const std::string& message, const std::string& button) {
  // With no controller nothing is shown, but callers have already set stage_, so the chain waits
  // for an answer that never comes.
  if (!controller) return;
  platform::Alert alert;
  alert.title = title;
  alert.message = message;
  alert.cancel_button = button;
  alert.tag = tag;
  controller->show_alert(alert);
}

// Defaults to the SDK's own loaders; tests pass replacements.
ConfigCalls::ConfigCalls()
    : load_profiles(vexel_load_profiles), load_config_files(vexel_load_config_files) {}

bool device_model_supported(const std::string& device_model) {
  for (const char* prefix : kSupportedPrefixes) {
    // rfind starting at position 0 can only match at the very start, so this is a starts-with
    // test.
    if (device_model.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

Startup::Startup(platform::ShellController* controller, StartupSettings settings,
                 std::string device_model, StartupHooks hooks, ConfigCalls config)
    : controller_(controller),
      settings_(std::move(settings)),
      device_model_(std::move(device_model)),
      hooks_(std::move(hooks)),
      config_(std::move(config)) {
  // Hooks left empty get the platform reachability check and a real process exit; the others stay
  // optional and are checked before each call.
  if (!hooks_.reachable) hooks_.reachable = platform::network_reachable;
  if (!hooks_.exit) {
    hooks_.exit = [](int code, const std::string& why) {
      std::cerr << why << "\n";
      std::exit(code);
    };
  }
}

Startup::~Startup() = default;

std::string Startup::config_url() const {
  if (settings_.config_base_url.empty()) return "";
  return settings_.config_base_url + "/v" + settings_.short_version + "/configs.zip";
}

std::string Startup::downloaded_configs_folder() const {
  return settings_.documents_path + "/downloaded_configs";
}

void Startup::download_latest_configs() {
  const std::string url = config_url();
  // No address: as when the connection cannot be made, the profiles present serve.
  if (url.empty()) {
    finish_startup();
    return;
  }
  // When unreachable, no request is made. The alert's Retry comes back through on_alert_button,
  // which calls this method again from the top.
  if (!hooks_.reachable(url)) {
    stage_ = Stage::waiting_for_network;
    show_one_button_alert(controller_, kNoInternetAlertTag, "No internet connection",
                          "There is no available internet connection.", "Retry");
    return;
  }
  stage_ = Stage::downloading;
  // A fresh queue for each attempt; assigning it releases the queue of the previous attempt.
  queue_ = std::make_unique<network::RequestQueue>();
  network::HTTPRequest request;
  request.set_url(url);
  request.instance()->request().set_timeout_seconds(kConfigDownloadTimeoutSeconds);
  // Success and queue failure both end in on_download_finished; the failure path passes status 0
  // and failed = true.
  request.set_finished_callback([this](network::HTTPRequest done) {
    on_download_finished(done.response_status_code(), done.response_string(), done.has_error());
  });
  queue_->set_failed_callback([this](network::HTTPRequest) { on_download_finished(0, "", true); });
  queue_->add(request);
}

void Startup::on_download_finished(int status, const std::string& body, bool failed) {
  // A transport failure may follow a reply; start-up goes on once.
  if (stage_ != Stage::downloading) return;
  // The stage changes before any work, so a later callback for the same download returns at the
  // guard above.
  stage_ = Stage::launched;
  // Only a whole 2xx reply replaces the bundle: an error page unpacked over the last good
  // bundle would lose the profiles it holds.
  if (!failed && status >= 200 && status < 300) {
    const std::string zip_path = settings_.documents_path + "/downloaded_configs.zip";
    try {
      std::error_code ignored;
      // Any previous zip is removed first; the error code only absorbs the case where there is
      // none.
      fs::remove(zip_path, ignored);
      // The size is checked before write_file, whose length is an int.
      if (body.size() > kMaxBundleTotalBytes) throw ConfigBundleError("archive too large");
      if (!util::write_file(zip_path, body.data(), static_cast<int>(body.size()))) {
        throw ConfigBundleError("cannot write " + zip_path);
      }
      // Any exception from writing or unpacking is only logged, and start-up continues with
      // whatever the downloaded_configs folder then holds.
      unpack_config_bundle(zip_path, downloaded_configs_folder());
    } catch (const std::exception& e) {
      std::cerr << "Failed to extract zip file (" << e.what() << ")\n";
    }
  }
  // The queue is not destroyed inside its own callback; it goes with the next download.
  finish_startup();
}

void Startup::finish_startup() {
  if (hooks_.register_for_push) hooks_.register_for_push();
  if (platform::UserDefaults* defaults = hooks_.user_defaults) {
    // A stored "url" is removed, and the store synchronised, only when one is present.
    if (defaults->get("url")) {
      defaults->remove("url");
      defaults->synchronize();
    }
  }
  // Built-in profiles load first, so the size clamps below apply only to them. The downloaded
  // files load afterwards and may set larger values.
  config_.load_profiles(device_model_.c_str());
  vision::ConfigStore& store = vision::global_config;
  // The listed models are marked supported before the downloaded profiles load, so a downloaded
  // profile can still turn support off. For models outside the list, only the profiles can set the
  // flag.
  if (device_model_supported(device_model_)) store.set_string("blockterra.device_supported", "1");
  // An absent key reads as 0 and is left alone. E.g. 40001 is rewritten as "40000", while 40000
  // stays.
  if (store.get_int("slam.mapper.max_size", 0) > kMaxMapperSize) {
    store.set_string("slam.mapper.max_size", std::to_string(kMaxMapperSize));
  }
  if (store.get_int("slam.mapper.tracker_mode.max_size", 0) > kMaxTrackerModeMapperSize) {
    store.set_string("slam.mapper.tracker_mode.max_size",
                     std::to_string(kMaxTrackerModeMapperSize));
  }
  // Reads the profiles unpacked under Documents/downloaded_configs/configs.
  config_.load_config_files((downloaded_configs_folder() + "/configs").c_str(),
                            device_model_.c_str());

  const std::string unsupported_message =
      store.get_string("blockterra.device_not_supported_message",
                       "Your device is currently not supported. Please try again later.");
  // Kept for on_alert_button, because the start alert and the unsupported alert share
  // kStartAlertTag.
  device_supported_ = store.get_bool("blockterra.device_supported", false);
  if (device_supported_) {
    const std::string start_message = store.get_string("blockterra.start_message", "");
    // With no start message there is no alert, and start-up completes at once.
    if (start_message.empty()) {
      really_finish_startup();
      return;
    }
    stage_ = Stage::waiting_for_start_alert;
    show_one_button_alert(controller_, kStartAlertTag,
                          store.get_string("blockterra.start_message_title", "Update Required"),
                          start_message, "OK");
    return;
  }
  stage_ = Stage::unsupported;
  show_one_button_alert(
      controller_, kStartAlertTag,
      store.get_string("blockterra.device_not_supported_message_title", "Unsupported device"),
      unsupported_message, "OK");
}

void Startup::really_finish_startup() {
  vision::ConfigStore& store = vision::global_config;
  // A forced update opens update_uri, or site_url + "/app_update" by default. Unless
  // force_quit_after_uri is set to false, it then exits with code 1 before the started hook.
  if (store.get_bool("blockterra.force_update", false)) {
    const std::string update_url =
        store.get_string("blockterra.update_uri", settings_.site_url + "/app_update");
    platform::system_services().open_url(update_url);
    if (store.get_bool("blockterra.force_quit_after_uri", true)) {
      // The return is needed because a replaced exit hook may return, and started must not run
      // after it.
      hooks_.exit(1, "an update is required: " + update_url + " was opened");
      return;
    }
  }
  stage_ = Stage::started;
  if (hooks_.started) hooks_.started();
}

bool Startup::on_alert_button(int tag, int button_index) {
  switch (tag) {
    case kNoInternetAlertTag:
      // Retry runs the whole download step again, so a still-unreachable network shows the alert
      // once more.
      download_latest_configs();
      return true;
    case kStartAlertTag:
      // The same tag serves both alerts; the support flag stored by finish_startup decides whether
      // the answer exits or continues. The button index is not used.
      if (!device_supported_) {
        hooks_.exit(1, "the device model '" + device_model_ + "' is not supported");
      } else {
        really_finish_startup();
      }
      return true;
    case kHardwareAlertTag:
      hooks_.exit(1, "the device gives no device motion, which its profile promises");
      return true;
    case platform::kStillLookingAlertTag:
      // Button 0, the cancel button, is "keep looking"; any other index places the creation here.
      if (button_index == 0) {
        platform::analytics_track_event("Slam", "show_placed_world keep_looking", "", nullptr);
      } else {
        platform::analytics_track_event("Slam", "show_placed_world place_where_you_are", "",
                                        nullptr);
        if (hooks_.place_creation_here) hooks_.place_creation_here();
      }
      return true;
    default:
      return false;
  }
}

void Startup::on_push_token(const std::string& description, const std::string& device_id,
                            const std::string& language) {
  // The token is kept in the user defaults even when no service address is set.
  const std::string token = push_token_from_description(description);
  if (platform::UserDefaults* defaults = hooks_.user_defaults) {
    defaults->set("push_device_token", token);
    defaults->synchronize();
  }
  if (settings_.push_service_url.empty()) return;
  // Created on first use and kept, so later tokens reuse it.
  if (!push_queue_) push_queue_ = std::make_unique<network::RequestQueue>();
  network::HTTPRequest request;
  request.set_url(push_registration_url(settings_, device_id, token, language));
  request.instance()->request().set_timeout_seconds(kPushRegistrationTimeoutSeconds);
  push_queue_->add(request);
}

std::string push_token_from_description(const std::string& description) {
  std::string token;
  for (char c : description) {
    // E.g. "<ab cd>" becomes "abcd".
    if (c != '<' && c != '>' && c != ' ') token += c;
  }
  return token;
}

std::string push_registration_url(const StartupSettings& settings, const std::string& device_id,
                                  const std::string& token, const std::string& language) {
  const std::string version = "tervala-" + settings.short_version;
  // The signature covers the raw, unencoded values joined in the order device id, token, version,
  // language, salt, so the service can check them after decoding the query.
  const std::string signature =
      Md5Digest(device_id + token + version + language + settings.push_salt).hex();
  // Each value is percent-encoded; the signature is appended as produced.
  return settings.push_service_url +
         "/save_notification_token?device_id=" + util::percent_encode(device_id) +
         "&token=" + util::percent_encode(token) + "&version=" + util::percent_encode(version) +
         "&lang=" + util::percent_encode(language) + "&s=" + signature;
}

}  // namespace shell
