// Converts an EuRoC/ASL dataset folder (mav0/cam0, mav0/imu0, optional ground truth) into a
// sequence folder that vexel-replay reads: images copied into rgb/, the accelerometer, the
// gravity from it and the gyroscope's rotation rate turned through the sensors' extrinsics
// into the axes the app hands the SDK (opposite the camera's; platform/synthetic_sequence.h),
// the ground truth as camera poses. Bad input is a ConversionError
// naming the file and line; nothing is written outside the output folder.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace euroc {

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConversionResult {
  std::size_t frames = 0, imu_samples = 0, ground_truth_poses = 0;
  std::vector<std::string> notes;  // what a user should know (dropped distortion, no truth)
};

// Reads dataset/mav0 and writes the sequence into output, which must not exist yet or be
// empty. device_model goes into sequence.conf.
ConversionResult convert(const std::string& dataset, const std::string& output,
                         const std::string& device_model);

}  // namespace euroc
