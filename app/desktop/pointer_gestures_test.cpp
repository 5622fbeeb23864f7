/*
 * Tests PointerGestures through a sink that records each call as a short text line, so each test
 * compares the exact order of touches and gestures. The cases cover a click under the slop, a left
 * drag with gestures on and off, a right drag crossing the left of the centre, the wheel pinch's
 * start, change, rest and restart, how few notches reach a given scale, gestures switched off
 * midway, and a cancelled grab.
 */
#include "app/desktop/pointer_gestures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace desktop {
namespace {

using shell::GestureState;
using shell::TouchPhase;

// An unlisted value prints as "?".
const char* name(GestureState s) {
  switch (s) {
    case GestureState::began:
      return "began";
    case GestureState::changed:
      return "changed";
    case GestureState::ended:
      return "ended";
    case GestureState::cancelled:
      return "cancelled";
    case GestureState::failed:
      return "failed";
  }
  return "?";
}

// Writes every call as one short line, numbers rounded to hundredths.
class RecordingSink : public GestureSink {
 public:
  std::vector<std::string> calls;
  void on_touch(TouchPhase phase, double x, double y) override {
    // Indexed by the phase's value, so this order must match TouchPhase's.
    const char* names[] = {"began", "moved", "ended", "cancelled"};
    calls.push_back("touch " + std::string(names[static_cast<int>(phase)]) + " " + n(x) + "," +
                    n(y));
  }
  void on_pan(double x, double y, double tx, double ty, GestureState state) override {
    calls.push_back("pan " + std::string(name(state)) + " " + n(x) + "," + n(y) + " by " + n(tx) +
                    "," + n(ty));
  }
  void on_pinch(double scale, GestureState state) override {
    calls.push_back("pinch " + std::string(name(state)) + " " + n(scale));
  }
  void on_rotation(double radians, GestureState state) override {
    calls.push_back("rotation " + std::string(name(state)) + " " + n(radians));
  }

 private:
  static std::string n(double v) {
    char text[32];
    // Rounds to hundredths and lets %g drop trailing zeros: 1.5708 prints as 1.57, and 10.0 as 10.
    std::snprintf(text, sizeof text, "%g", std::round(v * 100) / 100);
    return text;
  }
};

using Button = PointerGestures::Button;

// The wobble moves hypot(2, 1), about 2.24 points, under the slop of 4, so neither setting adds a
// pan.
TEST(PointerGestures, AClickIsATapWhateverTheGestureSwitch) {
  for (const bool enabled : {false, true}) {
    RecordingSink sink;
    PointerGestures pointer(sink, 320, 480);
    pointer.set_gestures_enabled(enabled);
    pointer.press(Button::left, 100, 200);
    pointer.motion(102, 201);  // a wobble inside the slop: no pan
    pointer.release(Button::left, 102, 201);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"touch began 100,200", "touch moved 102,201",
                                                    "touch ended 102,201"}));
  }
}

// Translations are counted from the press at 10,10: 30,5 gives 20,-5, and the release at 40,0
// gives 30,-10.
TEST(PointerGestures, ALeftDragPansFromWherePressedOnlyWhileGesturesAreOn) {
  RecordingSink sink;
  PointerGestures pointer(sink, 320, 480);
  pointer.set_gestures_enabled(true);
  pointer.press(Button::left, 10, 10);
  pointer.motion(20, 10);
  pointer.motion(30, 5);
  pointer.release(Button::left, 40, 0);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"touch began 10,10", "touch moved 20,10",
                                                  "pan began 20,10 by 10,0", "touch moved 30,5",
                                                  "pan changed 30,5 by 20,-5", "touch ended 40,0",
                                                  "pan ended 40,0 by 30,-10"}));

  sink.calls.clear();
  // With gestures off, a 40-point drag gives only touches.
  pointer.set_gestures_enabled(false);
  pointer.press(Button::left, 10, 10);
  pointer.motion(50, 10);
  pointer.release(Button::left, 50, 10);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"touch began 10,10", "touch moved 50,10",
                                                  "touch ended 50,10"}));
}

