/*
 * Serves a small web page and the data it shows under /app on the service's HTTP server, reading
 * everything from disk on each request. attach_page_site registers routes for the page's own
 * files, a JSON listing built by creations_json, and world images and screenshots under the
 * service's root. Every file response goes through send_file, which reads through the size-capped
 * read_small_file and turns any failure into a 404. record_ids and record_at turn a folder of
 * "ID.json" records into sorted ids and parsed objects.
 */
#include "tools/vexel-service/page_site.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/app_paths.h"
#include "sdk/core/file_util.h"
#include "tools/vexel-service/vexel_service.h"

namespace vexel_service {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The page's files are small; a record or an image past these is not one of ours.
constexpr std::uintmax_t kMaxServedBytes = 16 << 20;
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;

// The bytes of a regular file within the cap; false for anything else.
bool read_small_file(const fs::path& path, std::uintmax_t cap, std::string& out) {
  std::error_code error;
  // Any filesystem error, a non-regular file or a size over the cap all count as unreadable.
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > cap || error) return false;
  std::vector<unsigned char> bytes;
  if (!util::read_regular_file(path.string(), bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

json record_at(const fs::path& path) {
  std::string text;
  if (!read_small_file(path, kMaxRecordBytes, text)) return json::object();
  // Parsing without exceptions turns malformed text into a discarded value, which the object check
  // then replaces with an empty object.
  json value = json::parse(text, nullptr, false);
  return value.is_object() ? value : json::object();
}

std::string text_in(const json& record, const char* key, const std::string& fallback) {
  const auto found = record.find(key);
  // Gives the fallback when the key is missing or holds a non-string, such as a number.
  return found != record.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The ids of the records in a folder ("ID.json" with a safe id), newest first when asked.
std::vector<std::string> record_ids(const fs::path& folder, bool newest_first) {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || !is_safe_id(path.stem().string())) continue;
    std::error_code time_error;
    // On a failed lookup the time is the minimum file time, so with newest_first that record sorts
    // last.
    found.emplace_back(fs::last_write_time(path, time_error), path.stem().string());
  }
  std::sort(found.begin(), found.end(), [newest_first](const auto& a, const auto& b) {
    // Equal times, or no time ordering at all, fall back to ascending id so the order is stable
    // between calls.
    if (newest_first && a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> ids;
  for (const auto& entry : found) {
    // The cap applies after sorting, so with newest_first only the most recent records are kept.
    if (ids.size() >= static_cast<size_t>(kMaxListedItems)) break;
    ids.push_back(entry.second);
  }
  return ids;
}

const char* content_type_of(const std::string& name) {
  const std::string extension = fs::path(name).extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

void send_file(httplib::Response& response, const fs::path& path, const char* content_type) {
  std::string bytes;
  if (!read_small_file(path, kMaxServedBytes, bytes)) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
    return;
  }
  // The page changes while a developer works on it; the app should never show an old one.
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(bytes), content_type);
}

}  // namespace

std::string find_page_folder() {
  return platform::folder_beside_program("tools/vexel-service/page");
}

std::string creations_json(const std::string& root) {
  const fs::path folder(root);
  json creations = json::array();
  for (const std::string& id : record_ids(folder / "worlds", false)) {
    std::error_code error;
    // A world is listed only when its file under models exists beside its record.
    if (!fs::is_regular_file(folder / "models" / id, error)) continue;
    const json record = record_at(folder / "worlds" / (id + ".json"));
    const bool image = fs::is_regular_file(folder / "worlds" / (id + ".png"), error);
    creations.push_back({{"id", id},
                         {"name", text_in(record, "name", id)},
                         {"image", image ? json("/app/images/" + id) : json(nullptr)},
                         {"link", "realmscope://world/" + id + "/open"}});
  }
  json placed = json::array();
  for (const std::string& id : record_ids(folder / "placedworlds", true)) {
    const json record = record_at(folder / "placedworlds" / (id + ".json"));
    std::error_code error;
    // Only the first screenshot, data0, is checked, and it matches the "/0" address served below.
    const bool image = fs::is_regular_file(folder / "screenshots" / id / "data0", error);
    placed.push_back({{"id", id},
                      {"title", text_in(record, "title", "")},
                      {"world_id", text_in(record, "world_id", "")},
                      {"image", image ? json("/app/screenshots/" + id + "/0") : json(nullptr)},
                      {"link", "realmscope://placed_world/" + id + "/open"}});
  }
  // The replace handler writes invalid UTF-8 in names or titles as replacement characters instead
  // of throwing.
  return json{{"creations", creations}, {"placed_worlds", placed}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

void attach_page_site(httplib::Server& server, Service& service, const std::string& page_folder) {
  const std::string root = service.options().root;
  const fs::path folder(root);
  const fs::path page(page_folder);
  // Faults scripted on the service reach the page's routes too, so a failing page can be tried.
  const auto get = [&server, &service](const char* pattern, Service::RouteHandler route) {
    server.Get(pattern, service.with_faults(std::move(route)));
  };
  get("/app", [](const httplib::Request&, httplib::Response& response) {
    // The trailing slash makes relative links inside index.html resolve under /app/.
    response.set_redirect("/app/", 301);
  });
  get("/app/", [page](const httplib::Request&, httplib::Response& response) {
    // An empty page folder would make the path relative, so it is refused outright.
    if (page.empty()) {
      response.status = 404;
      response.set_content("this service has no page folder\n", "text/plain");
      return;
    }
    send_file(response, page / "index.html", content_type_of("index.html"));
  });
  get(R"(/app/creations\.json)", [root](const httplib::Request&, httplib::Response& response) {
    // The listing is rebuilt on every request, and no-store keeps it as fresh as the files.
    response.set_header("Cache-Control", "no-store");
    response.set_content(creations_json(root), "application/json");
  });
  // An address naming what the service could not have made is sent a missing file's 404.
  get(R"(/app/images/([^/]+))",
      [folder](const httplib::Request& request, httplib::Response& response) {
        const std::string id = request.matches[1];
        // An empty path fails read_small_file, so an unsafe id gets the same 404 as a missing
        // image.
        send_file(response, is_safe_id(id) ? folder / "worlds" / (id + ".png") : "", "image/png");
      });
  get(R"(/app/screenshots/([^/]+)/([0-9]{1,3}))",
      [folder](const httplib::Request& request, httplib::Response& response) {
        const std::string id = request.matches[1];
        // The one to three digits go straight into the name, so "/app/screenshots/a/12" reads
        // "data12" and "007" reads "data007".
        const std::string name = "data" + std::string(request.matches[2]);
        send_file(response, is_safe_id(id) ? folder / "screenshots" / id / name : "", "image/jpeg");
      });
  get(R"(/app/([^/]+))", [page](const httplib::Request& request, httplib::Response& response) {
    // The pattern admits only a lowercase name with one of four extensions, so no slash or ".."
    // can reach the path join.
    static const std::regex file_name("^[a-z0-9_-]{1,64}\\.(html|js|css|png)$");
    const std::string name = request.matches[1];
    const bool ours = !page.empty() && std::regex_match(name, file_name);
    send_file(response, ours ? page / name : "", content_type_of(name));
  });
}

}  // namespace vexel_service
