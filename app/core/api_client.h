// The app's one client of the web service, kept for the whole process: it knows the device,
// the signing key and the last location, makes the service tasks (which point at its
// credentials, so it must outlive them) and sends the placement log on its own. It sets the
// HTTP layer's process-wide time-out to 10 seconds. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/service_protocol.h"
#include "app/net/http_client.h"

class CacheManager;
class DownloadPlacedWorldTask;
class DownloadWorldUsingImageTask;
class DownloadWorldUsingSlamTask;
class UploadPlacedWorldTask;

class APIClient final : public HttpClientObserver {
 public:
  using Credentials = ServiceCredentials;

  // Placement log actions.
  static constexpr int kOpenedAdhoc = 0;
  static constexpr int kFoundAdhoc = 1;
  static constexpr int kOpenedPlace = 2;
  static constexpr int kFoundPlace = 3;

  APIClient(CacheManager* cache, const std::string& device_id, const std::string& device_type,
            const std::string& signing_key);
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  void set_location(double latitude, double longitude);

  // None of the factories starts its task.
  std::shared_ptr<DownloadPlacedWorldTask> download_placed_world(const std::string& placed_id);
  std::shared_ptr<DownloadWorldUsingSlamTask> download_world_using_slam(
      const std::string& world_id);
  std::shared_ptr<DownloadWorldUsingImageTask> download_world_using_image(
      const std::string& world_id, const std::string& image_url);
  // Adds the location and the device at this moment. upload_key: the placement's own (see
  // UploadPlacedWorldParams), or empty.
  std::shared_ptr<UploadPlacedWorldTask> upload_placed_world(
      const std::string& title, const std::string& description, const std::string& transform,
      const std::string& map_path, const std::string& world_id, const std::string& screenshots,
      const std::string& image_id, const std::string& inset_mode,
      const std::string& upload_key = std::string());

  // Sends the signed log of an action (codes above) and returns at once; its outcome is not
  // reported. The request is released when it ends, however it ends.
  void log_placed_world(const std::string& placed_id, int action);
  // Log requests still running.
  std::size_t pending_log_requests() const { return log_requests_.size(); }

  const Credentials& credentials() const { return credentials_; }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }

  // HttpClientObserver: the end of a log request, finished or failed, releases it.
  void on_request_started(HttpClientRequest*) override {}
  void on_data_received(HttpClientRequest*, double) override {}
  void on_progress(HttpClientRequest*, double) override {}
  void on_headers_received(HttpClientRequest*) override {}
  void on_request_finished(HttpClientRequest* request) override;
  void on_request_failed(HttpClientRequest* request) override;

 private:
  void release(HttpClientRequest* request);

  CacheManager* cache_;
  Credentials credentials_;
  std::string device_id_;
  std::string device_type_;
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  std::vector<std::unique_ptr<HttpClientRequest>> log_requests_;
};

// The text of a log action code; empty outside 0 to 3.
std::string log_action_text(int action);
