// synth-sequence: renders a synthetic table-top sequence into a sequence directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/synthetic_sequence.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"
#include "sdk/tracking/testing/target_scene.h"

namespace {

using platform::parse_count_option;
using platform::parse_number_option;
using platform::parse_size_option;

const char kUsage[] =
    "usage: synth-sequence [options] OUTPUT_DIR\n"
    "Renders a textured table top with a few boxes along a camera path and writes it as a\n"
    "sequence directory (rgb/, rgb.txt, motion.txt, accelerometer.txt, groundtruth.txt,\n"
    "sequence.conf). The same options give the same bytes.\n"
    "  --path NAME           sideways, orbit, shake, rotation, jump, pan or slider\n"
    "                        (default sideways)\n"
    "  --jump-time S         when the jump path jumps, in seconds (default 2)\n"
    "  --hold HOLD           how the phone is held: portrait (upright, as the app is\n"
    "                        used), left (turned left: video rows level; also landscape)\n"
    "                        or right (turned right; default left)\n"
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
    "  --threads N           frames rendered at once (default: up to 4 cores)\n"
    "  --poster SEED         lay a 0.24 m x 0.18 m picture (texture from SEED) on the floor\n"
    "                        at the origin and write its image-target descriptor file as\n"
    "                        poster.dat beside the sequence\n"
    "  --help                this text\n";

// The picture is 1 mm a pixel, about what the camera resolves at the floor, so the render
// neither blurs nor aliases it much.
platform::SceneOptions::Poster make_poster(std::uint32_t seed) {
  // 240 x 180 pixels over 0.24 m x 0.18 m gives the 1 mm per pixel stated above. Changing one pair
  // without the other changes that scale.
  platform::SceneOptions::Poster p;
  p.width = 240;
  p.height = 180;
  p.width_m = 0.24;
  p.height_m = 0.18;
  // The seed alone decides the texture, so the same --poster SEED gives the same picture and the
  // same descriptor file.
  p.pixels = slam::testing::target_picture(p.width, p.height, seed);
  return p;
}

void write_poster_file(const platform::SceneOptions::Poster& p, const std::string& path) {
  // The descriptor is built from the same pixels that are laid on the floor, so the target the
  // file describes is the one that is rendered.
  slam::testing::save_descriptor_file(
      slam::testing::make_descriptor_file(
          vision::ImageSlice<const unsigned char>(p.pixels.data(), p.width, p.height), 1000, 0),
      path);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SyntheticSequenceOptions options;
  std::string directory;
  bool poster = false;
  std::uint32_t poster_seed = 7;
  // hardware_concurrency returns 0 when the core count is unknown, and the max with 1 turns that
  // into one thread. The min caps the default at 4: 8 cores give 4, 2 cores give 2, unknown gives
  // 1.
  int threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  const int code = platform::parse_command_line(
      argc, argv, "synth-sequence", kUsage,
      [&](const std::string& arg, const char* value) {
        if (arg == "--path") {
          options.path.kind = platform::path_kind_from_name(value);
        } else if (arg == "--hold") {
          try {
            // A bad hold name arrives as std::invalid_argument and is turned into a usage error
            // that lists the accepted names.
            options.path.hold = platform::phone_hold_from_name(value);
          } catch (const std::invalid_argument&) {
            throw platform::UsageError(std::string("--hold is portrait, left or right, not ") +
                                       value);
          }
        } else if (arg == "--jump-time") {
          options.path.jump_time_s = parse_number_option(arg, value);
        } else if (arg == "--frames") {
          // Frame counts from 1 to 1000000 are accepted, and each fits in an int.
          options.frame_count = static_cast<int>(parse_count_option(arg, value, 1, 1000000));
        } else if (arg == "--size") {
          parse_size_option(arg, value, options.width, options.height);
        } else if (arg == "--fps") {
          options.frames_per_second = parse_number_option(arg, value);
        } else if (arg == "--motion-rate") {
          options.motion_rate_hz = parse_number_option(arg, value);
        } else if (arg == "--seed") {
          // One seed drives both the scene layout and the path's tremor. 4294967295 is the largest
          // uint32, so the cast never truncates.
          const auto seed =
              static_cast<std::uint32_t>(parse_count_option(arg, value, 0, 4294967295L));
          options.scene.seed = seed;
          options.path.seed = seed;
        } else if (arg == "--noise") {
          options.noise_sigma = parse_number_option(arg, value);
        } else if (arg == "--blur") {
          // Blur takes 1 to 64 renders per frame, where 1 means no blur.
          options.blur_samples = static_cast<int>(parse_count_option(arg, value, 1, 64));
        } else if (arg == "--exposure") {
          options.exposure_s = parse_number_option(arg, value);
        } else if (arg == "--blank") {
          int first = 0, last = 0;
          char tail = 0;
          // sscanf returns 2 only when two numbers are read and nothing follows them. A trailing
          // character fills tail and makes the result 3, so "100-110x" is refused, and "110-100"
          // is refused because first > last.
          if (std::sscanf(value, "%d-%d%c", &first, &last, &tail) != 2 || first > last) {
            throw platform::UsageError("--blank needs FIRST-LAST frame numbers, such as 100-110");
          }
          // Ranges are kept in the order given. Repeated or overlapping ranges are all stored.
          options.blank_frames.emplace_back(first, last);
        } else if (arg == "--distortion") {
          options.distortion_omega = parse_number_option(arg, value);
        } else if (arg == "--format") {
          // Only video formats 0 to 3 are accepted.
          options.video_format = static_cast<int>(parse_count_option(arg, value, 0, 3));
        } else if (arg == "--device") {
          options.device_model = value;
        } else if (arg == "--camera-parameters") {
          options.camera_parameters = value;
        } else if (arg == "--poster") {
          // If --poster is repeated, only the last seed is kept, because just one poster is added
          // below.
          poster = true;
          poster_seed = static_cast<std::uint32_t>(parse_count_option(arg, value, 0, 4294967295L));
        } else if (arg == "--threads") {
          // An explicit --threads from 1 to 64 replaces the core-based default.
          threads = static_cast<int>(parse_count_option(arg, value, 1, 64));
        } else {
          throw platform::UsageError("unknown option " + arg);
        }
      },
      "output directory", directory);
  // A non-negative code means the parser already handled help or a usage error.
  if (code >= 0) return code;

  try {
    // The poster joins the scene before the sequence is built, so it appears in the rendered
    // frames.
    if (poster) options.scene.posters.push_back(make_poster(poster_seed));
    const platform::SyntheticSequence sequence(options);
    sequence.write(directory, threads);
    // This runs after the sequence has been written into directory. It uses back(), which is the
    // poster pushed above.
    if (poster) write_poster_file(options.scene.posters.back(), directory + "/poster.dat");
  } catch (const std::invalid_argument& e) {
    // An invalid_argument raised while building or writing the sequence is reported as a usage
    // error with the usage text, not as a plain failure.
    return platform::report_usage_error("synth-sequence", e.what(), kUsage);
  } catch (const std::exception& e) {
    // Any other error exits with code 1.
    std::cerr << "synth-sequence: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
