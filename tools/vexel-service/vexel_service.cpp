/*
 * Answers HTTP for a folder on disk: GET of world and placed-world records as JSON and of raw
 * model, map, texture and descriptor files, plus signed POSTs of multipart placement uploads and
 * placement log lines. attach registers catch-all GET and POST routes on an httplib server. Each
 * request first passes serve_with_faults, which takes at most one scripted fault whose prefix
 * matches the path and may delay, replace or cut the reply; dispatch then picks a handler, and
 * send_reply writes the Reply, streaming file bodies in pieces. Uploads arrive through
 * receive_form as parts staged under "incoming" and are moved into place, with the record written
 * last. mutex_ guards the fault list, the request log, the upload keys and appends to the log
 * file.
 */
#include "tools/vexel-service/vexel_service.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <stdexcept>

#include "app/core/md5_digest.h"
#include "app/core/service_protocol.h"
#include "sdk/core/file_util.h"
#include "tools/vexel-service/guarded_server.h"

namespace vexel_service {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Reply = Service::Reply;

Reply text_reply(int status, const std::string& text) {
  // The trailing newline ends plain-text answers; the empty last field means the body is held in
  // memory, not read from a file.
  return Reply{status, text + "\n", "text/plain", {}};
}

Reply json_reply(const json& value) {
  return Reply{200, value.dump(), "application/json", {}};
}

// The answer to an upload: the placed world it is stored as.
Reply saved_reply(const std::string& placed_id, const json& map_id) {
  // The shape is {"result":[{"id":ID,"map_id":M}]}. map_id is passed as JSON so that a stored
  // record's value is answered exactly as stored.
  return json_reply(json{{"result", json::array({{{"id", placed_id}, {"map_id", map_id}}})}});
}

// The file's bytes, read as they are sent: replies are never held whole, however large the
// files or however many clients fetch them at once.
Reply file_reply(const fs::path& path, const char* content_type) {
  std::error_code error;
  // A folder or an unreadable path counts as missing. Otherwise the body stays empty and the path
  // goes in the last field, which makes send_reply stream the file.
  if (!fs::is_regular_file(path, error)) return text_reply(404, "not found");
  return Reply{200, std::string(), content_type, path.string()};
}

bool read_whole(const std::string& path, std::string& out) {
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// The object stored in a record file; a damaged file is the service's fault, not the client's.
bool read_object(const std::string& path, json& out) {
  std::string text;
  if (!read_whole(path, text)) return false;
  // Parsing with exceptions off yields a discarded value on bad text, which is_object rejects. A
  // damaged record or a non-object record therefore reads as false, just like a missing file.
  out = json::parse(text, nullptr, false);
  return out.is_object();
}

bool write_whole(const std::string& path, const std::string& bytes) {
  // util::write_file takes an int count, so larger contents are refused rather than narrowed.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  return util::write_file(path, bytes.data(), static_cast<int>(bytes.size()));
}

std::string field(const std::vector<Service::Part>& parts, const std::string& name) {
  for (const auto& p : parts) {
    // Only text parts, those without a filename, count, and the first match wins. A missing field
    // gives "", which callers cannot tell from an empty field.
    if (p.name == name && p.filename.empty()) return p.content;
  }
  return std::string();
}

std::string signature(const std::string& key, const std::string& payload,
                      const std::string& device_id) {
  // This is the MD5 hex of payload, then device id, then key, concatenated. Uploads sign the
  // title; log lines sign the placed id.
  return Md5Digest(payload + device_id + key).hex();
}

bool is_log_action(const std::string& action) {
  return action == "opened_adhoc" || action == "found_adhoc" || action == "opened_place" ||
         action == "found_place";
}

// kAll as `sent` means the reply goes out whole, with no cut.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
// Each provider call copies at most 16 KiB, however much httplib asks for.
constexpr std::size_t kReplyPiece = 16 * 1024;

// Announces `length` bytes and sends the first `sent` of them (all with kAll), each piece
// copied by `read` (offset, count, out; false when it cannot), then closes when cut short.
void provide(httplib::Response& response, std::size_t length, std::size_t sent,
             const std::string& content_type,
             std::function<bool(std::size_t, std::size_t, char*)> read) {
  response.set_content_provider(
      length, content_type.c_str(),
      [length, sent, read = std::move(read)](std::size_t offset, std::size_t count,
                                             httplib::DataSink& sink) {
        // Returning false ends the reply early. Because `length` was announced, the client sees a
        // body shorter than announced. For example, with length 100 and sent 40, the first call
        // writes min(count, 40, 100, 16384) = 40 bytes, and the call at offset 40 returns false.
        if (offset >= sent || offset >= length) return false;
        std::vector<char> piece(std::min({count, sent - offset, length - offset, kReplyPiece}));
        return read(offset, piece.size(), piece.data()) && sink.write(piece.data(), piece.size());
      });
}

// Announces the body and sends its first `sent` bytes (at least one byte is announced, so
// that a cut is visibly short).
void provide_body(httplib::Response& response, std::shared_ptr<const std::string> body,
                  std::size_t sent, const std::string& content_type) {
  // A drop (sent 0) of an empty body would otherwise look like a complete empty reply.
  const std::size_t length = std::max<std::size_t>(body->size(), 1);
  provide(response, length, sent, content_type,
          [body](std::size_t offset, std::size_t count, char* out) {
            if (offset >= body->size()) return false;
            body->copy(out, count, offset);
            // copy stops at the body's end. When it ran short, false is returned before the sink
            // is written, which ends the reply.
            return offset + count <= body->size();
          });
}

// Sends the reply, only `sent` bytes of its body when a fault cuts it.
void send_reply(httplib::Response& response, const Reply& reply, std::size_t sent) {
  response.status = reply.status;
  if (!reply.file.empty()) {
    // The file is opened once per reply and shared with the provider; the deleter closes it when
    // the last copy of the lambda goes away.
    std::shared_ptr<std::FILE> file(std::fopen(reply.file.c_str(), "rb"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    std::error_code error;
    const std::uintmax_t size = fs::file_size(reply.file, error);
    // A file that vanished after file_reply's check turns the reply into a 404, whatever status it
    // had.
    if (!file || error) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    // A whole empty file is sent as plain empty content; a cut empty file goes through provide,
    // which announces one byte.
    if (size == 0 && sent == kAll) {
      response.set_content(std::string(), reply.content_type.c_str());
      return;
    }
    // A cut reply announces at least one byte, so that it is visibly cut short.
    provide(response, std::max<std::size_t>(size, 1), sent, reply.content_type,
            [file](std::size_t offset, std::size_t count, char* out) {
              // pread reads at an explicit offset, so pieces never depend on a shared file
              // position. A short read fails the piece and ends the reply.
              return ::pread(::fileno(file.get()), out, count, static_cast<off_t>(offset)) ==
                     static_cast<ssize_t>(count);
            });
    return;
  }
  if (sent == kAll) {
    response.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  provide_body(response, std::make_shared<std::string>(reply.body), sent, reply.content_type);
}

// Cuts a reply another route made to its first `sent` bytes, as send_reply cuts the service's.
void cut_reply(httplib::Response& response, std::size_t sent) {
  // The type is read from the other route's reply and removed, because provide_body sets it again
  // with the provider.
  const std::string content_type = response.get_header_value("Content-Type");
  response.headers.erase("Content-Type");
  // The body is moved into a shared string so the provider, which outlives this call, owns it.
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  provide_body(response, std::move(body), sent, content_type);
}

// Answers without reading the rest of the request's body, and ends the connection after
// the answer, so the body is never taken for a next request either.
void refuse(httplib::Response& response, int status, const char* text) {
  response.status = status;
  response.set_content(std::string(text) + "\n", "text/plain");
  // Closing after the reply keeps the unread body from being parsed as a following request on the
  // same connection.
  GuardedServer::close_after_reply(response);
}

}  // namespace

// For example, "503" gives status 503, "truncate:100" gives truncate_at 100, and "delay:2,drop"
// gives a drop after 2 seconds. "delay:1,delay:2" throws, and "delay:2" alone takes the
// single-fault path below.
Fault parse_fault(const std::string& text) {
  // "delay:SECONDS,FAULT": the other fault, once the delay has passed.
  const std::size_t comma = text.find(',');
  if (text.rfind("delay:", 0) == 0 && comma != std::string::npos) {
    Fault fault = parse_fault(text.substr(comma + 1));
    if (fault.delay_seconds > 0) {
      throw std::invalid_argument("bad fault \"" + text + "\" (one delay)");
    }
    // Only the part before the comma, "delay:SECONDS", is parsed here, to take its delay.
    fault.delay_seconds = parse_fault(text.substr(0, comma)).delay_seconds;
    return fault;
  }
  Fault fault;
  auto number_after = [&](const std::string& prefix) {
    std::size_t used = 0;
    const std::string rest = text.substr(prefix.size());
    double value = std::stod(rest, &used);
    // The `used` check rejects trailing text such as "2s". The negated comparison rejects both
    // negatives and NaN.
    if (used != rest.size() || !(value >= 0) || value > 1e9) {
      throw std::invalid_argument("bad fault " + text);
    }
    return value;
  };
  try {
    if (text == "drop") {
      fault.drop = true;
    } else if (text == "empty") {
      fault.empty = true;
    } else if (text.rfind("delay:", 0) == 0) {
      fault.delay_seconds = number_after("delay:");
    } else if (text.rfind("truncate:", 0) == 0) {
      // Fractions are dropped: "truncate:10.7" cuts after 10 bytes.
      fault.truncate_at = static_cast<long>(number_after("truncate:"));
    } else {
      std::size_t used = 0;
      // stoi throws invalid_argument or out_of_range, both logic_errors; like the throws of
      // number_after and the range check, they are rethrown below as one message listing the
      // accepted forms.
      int status = std::stoi(text, &used);
      if (used != text.size() || status < 100 || status > 599) throw std::invalid_argument(text);
      fault.status = status;
    }
  } catch (const std::logic_error&) {
    throw std::invalid_argument("bad fault \"" + text +
                                "\" (a status, delay:SECONDS, drop, truncate:BYTES or empty, or "
                                "delay:SECONDS,FAULT)");
  }
  return fault;
}

// An accepted id has 1 to 64 characters, each a letter, a digit, '_' or '-', so it can hold no
// '.', '/' or separator. Every id that becomes a path component passes through here.
bool is_safe_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

Service::Service(Options options) : options_(std::move(options)) {
  if (options_.root.empty()) throw std::runtime_error("no service folder given");
  // Every subfolder is created up front, so later handlers can write into them without creating
  // them; a failure stops construction.
  for (const char* sub : {"worlds", "models", "maps", "descriptors", "textures", "placedworlds",
                          "screenshots", "incoming"}) {
    std::error_code error;
    fs::create_directories(fs::path(options_.root) / sub, error);
    if (error) {
      throw std::runtime_error("cannot create " + (fs::path(options_.root) / sub).string() + ": " +
                               error.message());
    }
  }
  // Files of uploads that were arriving when the service last stopped.
  std::error_code error;
  // Staged upload files left from a previous run are removed; errors are ignored.
  for (const auto& entry : fs::directory_iterator(fs::path(options_.root) / "incoming", error)) {
    fs::remove_all(entry.path(), error);
  }
  // The keys of the placements stored before, so that a repeat is still known after a restart.
  const fs::path placed = fs::path(options_.root) / "placedworlds";
  // upload_keys_ is rebuilt from the stored records. Files that are not ".json", that have unsafe
  // stems or damaged contents, or whose keys are bad are skipped. If two records share a key,
  // emplace keeps the first in directory order.
  for (fs::directory_iterator it(placed, error), end; !error && it != end; it.increment(error)) {
    const std::string id = it->path().stem().string();
    json record;
    if (it->path().extension() != ".json" || !is_safe_id(id)) continue;
    if (!read_object(it->path().string(), record)) continue;
    const auto key = record.find("upload_key");
    if (key != record.end() && key->is_string() && is_safe_id(key->get<std::string>())) {
      upload_keys_.emplace(key->get<std::string>(), id);
    }
  }
}

void Service::add_fault(const std::string& path_prefix, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace_back(path_prefix, fault);
}

void Service::set_request_log(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_log_ = std::move(log);
}

bool Service::take_fault(const std::string& path, Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order added and matched by path prefix, so "/api/" catches any API
    // path. Each fault serves one request and is then erased.
    if (path.rfind(it->first, 0) == 0) {
      fault = it->second;
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

void Service::serve_with_faults(const std::string& path, httplib::Response& response,
                                const std::function<void(std::size_t sent)>& serve) {
  Fault fault;
  if (!take_fault(path, fault)) {
    serve(kAll);
    return;
  }
  // The sleep happens on the worker thread with no lock held, so other requests go on meanwhile.
  if (fault.delay_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(fault.delay_seconds));
  }
  std::size_t sent = kAll;
  if (fault.drop) sent = 0;
  if (fault.truncate_at >= 0) sent = static_cast<std::size_t>(fault.truncate_at);
  // A status fault replaces the route's answer with "scripted fault" text, cut to `sent`. For
  // example, truncate:5 on a status fault would send "scrip" against an announced length of 15.
  if (fault.status > 0) {
    send_reply(response, text_reply(fault.status, "scripted fault"), sent);
  } else if (fault.empty) {
    send_reply(response, Reply{200, std::string(), "application/octet-stream", {}}, sent);
  } else {
    serve(sent);
  }
}

Service::RouteHandler Service::with_faults(RouteHandler route) {
  return [this, route = std::move(route)](const httplib::Request& request,
                                          httplib::Response& response) {
    // This lets routes outside the service, such as the page site's, share the same faults: the
    // route builds its whole reply first, and cut_reply trims it afterwards.
    serve_with_faults(request.path, response, [&](std::size_t sent) {
      route(request, response);
      if (sent != kAll) cut_reply(response, sent);
    });
  };
}

std::string Service::new_id(const char* prefix) {
  // One generator is seeded once and shared. Its only caller, handle_upload, holds mutex_. XOR
  // with the rising counter varies the value further. The 16 hex digits plus the prefix give
  // 17-character ids, within is_safe_id's 64.
  static std::mt19937_64 rng(std::random_device{}());
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(rng()) ^ (++id_counter_));
  return std::string(prefix) + hex;
}

Reply Service::dispatch(const std::string& method, const std::string& path,
                        const std::map<std::string, std::string>& query,
                        const std::vector<Part>& parts) {
  // The id segment may be empty or unsafe here; handle_log rejects it.
  static const std::regex log_path("^/api/placedworlds/([^/]*)/log/$");
  auto param = [&](const char* name) {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  };
  // Methods other than GET and POST get 405. POST answers only the upload path and the log path.
  if (method == "GET") return handle_get(path, query);
  if (method != "POST") return text_reply(405, "method not allowed");
  if (path == "/api/placedworlds/") return handle_upload(parts, param("sig"));
  std::smatch match;
  if (std::regex_match(path, match, log_path)) {
    return handle_log(match[1].str(), parts, param("sig"));
  }
  return text_reply(404, "not found");
}

Reply Service::handle_get(const std::string& path,
                          const std::map<std::string, std::string>& query) {
  static const std::regex route(
      "^/(api/worlds|api/placedworlds|models|maps|textures)/([^/]*)(/?)$");
  const fs::path root(options_.root);
  if (path == "/trainer/imagetrainer/") {
    auto s = query.find("s");
    if (s == query.end() || s->second != options_.trainer_signature) {
      return text_reply(403, "bad signature");
    }
    auto url = query.find("imageurl");
    if (url == query.end() || url->second.empty()) return text_reply(400, "no imageurl");
    // Not made yet: the app tells the user it is being generated.
    const fs::path file = root / "descriptors" / Md5Digest(url->second).hex();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return text_reply(404, "not generated");
    return file_reply(file, "application/octet-stream");
  }
  std::smatch match;
  if (!std::regex_match(path, match, route)) return text_reply(404, "not found");
  const std::string kind = match[1].str();
  const std::string id = match[2].str();
  const bool record = kind.rfind("api/", 0) == 0;
  // Textures keep their extension; everything else is a plain id.
  const std::string::size_type dot = kind == "textures" ? id.rfind('.') : std::string::npos;
  const bool safe = dot == std::string::npos
                        ? is_safe_id(id)
                        : is_safe_id(id.substr(0, dot)) && is_safe_id(id.substr(dot + 1));
  if (!safe) return text_reply(404, "not found");
  if (record != (match[3].length() == 1)) return text_reply(404, "not found");
  if (record) {
    const char* folder = kind == "api/worlds" ? "worlds" : "placedworlds";
    const fs::path file = root / folder / (id + ".json");
    // A missing record gives 404; a present but unreadable or non-object one gives 500.
    if (!fs::exists(file)) return text_reply(404, "not found");
    json object;
    if (!read_object(file.string(), object)) return text_reply(500, "damaged record");
    return json_reply(json{{"result", json::array({object})}});
  }
  return file_reply(root / kind / id,
                    kind == "textures" ? "image/png" : "application/octet-stream");
}

Reply Service::handle_upload(const std::vector<Part>& parts, const std::string& sig) {
  const fs::path root(options_.root);
  const std::string device_id = field(parts, "device_id");
  const std::string title = field(parts, "title");
  // The signature is checked before any lookup, so an unsigned request learns nothing about which
  // worlds exist.
  if (sig != signature(options_.signing_key, title, device_id)) {
    return text_reply(403, "bad signature");
  }
  const std::string world_id = field(parts, "world_id");
  if (!is_safe_id(world_id) || !fs::exists(root / "models" / world_id)) {
    return text_reply(400, "unknown world_id");
  }
  const std::string transform = field(parts, "transform");
  if (transform.empty()) return text_reply(400, "no transform");
  const std::string image_id = field(parts, "image_id");
  const std::string inset_mode = field(parts, "inset_mode");
  // inset_mode must parse as a JSON object, but it is stored as the raw string it arrived as.
  if (!inset_mode.empty() && !json::parse(inset_mode, nullptr, false).is_object()) {
    return text_reply(400, "inset_mode is no JSON object");
  }
  // The same placement sent again (its reply was lost, or its sender gave up waiting): once
  // only. A sender that names no key gets a new placed world for every upload.
  const std::string upload_key = field(parts, "upload_key");
  if (!upload_key.empty() && !is_safe_id(upload_key)) return text_reply(400, "bad upload_key");
  const Part* map = nullptr;
  std::vector<const Part*> screenshots;
  // Screenshot parts are data0 to data999. They are stored renumbered in the order received, so
  // parts data0 and data5 become data0 and data1. If several parts are named "map", the last one
  // wins.
  static const std::regex screenshot_name("^data[0-9]{1,3}$");
  for (const Part& p : parts) {
    if (p.filename.empty()) continue;
    if (p.name == "map") map = &p;
    if (std::regex_match(p.name, screenshot_name)) screenshots.push_back(&p);
  }
  // An upload needs either an image_id or a non-empty map file. With an image_id, any map part
  // stays unused and is removed later, in attach's POST route.
  if (image_id.empty() && (!map || map->size == 0)) return text_reply(400, "no map file");
  if (!image_id.empty() && !is_fetchable_url(image_id)) return text_reply(400, "bad image_id");

  json record{{"world_id", world_id}, {"transform", transform}};
  json world;
  if (read_object((root / "worlds" / (world_id + ".json")).string(), world)) {
    if (world.contains("ymin")) record["world_ymin"] = world["ymin"];
    if (world.contains("ymax")) record["world_ymax"] = world["ymax"];
  }
  if (!inset_mode.empty()) record["inset_mode"] = inset_mode;
  for (const char* name : {"title", "desc", "device_id", "device_type", "lat", "long"}) {
    record[name] = field(parts, name);
  }

  if (!upload_key.empty()) record["upload_key"] = upload_key;

  // The key is looked up and taken under the one lock, so two uploads of a placement that
  // arrive together store it once.
  std::lock_guard<std::mutex> lock(mutex_);
  Reply stored;
  if (!upload_key.empty() && stored_under_key(upload_key, stored)) return stored;
  std::string placed_id;
  // Ids are redrawn until no record uses one.
  do {
    placed_id = new_id("p");
  } while (fs::exists(root / "placedworlds" / (placed_id + ".json")));
  std::vector<fs::path> written;
  auto store = [&](const fs::path& path, const std::string& bytes) {
    if (!write_whole(path.string(), bytes)) return false;
    written.push_back(path);
    return true;
  };
  // A file part is already whole on disk: it only moves into place.
  auto place = [&](const fs::path& path, const Part& part) {
    std::error_code error;
    fs::rename(part.path, path, error);
    if (error) return false;
    written.push_back(path);
    return true;
  };
  bool ok = true;
  if (image_id.empty()) {
    // The map id shares the placed id's hex: "p0123..." gives "m0123...".
    const std::string map_id = "m" + placed_id.substr(1);
    record["map_id"] = map_id;
    ok = place(root / "maps" / map_id, *map);
  } else {
    record["map_id"] = image_id;
    record["image_id"] = image_id;
    record["map_type"] = true;
  }
  if (ok && !screenshots.empty()) {
    const fs::path folder = root / "screenshots" / placed_id;
    std::error_code error;
    fs::create_directories(folder, error);
    for (std::size_t i = 0; ok && i < screenshots.size(); ++i) {
      ok = place(folder / ("data" + std::to_string(i)), *screenshots[i]);
    }
  }
  // The record goes last: a placement is found only once all its files are in place.
  if (ok) ok = store(root / "placedworlds" / (placed_id + ".json"), record.dump());
  if (!ok) {
    // Files already moved or written for this placement are removed, so a failed upload leaves no
    // record behind.
    for (const fs::path& path : written) util::remove_file(path.string());
    return text_reply(500, "could not store the placement");
  }
  // The key is remembered only after the record is stored, so a failed upload can be sent again
  // under the same key.
  if (!upload_key.empty()) upload_keys_[upload_key] = placed_id;
  return saved_reply(placed_id, record["map_id"]);
}

bool Service::stored_under_key(const std::string& key, Reply& reply) {
  const auto found = upload_keys_.find(key);
  if (found == upload_keys_.end()) return false;
  json record;
  // A record removed (or damaged) since: the placement is stored again.
  const fs::path file = fs::path(options_.root) / "placedworlds" / (found->second + ".json");
  // A record without map_id is treated like a missing one: stored_under_key returns false, so the
  // upload stores a new placement.
  if (!read_object(file.string(), record) || !record.contains("map_id")) return false;
  reply = saved_reply(found->second, record["map_id"]);
  return true;
}

Reply Service::handle_log(const std::string& placed_id, const std::vector<Part>& parts,
                          const std::string& sig) {
  const std::string device_id = field(parts, "device_id");
  // The id is checked before the signature, which covers placed_id followed by device_id.
  if (!is_safe_id(placed_id)) return text_reply(404, "not found");
  if (sig != signature(options_.signing_key, placed_id, device_id)) {
    return text_reply(403, "bad signature");
  }
  const fs::path root(options_.root);
  if (!fs::exists(root / "placedworlds" / (placed_id + ".json"))) {
    return text_reply(404, "not found");
  }
  const std::string action = field(parts, "action");
  if (!is_log_action(action)) return text_reply(400, "unknown action");
  json entry{{"placed_id", placed_id},     {"action", action},
             {"device_id", device_id},     {"device_type", field(parts, "device_type")},
             {"lat", field(parts, "lat")}, {"long", field(parts, "long")}};
  const std::string line = entry.dump() + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // One write of a whole line in append mode: readers never see half a line.
  std::FILE* file = std::fopen((root / "logs.jsonl").string().c_str(), "ab");
  if (!file) return text_reply(500, "could not log");
  bool ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // fclose's result counts too, because buffered bytes are written when the file closes.
  ok = std::fclose(file) == 0 && ok;
  return ok ? text_reply(200, "ok") : text_reply(500, "could not log");
}

bool Service::declared_too_large(const httplib::Request& request) const {
  const std::string length = request.get_header_value("Content-Length");
  if (length.empty()) return false;
  // The 18-digit limit keeps stoull from overflowing. Any non-digit, as in "-1" or " 5", counts as
  // too large and is refused with 413.
  const bool digits =
      length.size() <= 18 &&
      std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); });
  return !digits || std::stoull(length) > options_.max_upload_bytes;
}

bool Service::receive_form(const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& read, std::vector<Part>& parts) {
  const std::string boundary = multipart_boundary(request.get_header_value("Content-Type"));
  if (boundary.empty()) {
    refuse(response, 400, "form data expected");
    return false;
  }
  // Refused before a byte of the body is read. Bodies without an announced length (chunked)
  // are capped as they arrive.
  if (declared_too_large(request)) {
    refuse(response, 413, "too large");
    return false;
  }
  // The counter is raised right after the Slot is made, and the Slot's destructor lowers it on
  // every return, including the busy refusal. For example, with a limit of 2, a third concurrent
  // upload sees 3 and gets 503.
  struct Slot {
    std::atomic<int>& count;
    ~Slot() { --count; }
  } slot{uploads_in_progress_};
  if (++uploads_in_progress_ > options_.max_uploads_at_once) {
    refuse(response, 503, "busy");
    return false;
  }
  FormLimits limits;
  limits.max_parts = options_.max_parts;
  limits.max_text_bytes = options_.max_text_field_bytes;
  limits.max_text_total_bytes = options_.max_text_total_bytes;
  limits.max_body_bytes = options_.max_upload_bytes;
  MultipartReader reader(boundary, limits, (fs::path(options_.root) / "incoming").string());
  // The reader enforces the form limits, the body cap included, as the bytes arrive; its result
  // decides the answer below.
  read([&](const char* data, std::size_t length) { return reader.feed(data, length); });
  switch (reader.finish()) {
    case MultipartReader::Outcome::complete:
      parts = reader.take_parts();
      return true;
    case MultipartReader::Outcome::too_large:
      refuse(response, 413, "too large");
      return false;
    case MultipartReader::Outcome::storage_failed:
      refuse(response, 500, "could not store the upload");
      return false;
    // Outcomes other than the three named ones are answered as a malformed form, 400.
    default:
      refuse(response, 400, "bad form");
      return false;
  }
}

void Service::attach(httplib::Server& server) {
  server.set_payload_max_length(options_.max_upload_bytes);
  auto respond = [this](const httplib::Request& request, httplib::Response& response,
                        const std::vector<Part>& parts) {
    serve_with_faults(request.path, response, [&](std::size_t sent) {
      std::map<std::string, std::string> query;
      for (const auto& p : request.params) query.emplace(p.first, p.second);
      send_reply(response, dispatch(request.method, request.path, query, parts), sent);
    });
  };
  // Routes registered earlier, such as those added in Server's constructor, are matched before
  // this catch-all.
  server.Get(".*", [respond](const httplib::Request& request, httplib::Response& response) {
    respond(request, response, {});
  });
  // A client that waits for "100 Continue" learns of an over-large body before sending it.
  server.set_expect_100_continue_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (!declared_too_large(request)) return 100;
        refuse(response, 413, "too large");
        return 413;
      });
  server.Post(".*", [this, respond](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& read) {
    std::vector<Part> parts;
    // On failure, receive_form has already set the refusal on the response.
    if (!receive_form(request, response, read, parts)) return;
    respond(request, response, parts);
    // Staged files that did not move into place.
    for (const Part& part : parts) {
      if (!part.path.empty()) util::remove_file(part.path);
    }
  });
  server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    // The lock guards request_log_ against set_request_log while workers log concurrently.
    std::lock_guard<std::mutex> lock(mutex_);
    if (request_log_) {
      request_log_(request.method + " " + request.target + " " + std::to_string(response.status));
    }
  });
}

Server::Server(std::shared_ptr<Service> service, const std::string& host, int port,
               const std::function<void(httplib::Server&)>& add_routes)
    : service_(std::move(service)), host_(host) {
  ConnectionLimits limits;
  // Room for the form's framing around the largest upload; the form reader holds the cap.
  limits.max_post_body_bytes =
      2 * static_cast<std::uint64_t>(service_->options().max_upload_bytes) + (1 << 20);
  server_ = std::make_unique<GuardedServer>(limits);
  server_->set_tcp_nodelay(true);
  // Extra routes go in before attach, whose catch-all routes would otherwise take their requests.
  if (add_routes) add_routes(*server_);
  service_->attach(*server_);
  // Binding port 0 picks a free port, which port_ then holds.
  port_ = server_->bind(host, port);
  if (port_ <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This polls every millisecond for up to 10 seconds. On timeout the thread is stopped and joined
  // before throwing, because no destructor runs for a constructor that throws, and a joinable
  // std::thread destroyed unjoined would terminate the program.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("the service did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Server::~Server() {
  // stop makes listen_after_bind return, so the join below ends.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string Server::url() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

}  // namespace vexel_service
