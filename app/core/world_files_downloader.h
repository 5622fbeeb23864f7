// The two reusable download parts of the service tasks: the world files (the world record,
// whose vertical range is read on every run, then the world file through the cache) and the
// image-target descriptor from the image trainer (through the cache). Each lives inside its
// owner task, sends its requests through the owner's queue and reports failures through the
// owner; only complete replies of status 200 are cached. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/core/api_client_task.h"
#include "app/core/service_protocol.h"
#include "app/core/service_record.h"

class CacheManager;

class WorldFilesDownloader {
 public:
  struct Result {
    int ymin = 0;
    int ymax = 255;
    std::string path;  // the world file in the cache
  };

  WorldFilesDownloader(APIClientTask* owner, const ServiceCredentials* credentials,
                       CacheManager* cache);

  // Starts afresh: nothing of an earlier run is kept. Ends with on_done or an owner failure.
  void start(const std::string& world_id);
  void on_world_metadata(network::HTTPRequest request);
  void download_model_file(const std::string& world_id);
  void on_model_file(network::HTTPRequest request);
  void deliver();

  // Sends the invalid-reply report of an unreadable service record to analytics.
  static void describe_invalid_response(const network::HTTPRequest& request);

  APIClientTask* owner;
  const ServiceCredentials* credentials;
  CacheManager* cache;
  std::string id;
  Result result;
  std::function<void(const Result&)> on_done;
};

class ImageDescriptorDownloader {
 public:
  ImageDescriptorDownloader(APIClientTask* owner, CacheManager* cache);

  // Delivers at once when the cache holds the descriptor; else asks the image trainer.
  void start(const std::string& image_url);
  void on_response(network::HTTPRequest request);
  void deliver(const std::string& path);

  // Whether a trainer status means the descriptor is still being made (no Retry helps now).
  static bool is_not_ready_status(int status);

  APIClientTask* owner;
  CacheManager* cache;
  std::string url;
  std::function<void(const std::string&)> on_done;
};

// Reads a service record and the fields the reader needs in one guarded unit: an unreadable
// reply is reported (describe_invalid_response) and fails the owner as a corrupt reply, and so
// does a field that does not convert (without the report). True when `read` ran through.
bool read_reply_record(APIClientTask* owner, const network::HTTPRequest& reply,
                       const std::string& key,
                       const std::function<void(const ServiceRecord&)>& read);

// Judges the reply of a file download: a status other than 200 fails the owner with a server
// error and an empty body as a corrupt reply, so neither is ever cached. True when `body` holds
// the file.
bool read_file_reply(APIClientTask* owner, const network::HTTPRequest& reply,
                     network::DataBuffer& body);
