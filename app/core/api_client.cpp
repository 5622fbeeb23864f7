/*
 * Builds the web-service tasks and sends placement logs for one device. Each factory hands its new
 * task a pointer to credentials_ and, for downloads, the cache. upload_placed_world copies the
 * location and device into the task's parameters at the moment of the call, so a later
 * set_location leaves tasks already made unchanged. log_placed_world keeps each POST it starts in
 * log_requests_. The client is also the request's observer, and it erases the request again when
 * the request reports finishing or failing.
 */
#include "app/core/api_client.h"

#include <algorithm>

#include "app/core/download_placed_world_task.h"
#include "app/core/download_world_tasks.h"
#include "app/core/upload_placed_world_task.h"
#include "app/net/http_request.h"
#include "sdk/core/string_util.h"

namespace {

constexpr double kRequestTimeoutSeconds = 10.0;

}  // namespace

std::string log_action_text(int action) {
  switch (action) {
    case APIClient::kOpenedAdhoc:
      return "opened_adhoc";
    case APIClient::kFoundAdhoc:
      return "found_adhoc";
    case APIClient::kOpenedPlace:
      return "opened_place";
    case APIClient::kFoundPlace:
      return "found_place";
    default:
      return std::string();
  }
}

APIClient::APIClient(CacheManager* cache, const std::string& device_id,
                     const std::string& device_type, const std::string& signing_key)
    : cache_(cache),
      credentials_{device_id, device_type, signing_key},
      device_id_(device_id),
      device_type_(device_type) {
  // Sets a process-wide default, so each client constructed sets it again to the same value.
  network::HTTPRequest::set_default_timeout_seconds(kRequestTimeoutSeconds);
}

// Releasing a running log request stops it first, so none reports to a dead client.
APIClient::~APIClient() = default;

void APIClient::set_location(double latitude, double longitude) {
  latitude_ = latitude;
  longitude_ = longitude;
}

std::shared_ptr<DownloadPlacedWorldTask> APIClient::download_placed_world(
    const std::string& placed_id) {
  return std::make_shared<DownloadPlacedWorldTask>(&credentials_, cache_, placed_id);
}

std::shared_ptr<DownloadWorldUsingSlamTask> APIClient::download_world_using_slam(
    const std::string& world_id) {
  return std::make_shared<DownloadWorldUsingSlamTask>(&credentials_, cache_, world_id);
}

std::shared_ptr<DownloadWorldUsingImageTask> APIClient::download_world_using_image(
    const std::string& world_id, const std::string& image_url) {
  return std::make_shared<DownloadWorldUsingImageTask>(&credentials_, cache_, world_id, image_url);
}

std::shared_ptr<UploadPlacedWorldTask> APIClient::upload_placed_world(
    const std::string& title, const std::string& description, const std::string& transform,
    const std::string& map_path, const std::string& world_id, const std::string& screenshots,
    const std::string& image_id, const std::string& inset_mode, const std::string& upload_key) {
  UploadPlacedWorldParams params;
  params.title = title;
  params.description = description;
  params.world_id = world_id;
  params.transform = transform;
  params.screenshots = screenshots;
  params.image_id = image_id;
  params.map_path = map_path;
  params.inset_mode = inset_mode;
  // Copied now: the task keeps the location of this call even if set_location runs before the task
  // starts.
  params.latitude = latitude_;
  params.longitude = longitude_;
  params.device_id = device_id_;
  params.device_type = device_type_;
  params.upload_key = upload_key;
  return std::make_shared<UploadPlacedWorldTask>(&credentials_, std::move(params));
}

void APIClient::log_placed_world(const std::string& placed_id, int action) {
  // The client is the request's observer, which is how the request's end reaches release.
  auto request = std::make_unique<HttpClientRequest>(this);
  request->tag = "log_placed_world";
  request->set_method("POST");
  request->add_form_field("device_id", device_id_);
  request->add_form_field("device_type", device_type_);
  // %lf prints six decimals, so a longitude of 2.25 is sent as "2.250000".
  request->add_form_field("long", util::format("%lf", longitude_));
  request->add_form_field("lat", util::format("%lf", latitude_));
  // An unknown code gives an empty action field, but the log is still sent.
  request->add_form_field("action", log_action_text(action));
  // The raw pointer is taken before the move empties `request`.
  HttpClientRequest* started = request.get();
  log_requests_.push_back(std::move(request));
  // Started only after the list owns it, so release can find it whenever its end is reported.
  started->start(log_placed_world_url(credentials_, placed_id));
}

void APIClient::on_request_finished(HttpClientRequest* request) {
  release(request);
}

void APIClient::on_request_failed(HttpClientRequest* request) {
  release(request);
}

void APIClient::release(HttpClientRequest* request) {
  // Matched by address; a request that is not in the list, such as one already released, is
  // ignored.
  auto found = std::find_if(log_requests_.begin(), log_requests_.end(),
                            [&](const auto& owned) { return owned.get() == request; });
  if (found != log_requests_.end()) log_requests_.erase(found);
}
