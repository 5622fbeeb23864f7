/*
 * Opens one placed world in steps. start asks for the placement record. on_metadata checks the
 * record and reads the optional inset mode, which may send a texture request. It then starts the
 * world files downloader together with either the map download (cache first) or the image
 * descriptor downloader. Each part's handler stores its piece in `result`, sets its done flag and
 * calls check_completion, which succeeds once the world, the map or image, and any needed texture
 * are all in. The HTTP handlers return at once when `done` is set, so a reply that arrives after
 * the run has ended changes nothing.
 */
#include "app/core/download_placed_world_task.h"

#include "app/core/cache_manager.h"

DownloadPlacedWorldTask::DownloadPlacedWorldTask(const ServiceCredentials* credentials,
                                                 CacheManager* cache, const std::string& placed_id)
    : DownloadTask("Download placed world"),
      credentials(credentials),
      cache(cache),
      world_files(this, credentials, cache),
      image_descriptor(this, cache),
      placed_id(placed_id) {
  // The result carries the placement id from the start; prepare_restart has to set it again after
  // resetting the result.
  result.placed_id = placed_id;
}

void DownloadPlacedWorldTask::start() {
  start_timing();
  request_metadata(placed_id);
}

void DownloadPlacedWorldTask::prepare_restart() {
  APIClientTask::prepare_restart();
  // Every flag goes back to false, so a retry waits for each part again instead of counting a part
  // from the failed run.
  needs_texture = false;
  world_done = false;
  map_done = false;
  image_done = false;
  image_id.clear();
  // A default result has an empty placement id and the default backdrop, so the id is restored
  // here and no inset or texture from the last run survives.
  result = DownloadPlacedWorldTaskResult();
  result.placed_id = placed_id;
}

void DownloadPlacedWorldTask::request_metadata(const std::string& id) {
  status = "Downloading metadata...";
  progress(status, progress_value);
  send_get(placed_world_url(*credentials, id),
           [this](network::HTTPRequest reply) { on_metadata(std::move(reply)); });
}

void DownloadPlacedWorldTask::on_metadata(network::HTTPRequest request) {
  // A reply after the run failed or was cancelled is dropped.
  if (done) return;
  if (request.response_status_code() != 200) {
    fail_with_server_error();
    return;
  }
  std::string inset_mode, world_id, map_id, transform;
  // These defaults apply when a field is absent; an unconvertible value makes the record read fail
  // instead.
  int ymin = 0, ymax = 255;
  bool map_type = false;
  // On false the record was unreadable and the task was passed in for reporting, so this handler
  // only stops, with no part started.
  if (!read_reply_record(this, request, "result", [&](const ServiceRecord& record) {
        inset_mode = map_get_string(record, "inset_mode", "");
        world_id = map_get_string(record, "world_id", "");
        map_id = map_get_string(record, "map_id", "");
        transform = map_get_string(record, "transform", "");
        ymin = map_get_int(record, "world_ymin", 0);
        ymax = map_get_int(record, "world_ymax", 255);
        image_id = map_get_string(record, "image_id", "");
        map_type = map_get_bool(record, "map_type", false);
      })) {
    return;
  }

  // An empty value and the text "<null>" both mean no inset, and the backdrop fields keep their
  // defaults.
  result.has_inset = !(inset_mode.empty() || inset_mode == "<null>");
  // The inset is read, and its texture possibly requested, before the required fields are checked,
  // so a texture reply can still be in flight when the check below fails.
  if (result.has_inset && !parse_inset_mode(inset_mode)) return;

  // All three fields are required; an empty one fails the run as corrupt before any part has
  // started.
  if (world_id.empty() || map_id.empty() || transform.empty()) {
    fail_with_client_error(kCorruptReply);
    return;
  }
  result.world_id = world_id;
  result.map_id = map_id;
  result.transform = transform;
  result.ymin = ymin;
  // Provisional: on_world_files overwrites both with the world record's range.
  result.ymax = ymax;

  status = "Downloading placed creation...";
  progress(status, progress_value);

  world_files.id = world_id;
  world_files.on_done = [this](const WorldFilesDownloader::Result& r) { on_world_files(r); };
  // The world files part starts for every placement, before the map or image part.
  world_files.start(world_id);

  // With map_type the map id names an image target.
  std::string used_map_id = map_id;
  if (map_type) {
    image_id = map_id;
    used_map_id.clear();
  }
  // A non-empty image_id, from the record or from map_type, selects the descriptor part; otherwise
  // the map part runs.
  if (image_id.empty()) {
    download_map(used_map_id);
  } else {
    image_descriptor.url = image_id;
    image_descriptor.on_done = [this](const std::string& path) { on_image_descriptor(path); };
    image_descriptor.start(image_id);
  }
}

