/*
 * Two tasks for opening a world. The slam task starts only the world files downloader and succeeds
 * when that part reports. The image task starts the world files and image descriptor downloaders
 * together and succeeds through finish_if_complete once both flags are set. Each task copies its
 * ids into the result in the constructor and again in prepare_restart after resetting it.
 * deliver_result hands the result over only if a callback is set.
 */
#include "app/core/download_world_tasks.h"

namespace {

// Both tasks send their analytics timings under this one name.
constexpr const char* kDownloadWorldName = "Download world";

}  // namespace

DownloadWorldUsingSlamTask::DownloadWorldUsingSlamTask(const ServiceCredentials* credentials,
                                                       CacheManager* cache,
                                                       const std::string& world_id)
    : DownloadTask(kDownloadWorldName), world_files(this, credentials, cache), world_id(world_id) {
  result.world_id = world_id;
}

void DownloadWorldUsingSlamTask::start() {
  start_timing();
  status = "Downloading creation...";
  progress(status, progress_value);
  world_files.id = world_id;
  world_files.on_done = [this](const WorldFilesDownloader::Result& r) { on_world_files(r); };
  world_files.start(world_id);
}

void DownloadWorldUsingSlamTask::prepare_restart() {
  APIClientTask::prepare_restart();
  result = DownloadWorldUsingSlamTaskResult();
  result.world_id = world_id;
}

void DownloadWorldUsingSlamTask::on_world_files(const WorldFilesDownloader::Result& r) {
  result.ymin = r.ymin;
  result.ymax = r.ymax;
  result.world_path = r.path;
  // With a single part, its report ends the run.
  succeed();
}

void DownloadWorldUsingSlamTask::deliver_result() {
  if (on_result) on_result(result);
}

DownloadWorldUsingImageTask::DownloadWorldUsingImageTask(const ServiceCredentials* credentials,
                                                         CacheManager* cache,
                                                         const std::string& world_id,
                                                         const std::string& image_url)
    : DownloadTask(kDownloadWorldName),
      world_files(this, credentials, cache),
      image_descriptor(this, cache),
      world_id(world_id),
      image_url(image_url) {
  result.world_id = world_id;
  result.image_url = image_url;
}

void DownloadWorldUsingImageTask::start() {
  start_timing();
  status = "Downloading creation and image...";
  progress(status, progress_value);
  world_files.id = world_id;
  world_files.on_done = [this](const WorldFilesDownloader::Result& r) { on_world_files(r); };
  world_files.start(world_id);
  image_descriptor.url = image_url;
  image_descriptor.on_done = [this](const std::string& path) { on_image_descriptor(path); };
  image_descriptor.start(image_url);
}

void DownloadWorldUsingImageTask::prepare_restart() {
  APIClientTask::prepare_restart();
  // The flags are cleared so a retry waits for both parts again.
  world_done = false;
  image_done = false;
  result = DownloadWorldUsingImageTaskResult();
  result.world_id = world_id;
  result.image_url = image_url;
}

void DownloadWorldUsingImageTask::on_world_files(const WorldFilesDownloader::Result& r) {
  result.ymin = r.ymin;
  result.ymax = r.ymax;
  result.world_path = r.path;
  world_done = true;
  // The parts may finish in either order; the second one to report triggers succeed.
  finish_if_complete();
}

void DownloadWorldUsingImageTask::on_image_descriptor(const std::string& path) {
  result.image_path = path;
  image_done = true;
  finish_if_complete();
}

void DownloadWorldUsingImageTask::finish_if_complete() {
  if (world_done && image_done) succeed();
}

void DownloadWorldUsingImageTask::deliver_result() {
  if (on_result) on_result(result);
}
