// synth-sequence: renders a synthetic table-top sequence into a sequence directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/synthetic_sequence.h"

namespace {

const char kUsage[] =
    "usage: synth-sequence [options] OUTPUT_DIR\n"
    "Renders a textured table top with a few boxes along a camera path and writes it as a\n"
    "sequence directory (rgb/, rgb.txt, motion.txt, accelerometer.txt, groundtruth.txt,\n"
    "sequence.conf). The same options give the same bytes.\n"
    "  --path NAME           sideways, orbit, shake, rotation or jump (default sideways)\n"
    "  --frames N            number of frames (default 600)\n"
    "  --size WxH            image size (default 640x480)\n"
    "  --fps F               frames per second (default 30)\n"
    "  --motion-rate HZ      device-motion samples per second (default 100)\n"
    "  --seed N              scene and tremor seed (default 1)\n"
    "  --noise SIGMA         Gaussian image noise in grey levels (default 0)\n"
    "  --blur N              renders averaged over the exposure, 1 for none (default 1)\n"
    "  --exposure S          exposure time that the blur spans (default 0.02)\n"
    "  --blank A-B           leave frames A to B dark (may be repeated)\n"
    "  --distortion OMEGA    field-of-view distortion angle in radians (default 0)\n"
    "  --format N            video format the sequence asks for (default 2, BGRA)\n"
    "  --device MODEL        device model string (default iPhone4,1)\n"
    "  --camera-parameters T camera parameter text (default: the base profile's)\n"
    "  --help                this text\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "synth-sequence: " << message << "\n" << kUsage;
  std::exit(2);
}

double parse_number(const std::string& option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || errno == ERANGE || !(value == value)) {
    usage_error(option + " needs a number, not '" + text + "'");
  }
  return value;
}

int parse_int(const std::string& option, const char* text) {
  const double value = parse_number(option, text);
  if (value != static_cast<int>(value)) usage_error(option + " needs a whole number");
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SyntheticSequenceOptions options;
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg.rfind("--", 0) != 0) {
      if (!directory.empty()) usage_error("more than one output directory given");
      directory = arg;
      continue;
    }
    if (i + 1 >= argc) usage_error(arg + " needs a value");
    const char* value = argv[++i];
    try {
      if (arg == "--path") {
        options.path.kind = platform::path_kind_from_name(value);
      } else if (arg == "--frames") {
        options.frame_count = parse_int(arg, value);
      } else if (arg == "--size") {
        char tail = 0;
        if (std::sscanf(value, "%dx%d%c", &options.width, &options.height, &tail) != 2) {
          usage_error("--size needs WIDTHxHEIGHT, such as 640x480");
        }
      } else if (arg == "--fps") {
        options.frames_per_second = parse_number(arg, value);
      } else if (arg == "--motion-rate") {
        options.motion_rate_hz = parse_number(arg, value);
      } else if (arg == "--seed") {
        const int seed = parse_int(arg, value);
        options.scene.seed = static_cast<std::uint32_t>(seed);
        options.path.seed = static_cast<std::uint32_t>(seed);
      } else if (arg == "--noise") {
        options.noise_sigma = parse_number(arg, value);
      } else if (arg == "--blur") {
        options.blur_samples = parse_int(arg, value);
      } else if (arg == "--exposure") {
        options.exposure_s = parse_number(arg, value);
      } else if (arg == "--blank") {
        int first = 0, last = 0;
        char tail = 0;
        if (std::sscanf(value, "%d-%d%c", &first, &last, &tail) != 2 || first > last) {
          usage_error("--blank needs FIRST-LAST frame numbers, such as 100-110");
        }
        options.blank_frames.emplace_back(first, last);
      } else if (arg == "--distortion") {
        options.distortion_omega = parse_number(arg, value);
      } else if (arg == "--format") {
        options.video_format = parse_int(arg, value);
      } else if (arg == "--device") {
        options.device_model = value;
      } else if (arg == "--camera-parameters") {
        options.camera_parameters = value;
      } else {
        usage_error("unknown option " + arg);
      }
    } catch (const std::invalid_argument& e) {
      usage_error(e.what());
    }
  }
  if (directory.empty()) usage_error("no output directory given");

  try {
    const platform::SyntheticSequence sequence(options);
    sequence.write(directory);
  } catch (const std::invalid_argument& e) {
    usage_error(e.what());
  } catch (const std::exception& e) {
    std::cerr << "synth-sequence: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
