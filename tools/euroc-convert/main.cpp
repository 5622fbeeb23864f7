// euroc-convert: turns an EuRoC/ASL dataset folder into a sequence folder for vexel-replay.
#include <iostream>
#include <string>

#include "platform/command_line.h"
#include "tools/euroc-convert/euroc_convert.h"

namespace {

// The parser prints this text for --help and with usage errors, so the options it lists must match
// the ones the callback below accepts.
const char kUsage[] =
    "usage: euroc-convert [options] DATASET_DIR OUTPUT_DIR\n"
    "Converts an EuRoC/ASL folder (DATASET_DIR/mav0 with cam0, imu0 and, when present, the\n"
    "ground-truth estimate) into a new sequence folder: images, accelerometer, device motion\n"
    "(gravity from the accelerometer, rotation rate from the gyroscope, in the axes the app\n"
    "hands the SDK: opposite the camera's), ground truth and sequence.conf.\n"
    "  --device MODEL   device model for sequence.conf (default iPhone4,1)\n"
    "  --help           this text\n";

}  // namespace

int main(int argc, char** argv) {
  // The default matches the usage text, and only --device replaces it.
  std::string device = "iPhone4,1";
  std::vector<std::string> folders;
  const int code = platform::parse_command_line(
      argc, argv, "euroc-convert", kUsage,
      [&](const std::string& arg, const char* value) {
        // Each option takes a value. Anything other than --device is thrown as a usage error from
        // inside the parser's callback.
        if (arg == "--device") {
          device = value;
        } else {
          throw platform::UsageError("unknown option " + arg);
        }
      },
      [&](const std::string& argument) { folders.push_back(argument); });
  // A non-negative code means the parser has already ended the run, either by showing help or by
  // reporting a usage error, and main returns that code unchanged.
  if (code >= 0) return code;
  // Exactly two positional folders are required. A model containing '#', CR or LF is refused too,
  // because the model is written as text into sequence.conf.
  if (folders.size() != 2 || device.find_first_of("#\n\r") != std::string::npos) {
    return platform::report_usage_error("euroc-convert", "needs DATASET_DIR and OUTPUT_DIR",
                                        kUsage);
  }
  try {
    const euroc::ConversionResult result = euroc::convert(folders[0], folders[1], device);
    // Notes go to stderr, so stdout holds only the one-line summary.
    for (const std::string& note : result.notes)
      std::cerr << "euroc-convert: note: " << note << "\n";
    std::cout << "converted " << result.frames << " frames, " << result.imu_samples
              << " IMU samples, " << result.ground_truth_poses << " ground-truth poses into "
              << folders[1] << "\n";
  } catch (const std::exception& e) {
    // Any std::exception, including a ConversionError that names the file and line, is printed
    // with the tool's prefix and gives exit code 1.
    std::cerr << "euroc-convert: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
