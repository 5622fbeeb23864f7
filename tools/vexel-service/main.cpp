// vexel-service: serves the web-service protocol from a folder on this machine, so the app
// (and its tests) can download worlds, maps, image targets and placed worlds, and upload and
// log placements, without the maker's service.
#include <httplib.h>
#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/core/service_protocol.h"
#include "app/net/transfer.h"
#include "platform/command_line.h"
#include "tools/vexel-service/page_site.h"
#include "tools/vexel-service/vexel_service.h"

namespace {

const char kUsage[] =
    "usage: vexel-service [options] FOLDER\n"
    "Serves the service protocol from FOLDER (created when missing) until interrupted, and\n"
    "prints one line per request. Layout of FOLDER:\n"
    "  worlds/ID.json        world record {\"ymin\":..,\"ymax\":..}\n"
    "  models/ID             world (region) file\n"
    "  maps/ID               tracking map file\n"
    "  descriptors/MD5       image-target descriptor, named by the MD5 hex of its image URL\n"
    "  textures/NAME         backdrop textures, at /textures/NAME\n"
    "  placedworlds/ID.json  placed-world records (uploads add more, one per upload_key)\n"
    "  logs.jsonl            placement logs\n"
    "  incoming/             uploads' files while they arrive (emptied at start)\n"
    "  worlds/ID.png         a creation's image, shown on the page\n"
    "IDs are letters, digits, '_' and '-'. Point the app at it with the settings\n"
    "blockterra.api_base_url = URL/api, blockterra.map_base_url = URL/maps,\n"
    "blockterra.model_base_url = URL/models, blockterra.image_trainer_base_url = URL/trainer.\n"
    "Its web page, at URL/app/, lists the creations and placed worlds and opens them in the\n"
    "app (setting blockterra.ui_url, or vexel-app --service-url URL).\n"
    "  --port N              port (default 8090; 0 takes a free one)\n"
    "  --host ADDRESS        address to listen on (default 127.0.0.1)\n"
    "  --max-upload-mib N    largest upload body (default 64)\n"
    "  --page DIR            the page's files (default: tools/vexel-service/page, found\n"
    "                        beside the program or above it)\n"
    "  --fault PREFIX=FAULT  the next request whose path starts with PREFIX gets FAULT: a\n"
    "                        status, delay:SECONDS, drop, truncate:BYTES or empty, or\n"
    "                        delay:SECONDS,FAULT for a delay before it (repeatable)\n"
    "  --help                this text\n"
    "The signing key and the image-trainer value are the app's settings\n"
    "blockterra.api_signing_key and blockterra.image_trainer_signature (their defaults).\n";

// The flag is a volatile sig_atomic_t, a type a signal handler can set and the main loop can read.
volatile std::sig_atomic_t stop_requested = 0;

// The handler only sets the flag. The main loop checks it every 100 ms, and leaving the try block
// then destroys the server.
void on_signal(int) {
  stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global set-up comes before any thread.
  network::Transfer::global_init();
  // The signing key and trainer signature are taken from the app settings' defaults, and no option
  // changes them.
  vexel_service::Options options;
  options.signing_key = api_signing_key();
  options.trainer_signature = image_trainer_signature();
  std::string host = "127.0.0.1";
  int port = 8090;
  // Faults are gathered during parsing and added to the service only once it exists, in
  // command-line order.
  std::vector<std::pair<std::string, vexel_service::Fault>> faults;
  // The default page folder is looked up before parsing, so --page replaces it. It may be empty,
  // which only draws a warning later.
  std::string page_folder = vexel_service::find_page_folder();
  // The callback is called once per option, and the one positional argument goes into
  // options.root. A non-negative result means the program ends with that code instead of serving.
  const int code = platform::parse_command_line(
      argc, argv, "vexel-service", kUsage,
      [&](const std::string& option, const char* value) {
        if (option == "--port") {
          // The accepted range is 0 to 65535, where 0 lets the bind choose any free port.
          port = static_cast<int>(platform::parse_count_option(option, value, 0, 65535));
        } else if (option == "--host") {
          host = value;
        } else if (option == "--max-upload-mib") {
          // The value is in MiB, shifted into bytes: 64 gives 67,108,864 bytes. The accepted range
          // is 1 to 4096.
          options.max_upload_bytes =
              static_cast<std::size_t>(platform::parse_count_option(option, value, 1, 4096)) << 20;
        } else if (option == "--page") {
          page_folder = value;
        } else if (option == "--fault") {
          // The text splits at its first '=', so a prefix cannot contain '='. For example,
          // "/api/maps=503" gives the prefix "/api/maps" and the fault "503".
          const std::string text = value;
          const std::size_t equals = text.find('=');
          if (equals == std::string::npos) throw platform::UsageError("--fault needs PREFIX=FAULT");
          faults.emplace_back(text.substr(0, equals),
                              vexel_service::parse_fault(text.substr(equals + 1)));
        } else {
          throw platform::UsageError("unknown option " + option);
        }
      },
      "folder", options.root);
  if (code >= 0) return code;
  try {
    // The service is shared because the server takes it and the page-site callback below also uses
    // it.
    auto service = std::make_shared<vexel_service::Service>(options);
    for (const auto& f : faults) service->add_fault(f.first, f.second);
    // std::endl flushes each request line, so a script reading the output through a pipe sees it
    // at once.
    service->set_request_log([](const std::string& line) { std::cout << line << std::endl; });
    // Every connection holds a descriptor: the usual soft limit of 1,024 would turn clients
    // away long before the service's workers run out.
    rlimit files{};
    // The soft limit is raised to the hard limit only when it is lower, and a failure to raise it
    // is ignored.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    // The handlers are installed before the server starts, so an interrupt during start-up also
    // ends the loop below.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (page_folder.empty()) std::cerr << "vexel-service: no page folder; /app/ has no page\n";
    // The callback attaches the page site's routes to the server's routes. The server lives until
    // the loop ends and the try block closes.
    vexel_service::Server server(service, host, port, [&](httplib::Server& routes) {
      vexel_service::attach_page_site(routes, *service, page_folder);
    });
    // The first line names the service's own address alone, for scripts that start it.
    std::cout << "vexel-service: serving " << options.root << " at " << server.url() << "\n"
              << "vexel-service: its page is at " << server.url() << "/app/" << std::endl;
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } catch (const std::exception& e) {
    // Any exception from setting up or running the service ends the program with status 1.
    std::cerr << "vexel-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
