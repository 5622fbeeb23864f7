/*
 * Builds a placement's multipart POST, sends it through the task's queue, and turns the reply into
 * success or a server failure. Each run resets the per-run flags, but first it records whether the
 * run before it delivered the whole form and read no reply. That record lets may_be_stored report
 * a possibly stored placement across restarts. on_response clears the record only when it reads a
 * success.
 */
#include "app/core/upload_placed_world_task.h"

#include "sdk/core/string_util.h"

UploadPlacedWorldTask::UploadPlacedWorldTask(const ServiceCredentials* credentials,
                                             UploadPlacedWorldParams params)
    : credentials(credentials), params(std::move(params)) {}

void UploadPlacedWorldTask::start() {
  // This must run before the flags below are reset, because it reads the previous run's state;
  // without it, a restart would forget that the service may already hold the form.
  if (run_unanswered()) earlier_unanswered_ = true;
  network::FormDataRequest request;
  request.set_url(upload_placed_world_url(*credentials, params.title));
  request.set_request_method("POST");
  request.add_post_value("device_id", params.device_id);
  request.add_post_value("device_type", params.device_type);
  request.add_post_value("long", util::format("%lf", params.longitude));
  request.add_post_value("lat", util::format("%lf", params.latitude));
  request.add_post_value("title", params.title);
  request.add_post_value("desc", params.description);
  request.add_post_value("world_id", params.world_id);
  request.add_post_value("transform", params.transform);
  request.add_post_value("debug_tag", "false");
  // An empty piece names no file: sent, it would fail the whole upload as unreadable.
  int file_number = 0;
  // Non-empty paths are numbered in order, so "a.jpg||b.jpg" sends a.jpg as data0 and b.jpg as
  // data1.
  for (const std::string& path : util::split(params.screenshots, "|")) {
    if (path.empty()) continue;
    request.add_file(util::format("data%d", file_number++), path);
  }
  // With no image target, the tracking map file goes as the map part; otherwise only the image id,
  // and the inset mode when set, is sent, and map_path is ignored.
  if (params.image_id.empty()) {
    request.add_file("map", params.map_path);
  } else {
    request.add_post_value("image_id", params.image_id);
    if (!params.inset_mode.empty()) request.add_post_value("inset_mode", params.inset_mode);
  }
  if (!params.upload_key.empty()) request.add_post_value("upload_key", params.upload_key);
  request.set_finished_callback(
      [this](network::HTTPRequest reply) { on_response(std::move(reply)); });
  status = "Uploading placed world...";
  progress(status, progress_value);
  // Kept so that run_unanswered can ask whether this request's whole body went out.
  sent_ = request;
  started_ = true;
  answered_ = false;
  refused_ = false;
  queue().add(request);
}

void UploadPlacedWorldTask::restart() {
  APIClientTask::restart();
  start();
}

bool UploadPlacedWorldTask::run_unanswered() const {
  return started_ && !answered_ && sent_.body_sent();
}

bool UploadPlacedWorldTask::may_be_stored() const {
  return earlier_unanswered_ || run_unanswered();
}

void UploadPlacedWorldTask::on_response(network::HTTPRequest request) {
  // A reply that arrives after the task has ended changes none of the flags.
  if (done) return;
  answered_ = true;
  refused_ = request.response_status_code() != 200;
  // Only a success read from the service settles the earlier runs' uncertainty; a refusal leaves
  // earlier_unanswered_ as it was.
  if (!refused_) earlier_unanswered_ = false;
  if (refused_) {
    fail_with_server_error();
    return;
  }
  if (on_result) on_result(request.response_string());
  succeed();
}
