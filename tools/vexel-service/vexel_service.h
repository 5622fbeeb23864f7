// A local stand-in for the maker's web service, for tests and for running the app here: it
// serves the service protocol from a folder and takes placement uploads and logs, storing each
// upload as a new placed world that a later download finds, once per upload key: an upload that
// repeats the key of a stored one (the app's Retry or Save again) gets that placed world back
// and stores nothing. Its input is hostile: ids are
// letters, digits, "_" and "-" only (no path leaves the folder), bodies and parts are capped
// and refused before they are read where their length says so, uploaded files go to disk as
// they arrive, signatures are checked, and every file is written whole or not at all.
// Thread-safe: the HTTP server calls the handlers from its worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vexel-service/multipart_reader.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace vexel_service {

class GuardedServer;

// The folder:
//   worlds/ID.json        world record object ("ymin", "ymax")      GET /api/worlds/ID/
//   models/ID             world (region) file                        GET /models/ID
//   maps/ID               tracking map file                          GET /maps/ID
//   descriptors/MD5       image-target descriptor, MD5 of its URL    GET /trainer/imagetrainer/
//   textures/ID[.EXT]     backdrop textures                          GET /textures/ID[.EXT]
//   placedworlds/ID.json  placed-world record object, with the upload GET /api/placedworlds/ID/
//                         key it was stored under ("upload_key")
//   screenshots/ID/dataN  an upload's screenshots
//   logs.jsonl            one line per placement log                 POST /api/placedworlds/ID/log/
//   incoming/             uploads' files while they arrive (emptied at start)
// An upload (POST /api/placedworlds/) of a map placement stores its map as maps/<new id>.
struct Options {
  std::string root;
  std::string signing_key;        // checks the two POST signatures
  std::string trainer_signature;  // the "s" every image-trainer request must carry
  std::size_t max_upload_bytes = std::size_t{64} << 20;
  std::size_t max_text_field_bytes = 64 * 1024;
  std::size_t max_text_total_bytes = 256 * 1024;  // all text fields of one request
  std::size_t max_parts = 64;
  // Form bodies being received at once; more are answered 503 before their bodies are read.
  int max_uploads_at_once = 16;
};

// A scripted fault, used once by the next request whose path starts with its prefix.
struct Fault {
  int status = 0;              // above 0: this status with a short body instead of the reply
  double delay_seconds = 0.0;  // before anything is sent
  bool drop = false;           // the status line and headers, then the connection closes
  long truncate_at = -1;       // from 0: announces the whole body, sends this many bytes, closes
  bool empty = false;          // status 200 with an empty body
};

// "500", "delay:1.5", "drop", "truncate:100", "empty", or a delay before another fault
// ("delay:8,500"); throws std::invalid_argument.
Fault parse_fault(const std::string& text);

// Letters, digits, "_" and "-", 1 to 64 of them.
bool is_safe_id(const std::string& id);

class Service {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::string file;  // when set, the reply is this file's bytes, read as they are sent
  };
  // A file part's bytes are in the file at its `path` (staged under incoming/).
  using Part = FormPart;

  // Creates the folder's subfolders when missing; throws std::runtime_error when it cannot.
  explicit Service(Options options);

  using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Registers every route on the server (and its body cap).
  void attach(httplib::Server& server);
  void add_fault(const std::string& path_prefix, const Fault& fault);
  // Another route of the same server (the page site's) under the faults scripted here, as
  // the service's own routes are.
  RouteHandler with_faults(RouteHandler route);
  // Receives one line per request ("METHOD TARGET STATUS BYTES"), one call at a time.
  void set_request_log(std::function<void(const std::string&)> log);

  // The reply to a request, faults aside. query: the first value of each parameter.
  Reply dispatch(const std::string& method, const std::string& path,
                 const std::map<std::string, std::string>& query, const std::vector<Part>& parts);

  const Options& options() const { return options_; }

 private:
  Reply handle_get(const std::string& path, const std::map<std::string, std::string>& query);
  // Reads a form body into parts within the caps; false (with the refusal in the response)
  // when it is refused.
  bool receive_form(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& read, std::vector<Part>& parts);
  bool declared_too_large(const httplib::Request& request) const;
  Reply handle_upload(const std::vector<Part>& parts, const std::string& signature);
  Reply handle_log(const std::string& placed_id, const std::vector<Part>& parts,
                   const std::string& signature);
  bool take_fault(const std::string& path, Fault& fault);
  // Serves a request under the fault scripted for its path, if any: the fault's delay comes
  // first, its status or empty reply stands in for the one `serve` makes, and a drop or a cut
  // has `serve` send only the first `sent` bytes of its body (all: the largest size_t).
  void serve_with_faults(const std::string& path, httplib::Response& response,
                         const std::function<void(std::size_t sent)>& serve);
  std::string new_id(const char* prefix);
  // The reply for a placed world already stored under this upload key; false when there is
  // none. Called with mutex_ held.
  bool stored_under_key(const std::string& key, Reply& reply);

  Options options_;
  std::mutex mutex_;  // guards the faults, the log sink, id making and writes
  std::vector<std::pair<std::string, Fault>> faults_;
  std::function<void(const std::string&)> request_log_;
  unsigned long long id_counter_ = 0;
  // Upload key -> placed-world id, read from the records at start and kept with each store.
  std::map<std::string, std::string> upload_keys_;
  std::atomic<int> uploads_in_progress_{0};
};

// The service on its own HTTP server and thread, until destroyed. The server gives every
// connection a worker of its own (up to a cap) and time-outs for its reads, so slow clients
// delay nobody else.
class Server {
 public:
  // Port 0 takes a free one. Throws std::runtime_error when it cannot listen. add_routes, when
  // given, registers further routes ahead of the service's own (the page site, say).
  Server(std::shared_ptr<Service> service, const std::string& host, int port,
         const std::function<void(httplib::Server&)>& add_routes = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://HOST:PORT"
  std::string url() const;
  Service& service() { return *service_; }

 private:
  std::shared_ptr<Service> service_;
  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace vexel_service
