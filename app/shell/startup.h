// The start-up chain that runs before the first camera frame: the configuration bundle's
// download and unpacking, the built-in and downloaded device profiles, the device check, the
// two mapper-size clamps, the start alerts and their answers, and the forced update; then the
// app builds its view, sensors and camera (the started hook). A failed download or unpacking
// never stops start-up. Also the push-token registration request. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/shell_controller.h"
#include "platform/user_defaults.h"

namespace network {
class RequestQueue;
}

namespace shell {

// Tags of the shell's start-up and hardware alerts.
constexpr int kNoInternetAlertTag = 56;
constexpr int kStartAlertTag = 17;
constexpr int kHardwareAlertTag = 18;

// The addresses and secrets of the build; each can be replaced at launch.
struct StartupSettings {
  // The bundle is fetched from config_base_url + "/v" + short_version + "/configs.zip";
  // empty: no download is attempted and the profiles already present serve.
  std::string config_base_url;
  std::string short_version = "1.0";
  // The service address the push token is registered at ("" registers nowhere).
  std::string push_service_url;
  // The product site; its "app_update" page is the default forced-update address.
  std::string site_url = "https://www.realmscope.example";
  // Shared with the service; signs the push registration.
  std::string push_salt;
  // The app's Documents folder.
  std::string documents_path;
};

// The SDK's configuration functions as start-up calls them; tests replace them so that each
// test can load the profiles afresh (the SDK loads them once per process).
struct ConfigCalls {
  std::function<void(const char* device_model)> load_profiles;
  std::function<void(const char* folder, const char* device_model)> load_config_files;
  ConfigCalls();
};

struct StartupHooks {
  // Whether the internet can be reached for the address; default: platform::network_reachable.
  std::function<bool(const std::string& url)> reachable;
  // Registration for push notifications (a token may arrive later); default: nothing.
  std::function<void()> register_for_push;
  // Builds the drawing surface, sensors, camera, bars and web user interface.
  std::function<void()> started;
  // Ends the process, with why in a sentence for the log; default: printed, then std::exit.
  std::function<void(int code, const std::string& why)> exit;
  // The "Still Looking..." prompt's "Place creation" (Tervala::place_creation_here).
  std::function<void()> place_creation_here;
  // Where "url" is cleared at start-up and the push token kept; null for none. Not owned.
  platform::UserDefaults* user_defaults = nullptr;
};

// An alert whose one button (its cancel button) answers to the controller under the tag;
// nothing for a null controller.
void show_one_button_alert(platform::ShellController* controller, int tag, const std::string& title,
                           const std::string& message, const std::string& button);

// Device models the app supports by their prefix, whatever the profiles say.
bool device_model_supported(const std::string& device_model);

class Startup {
 public:
  enum class Stage {
    launched,
    waiting_for_network,  // the "No internet connection" alert waits for "Retry"
    downloading,
    waiting_for_start_alert,
    unsupported,  // the alert's button ends the process
    started,
  };

  Startup(platform::ShellController* controller, StartupSettings settings, std::string device_model,
          StartupHooks hooks, ConfigCalls config = ConfigCalls());
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // The view has loaded: the configuration download starts (or its alert shows).
  void download_latest_configs();
  // After the download attempt: profiles, device check, start alerts.
  void finish_startup();
  // After the start alert: forced update, then the started hook.
  void really_finish_startup();
  // An answer to one of the start-up alerts or to the "Still Looking..." prompt (button 0 is
  // the cancel button); false when the tag is not one of them.
  bool on_alert_button(int tag, int button_index);
  // The push service gave this device a token (its description text): it is kept under
  // "push_device_token" and registered with the service; the answer is ignored.
  void on_push_token(const std::string& description, const std::string& device_id,
                     const std::string& language);

  Stage stage() const { return stage_; }
  std::string config_url() const;
  // Documents/"downloaded_configs": the unpacked bundle.
  std::string downloaded_configs_folder() const;

 private:
  void on_download_finished(int status, const std::string& body, bool failed);

  platform::ShellController* controller_;
  StartupSettings settings_;
  std::string device_model_;
  StartupHooks hooks_;
  ConfigCalls config_;
  Stage stage_ = Stage::launched;
  bool device_supported_ = false;
  std::unique_ptr<network::RequestQueue> queue_;
  std::unique_ptr<network::RequestQueue> push_queue_;
};

// The push token as the service wants it: the token's description without "<", ">" and blanks.
std::string push_token_from_description(const std::string& description);
// The registration address: service + "/save_notification_token?device_id=..&token=..&version=
// tervala-<version>&lang=..&s=<md5 of id, token, "tervala-", version, language and salt>".
// Every value is percent-encoded, so that no value can add keys to the query.
std::string push_registration_url(const StartupSettings& settings, const std::string& device_id,
                                  const std::string& token, const std::string& language);

}  // namespace shell