bool DownloadPlacedWorldTask::parse_inset_mode(const std::string& text) {
  std::string texture_url, type;
  // These start values match the result struct's defaults, so an absent field leaves the backdrop
  // as it would be with no inset.
  double box_x = 1.0, box_y = 1.0, box_z = 1.0, sky_scale = 0.8, render_frame = 1.0,
         frame_depth = 0.04;
  // A text that is not an object, or a field that does not convert (e.g. "sky_scale":"big"),
  // throws CorruptReplyError and fails the run.
  try {
    const ServiceRecord inset = read_service_record(text, "");
    texture_url = map_get_string(inset, "texture_url", "");
    type = map_get_string(inset, "type", "box");
    box_x = map_get_double(inset, "box_scale_x", 1.0);
    box_y = map_get_double(inset, "box_scale_y", 1.0);
    box_z = map_get_double(inset, "box_scale_z", 1.0);
    sky_scale = map_get_double(inset, "sky_scale", 0.8);
    render_frame = map_get_double(inset, "render_frame", 1.0);
    frame_depth = map_get_double(inset, "frame_depth", 0.04);
  } catch (const CorruptReplyError&) {
    fail_with_client_error(kCorruptReply);
    return false;
  }
  // Only a web address is fetched, never a local file or another scheme.
  if (!texture_url.empty() && !is_fetchable_url(texture_url)) {
    fail_with_client_error(kCorruptReply);
    return false;
  }
  // Any type other than "box" becomes "sky"; for example, "cave" gives "sky".
  result.background = type == "box" ? "box" : "sky";
  result.box_scale[0] = static_cast<float>(box_x);
  result.box_scale[1] = static_cast<float>(box_y);
  result.box_scale[2] = static_cast<float>(box_z);
  result.sky_scale = sky_scale;
  // Only a zero value turns the frame off.
  result.render_frame = render_frame != 0.0;
  result.frame_depth = frame_depth;
  needs_texture = !texture_url.empty();
  // This request goes out while the record is still being handled, so its progress text comes
  // before "Downloading placed creation...".
  if (needs_texture) download_texture(texture_url);
  return true;
}

void DownloadPlacedWorldTask::download_texture(const std::string& url) {
  status = "Downloading background texture...";
  progress(status, progress_value);
  send_get(url, [this](network::HTTPRequest reply) { on_texture(std::move(reply)); });
}

void DownloadPlacedWorldTask::on_texture(network::HTTPRequest request) {
  if (done) return;
  // An empty texture would leave the run waiting for one forever.
  network::DataBuffer body;
  if (!read_file_reply(this, request, body)) return;
  // Copied by length, so bytes after an embedded zero byte are kept.
  result.texture.assign(body.data, body.length);
  check_completion();
}

void DownloadPlacedWorldTask::download_map(const std::string& map_id) {
  // A cached map completes the part at once, inside the record handler, with no request.
  if (cache->has_map(map_id)) {
    result.map_path = cache->map_path(map_id);
    map_done = true;
    check_completion();
    return;
  }
  send_get(map_file_url(map_id),
           [this](network::HTTPRequest reply) { on_map_file(std::move(reply)); });
}

void DownloadPlacedWorldTask::on_map_file(network::HTTPRequest request) {
  if (done) return;
  network::DataBuffer body;
  if (!read_file_reply(this, request, body)) return;
  // The file is stored under the map id as received in the record; an empty path means the write
  // failed.
  std::string path = cache->put_map(result.map_id, body.data, body.length);
  if (path.empty()) {
    fail_with_client_error(kDiskError);
    return;
  }
  result.map_path = path;
  map_done = true;
  check_completion();
}

void DownloadPlacedWorldTask::on_world_files(const WorldFilesDownloader::Result& r) {
  // The world record's range replaces the placement record's.
  result.ymin = r.ymin;
  result.ymax = r.ymax;
  result.world_path = r.path;
  // The world part alone never ends the run; check_completion also needs the map or image part.
  world_done = true;
  check_completion();
}

void DownloadPlacedWorldTask::on_image_descriptor(const std::string& path) {
  result.image_path = path;
  image_done = true;
  check_completion();
}

void DownloadPlacedWorldTask::check_completion() {
  if (done) return;
  // The run needs the world and one of the map or image parts.
  if (!world_done || !(map_done || image_done)) return;
  // A requested texture is still awaited while the result holds no bytes.
  if (needs_texture && result.texture.empty()) return;
  succeed();
}

void DownloadPlacedWorldTask::deliver_result() {
  // The result goes to the callback only if one is set.
  if (on_result) on_result(result);
}
