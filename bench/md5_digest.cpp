// MD5 throughput on one core beside the system's md5sum over the same 64 MiB file, so the
// two figures come from one run on one machine. Wall time throughout, because md5sum runs
// in a child process; its figure includes start-up and reading the (page-cached) file.
#include "app/core/md5_digest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t kFileBytes = 64u << 20;

const std::string& test_file() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_md5_digest.bin";
    std::string bytes(kFileBytes, '\0');
    std::uint32_t x = 2463534242u;  // xorshift: incompressible, reproducible content
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    std::ofstream(p, std::ios::binary).write(bytes.data(), bytes.size());
    return p;
  }();
  return path;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_Md5DigestInMemory(benchmark::State& state) {
  const std::string bytes = read_whole(test_file());
  for (auto _ : state) {
    Md5Digest digest(bytes);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_Md5sumProcess(benchmark::State& state) {
  const std::string command = "md5sum '" + test_file() + "'";
  const std::string expected = Md5Digest(read_whole(test_file())).hex();
  for (auto _ : state) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("md5sum did not start");
      return;
    }
    char out[33] = {};
    const std::size_t got = std::fread(out, 1, 32, pipe);
    char rest[512];
    while (std::fread(rest, 1, sizeof rest, pipe) > 0) {
    }
    if (pclose(pipe) != 0 || got != 32 || expected != out) {
      state.SkipWithError("md5sum failed or disagrees with Md5Digest");
      return;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileBytes));
}

}  // namespace

BENCHMARK(BM_Md5DigestInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Md5sumProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
