// The few system services the app reaches without going through its window controller:
// opening a URL, the device's id and model, and short event sounds. One process-wide
// instance (the Linux one unless a test installed another); installing is for start-up.
#pragma once

#include <functional>
#include <string>

namespace platform {

// What the desktop's opener made of a URL: kNoAnswer when it had not finished in time.
enum class UrlOpening { kOpened, kNotOpened, kNoAnswer };

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  // Hands the URL to the desktop's opener; false when it could not be handed over.
  virtual bool open_url(const std::string& url) = 0;
  // Hands the URL over and tells done, later on the main run loop, what became of it. Here:
  // handed over as open_url does, taking that for the outcome.
  virtual void open_url_then(const std::string& url, std::function<void(UrlOpening)> done);
  // Whether there is an opener to hand URLs to at all.
  virtual bool can_open_urls() { return true; }
  // This installation's persistent id.
  virtual std::string device_id() = 0;
  // The hardware model, the machine field of uname.
  virtual std::string device_type() = 0;
  // Plays a sound file of the resources; silently nothing where the desktop has no player.
  virtual void play_sound(const std::string& path) = 0;
};

SystemServices& system_services();
// nullptr restores the Linux services.
void set_system_services(SystemServices* services);

// The Linux services: xdg-open, the id kept in the data folder's "unique_id" file (a new UUID
// when missing), uname, and canberra-gtk-play when it is installed.
class LinuxSystemServices : public SystemServices {
 public:
  // An opener that starts a browser in its own foreground answers only once the browser ends:
  // past this the user is told that no answer came rather than kept waiting.
  static constexpr double kOpenerDeadlineSeconds = 10;

  explicit LinuxSystemServices(double opener_deadline_seconds = kOpenerDeadlineSeconds)
      : opener_deadline_seconds_(opener_deadline_seconds) {}

  bool open_url(const std::string& url) override;
  // xdg-open's exit status decides: success is kOpened, any other end or no start kNotOpened.
  // One still running at the deadline gives kNoAnswer; it is left to end, and reaped then. The
  // answer comes on the calling thread's GLib main context.
  void open_url_then(const std::string& url, std::function<void(UrlOpening)> done) override;
  bool can_open_urls() override;
  std::string device_id() override;
  std::string device_type() override;
  void play_sound(const std::string& path) override;

 private:
  double opener_deadline_seconds_;
};

}  // namespace platform
