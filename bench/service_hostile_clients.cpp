// The local service program under hostile clients, each case against a fresh vexel-service
// process (found beside this program's folder, or named by VEXEL_SERVICE_PROGRAM, so an older
// build can be measured the same way): uploads that announce or stream 1 GiB, one of 10,000
// tiny parts, a request head without end, and 1,000 slow connections held open while 500
// ordinary GETs are made. The counters are what matters: the service's peak resident memory,
// how much of the body it took, and how many GETs were answered within 1 and within 30 s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/vexel-service/testing/hostile_client.h"

namespace {

namespace fs = std::filesystem;
using vexel_service::testing::BodySource;
using vexel_service::testing::send_regardless;
using vexel_service::testing::Socket;

// 1 << 30 = 1,073,741,824 bytes; it is the size announced to upload_head and the limit handed to
// send_regardless in the 1 GiB cases.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// The same boundary goes to upload_head and into every part head built below, so the delimiters in
// the body agree with the head.
const std::string kBoundary = "hostile-boundary";

// The environment variable wins when set. Otherwise the path climbs two folders from this running
// program, so /x/bench/prog becomes /x/bin/vexel-service. That lookup reads /proc and so needs
// Linux.
std::string program() {
  if (const char* named = std::getenv("VEXEL_SERVICE_PROGRAM")) return named;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vexel-service")
      .string();
}

// One vexel-service process on a free port over a fresh folder, ended on destruction.
class ServiceProcess {
 public:
  ServiceProcess() {
    // The folder is named by this process id, and leftovers from an earlier run with the same id
    // are removed first.
    root_ = fs::temp_directory_path() / ("bench_service_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const fs::path folder = root_ / "service";
    fs::create_directories(folder / "worlds");
    fs::create_directories(folder / "models");
    // World w1 and its 1,000-byte model give the GETs in BM_GetsBesideSlowConnections a world that
    // exists.
    std::ofstream(folder / "worlds" / "w1.json") << R"({"ymin":3,"ymax":70})";
    std::ofstream(folder / "models" / "w1") << std::string(1000, 'w');
    const std::string out = (root_ / "service.out").string();
    const std::string binary = program();
    // The child sends its stdout to service.out, which the parent polls for the port line. The
    // child asks for port 0, so the real port is known only from that output.
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* f = std::freopen(out.c_str(), "w", stdout);
      (void)f;
      ::execl(binary.c_str(), binary.c_str(), "--port", "0", folder.c_str(),
              static_cast<char*>(nullptr));
      // Reached only if execl fails. _Exit ends the forked child without running exit handlers or
      // destructors copied from the parent.
      std::_Exit(127);
    }
    // The service names its address in its first line.
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(out);
      std::string line;
      std::getline(in, line);
      const std::size_t colon = line.rfind(':');
      if (line.find(" at http://") != std::string::npos && colon != std::string::npos) {
        port_ = std::atoi(line.c_str() + colon + 1);
      }
    }
  }
  // SIGTERM first, with up to 300 polls of 10 ms (about 3 s) to exit on its own, then SIGKILL and
  // a blocking waitpid.
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  int port() const { return port_; }
  // The process's peak resident memory so far, in MB.
  double peak_mb() const {
    // This must be called while the process lives, before the destructor reaps it. For a line
    // "VmHWM:  20480 kB", atof skips the spaces, and 20480 / 1024 gives 20 MB. It returns -1 if no
    // such line is read.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void report(benchmark::State& state, const ServiceProcess& service,
            const vexel_service::testing::SendOutcome& outcome) {
  state.counters["status"] = outcome.status;
  // Byte counts become MiB by dividing by 1 << 20, so 1 << 30 bytes reads as 1024.
  state.counters["taken_MiB"] = double(outcome.body_sent) / double(1 << 20);
  state.counters["taken_at_reply_MiB"] = double(outcome.sent_at_reply) / double(1 << 20);
  state.counters["seconds"] = outcome.seconds;
  state.counters["peak_MB"] = service.peak_mb();
}

// This is a file part head with no closing boundary, because an endless body follows it.
std::string file_part_head(const std::string& name) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"m\"\r\n\r\n";
}

void run_upload(benchmark::State& state, const std::string& head, const BodySource& body,
                std::uint64_t limit) {
  for (auto _ : state) {
    // Each iteration starts a fresh service, so peak_MB belongs to this case alone. Each send is
    // given 120 s.
    ServiceProcess service;
    if (service.port() == 0) {
      state.SkipWithError(("no service from " + program()).c_str());
      return;
    }
    report(state, service, send_regardless(service.port(), head, body, limit, 120.0));
  }
}

