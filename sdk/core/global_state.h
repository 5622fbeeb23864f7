// The SDK-wide developer switches: numbered booleans, all off when the program starts, that
// force or suppress behaviour for debugging (forced or suppressed key frames, mapping off).
// Any thread may read or flip a switch; each is an atomic flag of its own.
#pragma once

#include <atomic>

namespace slam {

class GlobalState {
 public:
  static constexpr int kSwitchCount = 32;
  // The switches the SDK reads.
  static constexpr int kForceKeyframe = 13;          // the tracker clears it after a frame
  static constexpr int kNoKeyframes = 18;            // the tracker asks for no key frame
  static constexpr int kNoNormalRemeasurement = 24;  // no plane-normal check in the search
  static constexpr int kEpnpAfterPoseReset = 25;     // EPnP before the first frame's final steps
  static constexpr int kReseedCornerTracker = 26;    // seed extra corners at every key frame
  static constexpr int kMappingDisabled = 30;        // the mapper refuses new key frames

  // Numbers outside [0, kSwitchCount) read as off and are not stored.
  static bool get(int number);
  static void set(int number, bool on);

 private:
  static std::atomic<bool> switches_[kSwitchCount];
};

// Sets a switch for the life of the object and restores its old value after (tests).
class ScopedSwitch {
 public:
  ScopedSwitch(int number, bool on) : number_(number), previous_(GlobalState::get(number)) {
    GlobalState::set(number, on);
  }
  ~ScopedSwitch() { GlobalState::set(number_, previous_); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

 private:
  int number_;
  bool previous_;
};

}  // namespace slam
