// Service replies through the shell's JSON reader: a record reply whose "result" array holds
// many small objects (about 1 MB for 100,000), as a hostile or runaway service could send,
// and the ordinary one-record reply. The reader must stay linear in the reply's size.
#include "platform/shell_json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string record_reply(int objects) {
  std::string text = R"({"result": [)";
  for (int i = 0; i < objects; ++i) {
    if (i > 0) text += ',';
    text += R"({"i":)" + std::to_string(10000 + i % 90000) + "}";
  }
  return text + "]}";
}

void BM_ParseManyObjectReply(benchmark::State& state) {
  const std::string text = record_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = platform::shell_parse_json_object(text, "result");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["reply_kB"] = double(text.size()) / 1000.0;
}
BENCHMARK(BM_ParseManyObjectReply)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The worst shape for a reader that rescans the array: the record, then empty objects.
void BM_ParseRecordThenEmptyObjects(benchmark::State& state) {
  std::string text = R"({"result": [{"world_id": "first"})";
  for (int i = 1; i < state.range(0); ++i) text += ",{}";
  text += "]}";
  for (auto _ : state) {
    auto parsed = platform::shell_parse_json_object(text, "result");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseRecordThenEmptyObjects)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_ParsePlacedWorldRecord(benchmark::State& state) {
  const std::string text =
      R"({"result": [{"world_id": "w123", "map_id": "m456", "transform": )"
      R"("0.1,0.2,0.3,1.5,0.0,0.0,0.0,1.0,0", "world_ymin": 12, "world_ymax": 96, )"
      R"("image_id": "", "map_type": "slam", "inset_mode": null, "title": "Castle \u00e9"}]})";
  for (auto _ : state) {
    auto parsed = platform::shell_parse_json_object(text, "result");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParsePlacedWorldRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
