// The tasks that open a shared creation: its world files alone (to be placed on a new SDK map)
// or together with the image-target descriptor it will stand on, both parts side by side in
// the task's queue. Created by the service client; the creator sets on_result before start.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/core/download_task.h"
#include "app/core/world_files_downloader.h"

struct DownloadWorldUsingSlamTaskResult {
  int ymin = 0;
  int ymax = 255;
  std::string world_id;
  std::string world_path;
};

class DownloadWorldUsingSlamTask : public DownloadTask {
 public:
  DownloadWorldUsingSlamTask(const ServiceCredentials* credentials, CacheManager* cache,
                             const std::string& world_id);

  void start() override;
  void prepare_restart() override;
  void on_world_files(const WorldFilesDownloader::Result& r);

  WorldFilesDownloader world_files;
  std::string world_id;
  DownloadWorldUsingSlamTaskResult result;
  std::function<void(const DownloadWorldUsingSlamTaskResult&)> on_result;

 protected:
  void deliver_result() override;
};

struct DownloadWorldUsingImageTaskResult {
  int ymin = 0;
  int ymax = 255;
  std::string world_id;
  std::string world_path;
  std::string image_url;
  std::string image_path;
};

class DownloadWorldUsingImageTask : public DownloadTask {
 public:
  DownloadWorldUsingImageTask(const ServiceCredentials* credentials, CacheManager* cache,
                              const std::string& world_id, const std::string& image_url);

  void start() override;
  void prepare_restart() override;
  void on_world_files(const WorldFilesDownloader::Result& r);
  void on_image_descriptor(const std::string& path);

  WorldFilesDownloader world_files;
  ImageDescriptorDownloader image_descriptor;
  std::string world_id;
  std::string image_url;
  bool world_done = false;
  bool image_done = false;
  DownloadWorldUsingImageTaskResult result;
  std::function<void(const DownloadWorldUsingImageTaskResult&)> on_result;

 protected:
  void deliver_result() override;

 private:
  void finish_if_complete();
};
