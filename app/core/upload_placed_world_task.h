// Saves a placement: one signed multipart POST to the service's placed-worlds collection with
// the placement's texts, its screenshots and either the tracking map file or the image target
// it stands on. The reply text goes to on_result (set by the creator before start); a retry
// sends the whole form again. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/core/api_client_task.h"
#include "app/core/service_protocol.h"

struct UploadPlacedWorldParams {
  std::string title;
  std::string description;
  std::string world_id;
  std::string transform;
  std::string screenshots;  // file paths joined by "|"
  std::string image_id;     // empty for a placement on a tracking map
  std::string map_path;     // sent only when image_id is empty
  std::string inset_mode;   // JSON text, or empty
  double latitude = 0.0;
  double longitude = 0.0;
  std::string device_id;
  std::string device_type;
  // The same for every upload of one placement, so that the service stores it once however
  // often it is sent; empty: none is sent.
  std::string upload_key;
};

class UploadPlacedWorldTask : public APIClientTask {
 public:
  UploadPlacedWorldTask(const ServiceCredentials* credentials, UploadPlacedWorldParams params);

  void start() override;
  // A new run (new queue) that sends everything again.
  void restart() override;
  void on_response(network::HTTPRequest request);
  // The service may hold the placement without having said so: a run handed it the whole form
  // and read no reply (the reply was lost, or the run was given up while it waited), and no run
  // has read its saved reply since.
  bool may_be_stored() const;
  // The current run handed the service the whole form and has read no reply yet.
  bool run_unanswered() const;
  // The current run read the service's reply, and it was not a success: the service refused
  // this run's placement.
  bool refused() const { return started_ && answered_ && refused_; }

  const ServiceCredentials* credentials;
  UploadPlacedWorldParams params;
  std::function<void(const std::string&)> on_result;

 private:
  network::HTTPRequest sent_;        // the current run's request
  bool started_ = false;             // a run has sent its request
  bool answered_ = false;            // the current run read a reply
  bool refused_ = false;             // ... whose status was not a success
  bool earlier_unanswered_ = false;  // an earlier run ended as run_unanswered says
};
