// The costs of the sequence stand-in for the camera: rendering one 640x480 synthetic frame
// (a 600-frame demo sequence should take seconds), and reading one PNG frame of a sequence
// and converting it into the video format handed to the SDK, which every replayed frame pays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/sequence_reader.h"
#include "platform/synthetic_sequence.h"

namespace {

platform::SyntheticSequenceOptions demo_options() {
  platform::SyntheticSequenceOptions options;
  options.frame_count = 3;
  return options;
}

void BM_RenderFrame640x480(benchmark::State& state) {
  const platform::SyntheticSequence sequence(demo_options());
  vision::Image<unsigned char> image(640, 480);
  int frame = 0;
  for (auto _ : state) {
    sequence.render_frame(frame, image);
    frame = (frame + 1) % 3;
    benchmark::DoNotOptimize(image.data);
  }
}
BENCHMARK(BM_RenderFrame640x480)->Unit(benchmark::kMillisecond);

// A three-frame 640x480 sequence written once into a fresh temporary directory.
const std::string& sequence_directory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/bench_sequences_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    platform::SyntheticSequenceOptions options = demo_options();
    options.noise_sigma = 1.5;  // camera-like grain makes the PNG as hard to decode as a real one
    platform::SyntheticSequence(options).write(pattern);
    return std::string(pattern);
  }();
  return directory;
}

void BM_ReadAndConvertPngFrame(benchmark::State& state) {
  const platform::SequenceReader reader(sequence_directory());
  const int format = static_cast<int>(state.range(0));
  std::size_t frame = 0;
  for (auto _ : state) {
    const platform::SequenceFrame f = reader.read_frame(frame, format);
    benchmark::DoNotOptimize(f.pixels.data());
    frame = (frame + 1) % reader.frame_count();
  }
}
BENCHMARK(BM_ReadAndConvertPngFrame)
    ->ArgName("format")
    ->Arg(platform::kVideoRgb565)
    ->Arg(platform::kVideoGray)
    ->Arg(platform::kVideoBgra)
    ->Unit(benchmark::kMillisecond);

}  // namespace
