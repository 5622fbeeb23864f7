// The costs of the sequence stand-in for the camera: rendering one 640x480 synthetic frame
// (a 600-frame demo sequence should take seconds), writing a small sequence as tests make
// them, and reading one PNG frame of a sequence and converting it into the video format
// handed to the SDK, which every replayed frame pays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// A test-sized sequence, 60 frames at 320x240 with noise, written whole on one thread.
void BM_WriteSmallSequence(benchmark::State& state) {
  char pattern[] = "/tmp/bench_small_sequence_XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  platform::SyntheticSequenceOptions options;
  options.width = 320;
  options.height = 240;
  options.frame_count = 60;
  options.noise_sigma = 1;
  for (auto _ : state) platform::SyntheticSequence(options).write(pattern);
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_WriteSmallSequence)->Unit(benchmark::kMillisecond);

// A three-frame 640x480 sequence in a fresh temporary directory, removed at exit.
class DemoSequence {
 public:
  DemoSequence() {
    char pattern[] = "/tmp/bench_sequences_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    platform::SyntheticSequenceOptions options = demo_options();
    options.noise_sigma = 1.5;  // camera-like grain makes the PNG as hard to decode as a real one
    platform::SyntheticSequence(options).write(directory_);
  }
  ~DemoSequence() { std::filesystem::remove_all(directory_); }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

const std::string& sequence_directory() {
  static const DemoSequence sequence;
  return sequence.directory();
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
