// HTTP through the request queue on the main run loop, against the loopback server in this
// process: 1,000 small GETs, 8 at a time, beside the same GETs on a bare libcurl multi handle
// that blocks in curl_multi_poll (the difference per request is what the run-loop driving
// costs); and a 64 MiB download written to a file beside the curl program fetching the same
// URL. Wall time throughout; the server shares the machine in both cases.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/net/http_request.h"
#include "app/net/request_queue.h"
#include "app/net/testing/loopback_server.h"
#include "app/net/testing/main_loop.h"
#include "app/net/transfer.h"

namespace {

using network::testing::LoopbackServer;

// Each queue or multi-handle iteration issues this many GETs, and items processed is iterations
// times this count.
constexpr int kSmallRequests = 1000;
// Both small-GET benchmarks keep at most this many requests in flight at once.
constexpr int kConcurrent = 8;
// 64 << 20 is 67,108,864 bytes; the queue download is accepted only when its response length
// equals this exactly.
constexpr std::size_t kLargeBytes = 64u << 20;

// The server is built on the first call and kept for the whole process, with the transfer layer's
// global init run before it exists; /small answers with a 200-byte body and /large with a
// generated body of kLargeBytes.
LoopbackServer& server() {
  static LoopbackServer* s = [] {
    network::Transfer::global_init();
    auto* created = new LoopbackServer();
    LoopbackServer::Reply small;
    small.body = std::string(200, 's');
    created->script("/small", small);
    LoopbackServer::Reply large;
    large.generated_length = kLargeBytes;
    created->script("/large", large);
    return created;
  }();
  return *s;
}

std::string output_path() {
  // TMPDIR counts only when set and non-empty; unset or "" gives /tmp/bench_http_download.bin.
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_http_download.bin";
}

void BM_SmallGetsThroughQueue(benchmark::State& state) {
  const std::string url = server().url("/small");
  for (auto _ : state) {
    // A fresh queue per iteration, so no request or callback from an earlier iteration is still
    // attached.
    network::RequestQueue queue;
    queue.set_max_concurrent(kConcurrent);
    int done = 0;
    int failed = 0;
    // Failures are counted through the queue and successes through each request's callback; the
    // wait below needs their sum to reach kSmallRequests.
    queue.set_failed_callback([&](network::HTTPRequest) { ++failed; });
    for (int i = 0; i < kSmallRequests; ++i) {
      network::HTTPRequest r;
      r.set_url(url);
      r.set_finished_callback([&](network::HTTPRequest) { ++done; });
      queue.add(r);
    }
    // Ends the benchmark on a 60-second timeout or on any failed request, not just when none
    // succeed.
    if (!network::testing::run_main_loop_until([&] { return done + failed == kSmallRequests; },
                                               60.0) ||
        failed > 0) {
      state.SkipWithError("requests failed or timed out");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
  // Runs the main loop for 10 ms outside the timed region, so the run loop gets to process work
  // still pending after the last wait.
  network::testing::run_main_loop_for(0.01);
}
BENCHMARK(BM_SmallGetsThroughQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Reports every byte as consumed so libcurl keeps reading; the body is dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

void BM_SmallGetsBareCurlMulti(benchmark::State& state) {
  const std::string url = server().url("/small");
  for (auto _ : state) {
    CURLM* multi = curl_multi_init();
    int started = 0;
    int completed = 0;
    // Each call adds one easy handle and counts it, so started tracks how many of the
    // kSmallRequests have been launched.
    auto start_one = [&] {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
      // Stops libcurl from using signals.
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_multi_add_handle(multi, easy);
      ++started;
    };
    while (started < kConcurrent) start_one();
    while (completed < kSmallRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Drains every queued message; messages other than CURLMSG_DONE are skipped and do not count
      // as completions.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        ++completed;
        // A finished transfer is replaced at once until all 1,000 have started, so up to 8 stay in
        // flight.
        if (started < kSmallRequests) start_one();
      }
      // Waits up to 100 ms for socket activity; skipped after the last completion so the loop ends
      // without that wait.
      if (completed < kSmallRequests) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_cleanup(multi);
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}
BENCHMARK(BM_SmallGetsBareCurlMulti)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LargeDownloadToFileThroughQueue(benchmark::State& state) {
  const std::string url = server().url("/large");
  const std::string path = output_path();
  for (auto _ : state) {
    network::RequestQueue queue;
    bool ended = false;
    network::HTTPRequest r;
    r.set_url(url);
    r.set_finished_callback([&](network::HTTPRequest reply) {
      // The whole 64 MiB body is written in one call; the temporary stream closes at the end of
      // the statement.
      network::DataBuffer data = reply.response_data();
      std::ofstream(path, std::ios::binary)
          .write(data.data, static_cast<std::streamsize>(data.length));
      ended = true;
    });
    // A failure also sets ended so the wait stops early; the length check below then reports it.
    queue.set_failed_callback([&](network::HTTPRequest) { ended = true; });
    queue.add(r);
    if (!network::testing::run_main_loop_until([&] { return ended; }, 60.0) ||
        r.response_data().length != kLargeBytes) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBytes));
  network::testing::run_main_loop_for(0.01);
  // The download file is deleted after timing ends.
  std::remove(path.c_str());
}
BENCHMARK(BM_LargeDownloadToFileThroughQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeDownloadToFileCurlProgram(benchmark::State& state) {
  // The command is built once; the path and URL are single-quoted for the shell.
  const std::string command = "curl -s -o '" + output_path() + "' '" + server().url("/large") + "'";
  for (auto _ : state) {
    // Any nonzero status from the shell or curl ends the run with an error.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBytes));
  std::remove(output_path().c_str());
}
BENCHMARK(BM_LargeDownloadToFileCurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
