// A table of named states with optional enter, update and exit handlers, a current state and a
// stack of suspended states. The table is fixed at construction; states are looked up by name,
// first match from the front. Used on one thread; handlers run on the caller's thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace slam {

class StateMachine {
 public:
  using Handler = std::function<void()>;

  struct State {
    const char* name;
    Handler enter;  // any of the three may be empty
    Handler update;
    Handler exit;
  };

  // The first state becomes current without running its enter handler. Throws
  // std::invalid_argument for an empty table.
  explicit StateMachine(std::vector<State> states);

  // Leaves the current state and every suspended one (exit handlers, current first, then the
  // stack from its top) and enters the named state. Naming the current state does nothing.
  // Throws std::invalid_argument for a name not in the table.
  void transition_to(const char* name);
  // Suspends the current state without its exit handler and enters the named state.
  void push_state(const char* name);
  // Resumes the state suspended last without running any handler; does nothing when none is.
  void pop_state();
  // Runs the current state's update handler.
  void update();

  const char* current_name() const { return current_->name; }
  bool is_current(const char* name) const;
  std::size_t suspended_count() const { return stack_.size(); }

 private:
  const State* find(const char* name) const;

  std::vector<State> states_;
  const State* current_ = nullptr;
  std::deque<const State*> stack_;
};

}  // namespace slam
