/*
 * Implements the state table. current_ and stack_ hold pointers into states_, which only the
 * constructor sets, so those pointers stay valid. transition_to unwinds the whole stack with exit
 * handlers before entering its target. push_state enters without an exit, and pop_state resumes
 * without any handler.
 */
#include "sdk/engine/state_machine.h"

#include <cstring>
#include <stdexcept>

namespace slam {

StateMachine::StateMachine(std::vector<State> states) : states_(std::move(states)) {
  if (states_.empty()) throw std::invalid_argument("StateMachine needs at least one state");
  current_ = &states_.front();
}

const StateMachine::State* StateMachine::find(const char* name) const {
  for (const State& state : states_) {
    if (std::strcmp(state.name, name) == 0) return &state;
  }
  throw std::invalid_argument(std::string("unknown state ") + name);
}

bool StateMachine::is_current(const char* name) const {
  return std::strcmp(current_->name, name) == 0;
}

void StateMachine::transition_to(const char* name) {
  const State* target = find(name);
  // Compared only with the current state: naming a suspended state still exits everything and
  // enters it anew.
  if (target == current_) return;
  if (current_->exit) current_->exit();
  while (!stack_.empty()) {
    current_ = stack_.back();
    stack_.pop_back();
    if (current_->exit) current_->exit();
  }
  current_ = target;
  if (current_->enter) current_->enter();
}

void StateMachine::push_state(const char* name) {
  const State* target = find(name);
  stack_.push_back(current_);
  current_ = target;
  if (current_->enter) current_->enter();
}

void StateMachine::pop_state() {
  if (stack_.empty()) return;
  current_ = stack_.back();
  stack_.pop_back();
}

void StateMachine::update() {
  if (current_->update) current_->update();
}

}  // namespace slam
