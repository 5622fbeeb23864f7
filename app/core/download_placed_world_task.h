// Opens a shared placement: its record from the service, then side by side the world files,
// either the tracking map or the image-target descriptor it stands on (world, map and
// descriptor through the file cache), and the backdrop texture its inset mode names (fetched
// on every open, kept only in the result). Exactly one report per run; the first failure stops
// the run and nothing of it is reused by a retry. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/core/download_task.h"
#include "app/core/world_files_downloader.h"

struct DownloadPlacedWorldTaskResult {
  std::string placed_id;
  std::string world_id;
  std::string world_path;
  int ymin = 0;
  int ymax = 255;
  std::string transform;   // the world transform's wire text
  std::string map_id;      // as received, also when it names an image target
  std::string map_path;    // empty when the image part ran
  std::string image_path;  // empty when the map part ran
  // The backdrop, set only with an inset mode; the defaults otherwise.
  bool has_inset = false;
  float box_scale[3] = {1.0f, 1.0f, 1.0f};
  double sky_scale = 0.8;
  bool render_frame = true;
  double frame_depth = 0.04;
  std::string background = "box";  // "box" or "sky"
  std::string texture;             // the texture reply's bytes; empty when there is none
};

class DownloadPlacedWorldTask : public DownloadTask {
 public:
  DownloadPlacedWorldTask(const ServiceCredentials* credentials, CacheManager* cache,
                          const std::string& placed_id);

  void start() override;
  // Resets the parts, their flags and the result, so a retry judges everything afresh.
  void prepare_restart() override;

  void request_metadata(const std::string& id);
  void on_metadata(network::HTTPRequest request);
  // Fills the backdrop fields; false (the task has failed) when the text is no JSON object
  // or a field does not convert.
  bool parse_inset_mode(const std::string& text);
  void download_texture(const std::string& url);
  void on_texture(network::HTTPRequest request);
  void download_map(const std::string& map_id);
  void on_map_file(network::HTTPRequest request);
  void on_world_files(const WorldFilesDownloader::Result& r);
  void on_image_descriptor(const std::string& path);

  const ServiceCredentials* credentials;
  CacheManager* cache;
  WorldFilesDownloader world_files;
  ImageDescriptorDownloader image_descriptor;
  std::string placed_id;
  std::string image_id;
  bool needs_texture = false;
  bool world_done = false;
  bool map_done = false;
  bool image_done = false;
  DownloadPlacedWorldTaskResult result;
  std::function<void(const DownloadPlacedWorldTaskResult&)> on_result;

 protected:
  void deliver_result() override;

 private:
  void check_completion();
};