// The centre is 100,100. The press at 150,100 is angle 0, and 100,150 is pi/2, about 1.57. Then
// 50,101 is about pi - 0.02, giving 3.12. Next, 50,99 is about -pi + 0.02: the raw change of about
// -6.24 folds to +0.04, giving 3.16 and not a jump back.
TEST(PointerGestures, ARightDragTurnsAboutTheViewCentreAndTouchesNothing) {
  RecordingSink sink;
  PointerGestures pointer(sink, 200, 200);
  pointer.set_gestures_enabled(true);
  // From right of the centre to below it: a quarter turn clockwise on the screen.
  pointer.press(Button::right, 150, 100);
  pointer.motion(100, 150);
  // On round to the left and past it: no jump of a whole turn.
  pointer.motion(50, 101);
  pointer.motion(50, 99);
  pointer.release(Button::right, 50, 99);
  // The right button sends no touch, so only the four rotation lines are recorded.
  ASSERT_EQ(sink.calls.size(), 4u);
  EXPECT_EQ(sink.calls[0], "rotation began 1.57");
  EXPECT_EQ(sink.calls[1], "rotation changed 3.12");
  EXPECT_EQ(sink.calls[2], "rotation changed 3.16");
  EXPECT_EQ(sink.calls[3], "rotation ended 3.16");
}

TEST(PointerGestures, TheWheelPinchesUntilItRests) {
  RecordingSink sink;
  PointerGestures pointer(sink, 320, 480);
  // Steps -1, -1 and 0.5 give 1.5, 2.25 and 2.25 / sqrt(1.5), about 1.84. The second end does
  // nothing, and the scroll after the rest begins anew at 1 / 1.5, about 0.67.
  pointer.scroll(-1);  // gestures off: nothing
  pointer.set_gestures_enabled(true);
  pointer.scroll(-1);
  pointer.scroll(-1);
  pointer.scroll(0.5);
  pointer.end_wheel_pinch();
  pointer.end_wheel_pinch();
  pointer.scroll(1);
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"pinch began 1.5", "pinch changed 2.25", "pinch changed 1.84",
                                      "pinch ended 1.84", "pinch began 0.67"}));
}

TEST(PointerGestures, AFewWheelNotchesTakeTheCreationFromItsStartingSizeToAWholeView) {
  // At the placement's starting scale the demo's creation fills the view many times over: it
  // is seen whole at about a quarter of that size (15 notches of 1.1 were needed).
  const double whole_view = std::pow(1.1, -15);
  struct Case {
    int notches;
    bool whole;
  };
  for (const Case& c : {Case{2, false}, Case{4, true}}) {
    RecordingSink sink;
    PointerGestures pointer(sink, 320, 480);
    pointer.set_gestures_enabled(true);
    for (int i = 0; i < c.notches; ++i) pointer.scroll(1);
    ASSERT_EQ(sink.calls.size(), static_cast<size_t>(c.notches));
    // The scale is the last word of the last recorded line.
    const double scale = std::stod(sink.calls.back().substr(sink.calls.back().rfind(' ') + 1));
    EXPECT_EQ(scale <= whole_view, c.whole) << c.notches << " notches: " << scale;
  }
}

TEST(PointerGestures, GesturesSwitchedOffMidwayReportNoEndButTouchesDo) {
  RecordingSink sink;
  PointerGestures pointer(sink, 320, 480);
  pointer.set_gestures_enabled(true);
  pointer.press(Button::left, 0, 0);
  pointer.motion(10, 0);
  pointer.scroll(-1);
  // Disabling drops the pan and the wheel pinch without ends, so the later end_wheel_pinch reports
  // nothing, yet the touch still ends.
  pointer.set_gestures_enabled(false);
  pointer.end_wheel_pinch();
  pointer.release(Button::left, 10, 0);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"touch began 0,0", "touch moved 10,0",
                                                  "pan began 10,0 by 10,0", "pinch began 1.5",
                                                  "touch ended 10,0"}));
}

TEST(PointerGestures, ALostPointerCancelsTheTouchAndThePan) {
  RecordingSink sink;
  PointerGestures pointer(sink, 320, 480);
  pointer.set_gestures_enabled(true);
  pointer.press(Button::left, 0, 0);
  pointer.motion(0, 10);
  pointer.cancel();
  // After the cancel the left button no longer counts as held, so this release is ignored.
  pointer.release(Button::left, 0, 10);  // the release after the grab broke is no touch
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"touch began 0,0", "touch moved 0,10",
                                                  "pan began 0,10 by 0,10", "touch cancelled 0,10",
                                                  "pan cancelled 0,10 by 0,10"}));
}

}  // namespace
}  // namespace desktop
