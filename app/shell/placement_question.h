// The questions asked before something ends the placement the page holds (a link that opens a
// creation, the window's close), kept true while they are up: the service's answer to the
// placement's upload may come after a question was asked, and the question then says what is
// true now, with the buttons that fit it, in place of what it said before. Main thread only.
#pragma once

#include <string>

#include "platform/shell_controller.h"

class Tervala;

namespace shell {

// What a question may say of the placement.
enum class PlacementStanding {
  kGone,            // none is pending, and none was stored last (thrown away)
  kNotSent,         // pending, and no upload of it can have been stored
  kMayBeStored,     // pending; an upload went out whole and its answer is lost
  kAwaitingAnswer,  // pending; an upload of it waits for the service's answer
  kStored,          // the service stored it (Tervala::stored_placement_id)
};
PlacementStanding placement_standing(const Tervala* core);
// Stored, or thrown away meanwhile: a question then offers only the way on, and its answer
// throws nothing away.
inline bool nothing_to_throw_away(PlacementStanding standing) {
  return standing == PlacementStanding::kStored || standing == PlacementStanding::kGone;
}

// The question asked before the window's close ends the app while a placement is pending:
// "Keep editing" (cancel, 0) or "Quit" (1), which throws the placement away; once stored, or
// thrown away meanwhile, "Stay" or "Quit". A dialog's buttons are as wide as its widest: short
// labels keep it no wider than the window.
constexpr int kQuitWithPlacementAlertTag = 162;
platform::Alert quit_question(PlacementStanding standing, const std::string& stored_id);
// The link's question (kThrowAwayPlacementAlertTag): "Keep editing" or "Throw away"; once
// stored, or thrown away meanwhile, "Stay here" or "Open link", with nothing to throw away.
platform::Alert link_question(PlacementStanding standing, const std::string& stored_id);

class PlacementQuestion {
 public:
  using Asking = platform::Alert (*)(PlacementStanding, const std::string&);
  // The shell must outlive this object.
  PlacementQuestion(platform::ShellController& shell, Asking asking)
      : shell_(shell), asking_(asking) {}

  // Shows the question as the core's placement stands now; nothing while it is up.
  void ask(const Tervala* core);
  // An answer about the placement came: a question that is up and no longer true goes, and
  // the true one takes its place (its buttons, new, take no press for a moment).
  void follow(const Tervala* core);
  // The question was answered; what it said of the placement when it was.
  PlacementStanding answered();
  bool open() const { return open_; }

 private:
  void show(PlacementStanding standing, const platform::Alert& alert);

  platform::ShellController& shell_;
  Asking asking_;
  bool open_ = false;
  PlacementStanding standing_ = PlacementStanding::kGone;
  platform::Alert shown_;
};

}  // namespace shell
