/*
 * Tests StateMachine with three states whose handlers append entries like enter:track to log. idle
 * has no exit handler; track and wait do. Each test checks the logged handler order and the
 * current name across transitions, pushes, pops and bad input.
 */
#include "sdk/engine/state_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace slam {
namespace {

// Three states that write every handler run into a log, "enter:a", "exit:b", ...
class StateMachineTest : public ::testing::Test {
 protected:
  StateMachine::State state(const char* name, bool with_exit) {
    StateMachine::State s{name,
                          [this, name] { log.push_back(std::string("enter:") + name); },
                          [this, name] { log.push_back(std::string("update:") + name); },
                          {}};
    // idle gets no exit handler, so leaving it logs nothing, as the transition test shows.
    if (with_exit) s.exit = [this, name] { log.push_back(std::string("exit:") + name); };
    return s;
  }

  std::vector<std::string> log;
  // log is declared before machine, so it is constructed before the handlers that capture this
  // could write to it.
  StateMachine machine{{state("idle", false), state("track", true), state("wait", true)}};
};

TEST_F(StateMachineTest, StartsInTheFirstStateWithoutEnteringIt) {
  EXPECT_STREQ(machine.current_name(), "idle");
  EXPECT_TRUE(log.empty());
}

TEST_F(StateMachineTest, TransitionToTheCurrentStateRunsNoHandler) {
  machine.transition_to("track");
  log.clear();
  machine.transition_to("track");
  EXPECT_TRUE(log.empty());
  EXPECT_STREQ(machine.current_name(), "track");
}

TEST_F(StateMachineTest, TransitionExitsTheCurrentStateThenEntersTheTarget) {
  machine.transition_to("track");
  machine.transition_to("idle");
  EXPECT_EQ(log, (std::vector<std::string>{"enter:track", "exit:track", "enter:idle"}));
}

TEST_F(StateMachineTest, PushSuspendsWithoutExitAndPopResumesWithoutHandlers) {
  machine.transition_to("track");
  machine.push_state("wait");
  EXPECT_EQ(log, (std::vector<std::string>{"enter:track", "enter:wait"}));
  EXPECT_EQ(machine.suspended_count(), 1u);
  log.clear();
  machine.pop_state();
  EXPECT_TRUE(log.empty());
  EXPECT_STREQ(machine.current_name(), "track");
  machine.update();
  EXPECT_EQ(log, (std::vector<std::string>{"update:track"}));
}

TEST_F(StateMachineTest, ResetWhileAStateIsPushedExitsBothAndEmptiesTheStack) {
  machine.transition_to("track");
  machine.push_state("wait");
  log.clear();
  machine.transition_to("idle");
  // Exits run on the current state first (wait), then the suspended one (track), and idle is
  // entered last.
  EXPECT_EQ(log, (std::vector<std::string>{"exit:wait", "exit:track", "enter:idle"}));
  EXPECT_EQ(machine.suspended_count(), 0u);
}

TEST_F(StateMachineTest, RejectsUnknownNamesAndEmptyTables) {
  EXPECT_THROW(machine.transition_to("fly"), std::invalid_argument);
  EXPECT_THROW(machine.push_state("fly"), std::invalid_argument);
  // Failed lookups throw before any handler runs or the state changes, so idle remains current.
  EXPECT_STREQ(machine.current_name(), "idle");
  EXPECT_THROW(StateMachine({}), std::invalid_argument);
}

}  // namespace
}  // namespace slam
