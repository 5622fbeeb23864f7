// The few system services the app reaches without going through its window controller:
// opening a URL, the device's id and model, and short event sounds. One process-wide
// instance (the Linux one unless a test installed another); installing is for start-up.
#pragma once

#include <string>

namespace platform {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  // Hands the URL to the desktop's opener; false when it could not be handed over.
  virtual bool open_url(const std::string& url) = 0;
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
  bool open_url(const std::string& url) override;
  bool can_open_urls() override;
  std::string device_id() override;
  std::string device_type() override;
  void play_sound(const std::string& path) override;
};

}  // namespace platform
