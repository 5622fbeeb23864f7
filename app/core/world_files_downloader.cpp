/*
 * Implements the two cached download chains that run inside a service task. WorldFilesDownloader
 * asks for the world record and keeps its vertical range. It then takes the world file from the
 * cache, or downloads and caches it, before calling on_done. ImageDescriptorDownloader does the
 * same for an image descriptor and treats 202 and 404 as not ready. Each reply handler returns at
 * once when the owner is done, and failures go through the owner's fail methods without reaching
 * on_done.
 */
#include "app/core/world_files_downloader.h"

#include "app/core/cache_manager.h"
#include "platform/analytics.h"

namespace {

constexpr const char* kDownloadCategory = "Download";
constexpr const char* kDownloadWorldName = "Download world";

}  // namespace

bool read_reply_record(APIClientTask* owner, const network::HTTPRequest& reply,
                       const std::string& key,
                       const std::function<void(const ServiceRecord&)>& read) {
  ServiceRecord record;
  // Only CorruptReplyError is caught here; any other exception from the parse or from `read`
  // passes out to the caller.
  try {
    record = read_service_record(reply.response_string(), key);
  } catch (const CorruptReplyError&) {
    WorldFilesDownloader::describe_invalid_response(reply);
    owner->fail_with_client_error(APIClientTask::kCorruptReply);
    return false;
  }
  try {
    read(record);
  } catch (const CorruptReplyError&) {
    owner->fail_with_client_error(APIClientTask::kCorruptReply);
    return false;
  }
  return true;
}

bool read_file_reply(APIClientTask* owner, const network::HTTPRequest& reply,
                     network::DataBuffer& body) {
  if (reply.response_status_code() != 200) {
    owner->fail_with_server_error();
    return false;
  }
  body = reply.response_data();
  if (body.length == 0) {
    owner->fail_with_client_error(APIClientTask::kCorruptReply);
    return false;
  }
  return true;
}

WorldFilesDownloader::WorldFilesDownloader(APIClientTask* owner,
                                           const ServiceCredentials* credentials,
                                           CacheManager* cache)
    : owner(owner), credentials(credentials), cache(cache) {}

void WorldFilesDownloader::start(const std::string& world_id) {
  // Resetting here makes ymin and ymax fall back to 0 and 255, with an empty path, until this run
  // fills them.
  result = Result();
  owner->send_get(world_metadata_url(*credentials, world_id),
                  [this](network::HTTPRequest reply) { on_world_metadata(std::move(reply)); });
}

void WorldFilesDownloader::on_world_metadata(network::HTTPRequest request) {
  if (owner->done) return;
  if (request.response_status_code() != 200) {
    owner->fail_with_server_error();
    return;
  }
  // Values go into a local first and are copied to result only after the whole record converted,
  // so a failed read leaves result untouched.
  Result read;
  if (!read_reply_record(owner, request, "result", [&](const ServiceRecord& record) {
        // Missing fields take these defaults: a record of {"ymin":40} gives ymin 40 and ymax 255.
        read.ymin = map_get_int(record, "ymin", 0);
        read.ymax = map_get_int(record, "ymax", 255);
      })) {
    return;
  }
  result.ymin = read.ymin;
  result.ymax = read.ymax;
  download_model_file(id);
}

void WorldFilesDownloader::download_model_file(const std::string& world_id) {
  // A cached world skips the second request, and on_done runs before this call returns.
  if (cache->has_world(world_id)) {
    result.path = cache->world_path(world_id);
    deliver();
    return;
  }
  owner->send_get(model_file_url(world_id),
                  [this](network::HTTPRequest reply) { on_model_file(std::move(reply)); });
}

void WorldFilesDownloader::on_model_file(network::HTTPRequest request) {
  if (owner->done) return;
  // An error page must never be cached as the world.
  network::DataBuffer body;
  if (!read_file_reply(owner, request, body)) return;
  // The timing ends before the cache write, so it is recorded even when the disk write then fails.
  platform::analytics_timing_end(kDownloadCategory, kDownloadWorldName, "Download successful");
  std::string path = cache->put_world(id, body.data, body.length);
  // An empty path from put_world means the file could not be stored; that is reported as a disk
  // error instead of being delivered.
  if (path.empty()) {
    owner->fail_with_client_error(APIClientTask::kDiskError);
    return;
  }
  result.path = path;
  deliver();
}

void WorldFilesDownloader::deliver() {
  // on_done is optional; with none set, the result is simply dropped.
  if (on_done) on_done(result);
}

void WorldFilesDownloader::describe_invalid_response(const network::HTTPRequest& request) {
  platform::analytics_track_exception(invalid_response_text(request), false);
}

ImageDescriptorDownloader::ImageDescriptorDownloader(APIClientTask* owner, CacheManager* cache)
    : owner(owner), cache(cache) {}

void ImageDescriptorDownloader::start(const std::string& image_url) {
  // A cache hit calls on_done before start returns, without sending anything through the owner's
  // queue.
  if (cache->has_image(image_url)) {
    deliver(cache->image_path(image_url));
    return;
  }
  owner->send_get(image_trainer_url(image_url),
                  [this](network::HTTPRequest reply) { on_response(std::move(reply)); });
}

bool ImageDescriptorDownloader::is_not_ready_status(int status) {
  // 202: accepted, the descriptor is being made; 404: none made for this image yet.
  return status == 202 || status == 404;
}

void ImageDescriptorDownloader::on_response(network::HTTPRequest request) {
  if (owner->done) return;
  const int status = request.response_status_code();
  // This check comes before read_file_reply, which would otherwise report a 202 or 404 as a server
  // error.
  if (is_not_ready_status(status)) {
    owner->fail("Generating Image",
                "This image is currently being generated. Please retry again in a few minutes",
                true);
    return;
  }
  network::DataBuffer body;
  if (!read_file_reply(owner, request, body)) return;
  // As with the world file, an empty path means the cache could not store the descriptor.
  std::string path = cache->put_image(url, body.data, body.length);
  if (path.empty()) {
    owner->fail_with_client_error(APIClientTask::kDiskError);
    return;
  }
  deliver(path);
}

void ImageDescriptorDownloader::deliver(const std::string& path) {
  if (on_done) on_done(path);
}