void BM_UploadAnnouncingOneGiB(benchmark::State& state) {
  run_upload(state, vexel_service::testing::upload_head(kBoundary, kGiB),
             vexel_service::testing::endless_body(file_part_head("map"), false), kGiB);
}

void BM_UploadChunkedOneGiB(benchmark::State& state) {
  // Passing -1 instead of a length, with endless_body's flag set, gives the streamed form of the
  // announced 1 GiB case.
  run_upload(state, vexel_service::testing::upload_head(kBoundary, -1),
             vexel_service::testing::endless_body(file_part_head("map"), true), kGiB);
}

void BM_UploadOfTenThousandTinyParts(benchmark::State& state) {
  // This builds 10,000 parts named f0 to f9999, each holding "v", then the closing "--boundary--".
  // The exact size is announced and used as the limit.
  std::string body;
  for (int i = 0; i < 10000; ++i) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
            "\"\r\n\r\nv\r\n";
  }
  body += "--" + kBoundary + "--\r\n";
  const std::uint64_t size = body.size();
  run_upload(state, vexel_service::testing::upload_head(kBoundary, static_cast<long long>(size)),
             vexel_service::testing::body_of(body), size);
}

void BM_UploadOfOneGiBPartWithoutName(benchmark::State& state) {
  // Like the chunked case, but this part's Content-Disposition has a filename and no name.
  const std::string part =
      "--" + kBoundary + "\r\nContent-Disposition: form-data; filename=\"m\"\r\n\r\n";
  run_upload(state, vexel_service::testing::upload_head(kBoundary, -1),
             vexel_service::testing::endless_body(part, true), kGiB);
}

void BM_RequestHeadWithoutEnd(benchmark::State& state) {
  // "GET /" followed by endless 'a' bytes never sends a line end, so the request head never
  // finishes.
  run_upload(state, "GET /", vexel_service::testing::endless_body("a", false), kGiB);
}

// 1,000 connections that send a request head one byte a second, then 500 GETs at once.
void BM_GetsBesideSlowConnections(benchmark::State& state) {
  for (auto _ : state) {
    ServiceProcess service;
    if (service.port() == 0) {
      state.SkipWithError("no service");
      return;
    }
    std::vector<Socket> slow;
    // Each socket sends a head without the closing blank line, and the vector keeps all 1,000 open
    // through the GETs.
    for (int i = 0; i < 1000; ++i) {
      slow.emplace_back(service.port());
      slow.back().send_all("GET /api/worlds/w1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    std::atomic<bool> done{false};
    // The trickle thread sends one byte to every slow socket, then waits about 1 s in 100 ms
    // steps, checking done so it stops within 100 ms.
    std::thread trickle([&] {
      while (!done) {
        for (Socket& s : slow) s.send_all("X");
        for (int i = 0; i < 10 && !done; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
    // A value of -1 marks a GET that was not answered with status 200.
    std::vector<double> seconds(500, -1.0);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      // i is captured by value, and each thread writes only its own slot, so no lock is needed.
      clients.emplace_back([&, i] {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = send_regardless(
            service.port(),
            "GET /api/worlds/w1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            vexel_service::testing::body_of(""), 0, 30.0);
        if (outcome.status == 200) {
          seconds[i] =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      });
    }
    for (std::thread& t : clients) t.join();
    // done is set only after every client joins, so the slow connections keep trickling for the
    // whole measurement.
    done = true;
    trickle.join();
    std::vector<double> answered;
    for (double s : seconds) {
      if (s >= 0) answered.push_back(s);
    }
    std::sort(answered.begin(), answered.end());
    state.counters["answered_in_1s"] =
        double(std::count_if(answered.begin(), answered.end(), [](double s) { return s <= 1.0; }));
    state.counters["answered_in_30s"] = double(answered.size());
    // The index is size / 2, so 500 answers give element 250.
    state.counters["median_ms"] = answered.empty() ? -1 : 1000 * answered[answered.size() / 2];
    state.counters["max_ms"] = answered.empty() ? -1 : 1000 * answered.back();
    state.counters["peak_MB"] = service.peak_mb();
  }
}

}  // namespace

// One iteration per case, since each starts its own service and may wait out its timeout.
BENCHMARK(BM_UploadAnnouncingOneGiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadChunkedOneGiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOfTenThousandTinyParts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadOfOneGiBPartWithoutName)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestHeadWithoutEnd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetsBesideSlowConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
