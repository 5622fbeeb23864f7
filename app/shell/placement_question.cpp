/*
 * Works out where the core's placement stands and builds the quit and link questions that fit each
 * standing. PlacementQuestion shows one such alert through the shell and remembers it. Each later
 * follow rebuilds the alert for the standing at that moment and swaps it in only when its text or
 * buttons differ. ask does nothing while a question is up, follow does nothing while none is, and
 * answered closes it, reporting the standing last seen.
 */
#include "app/shell/placement_question.h"

#include "app/core/tervala.h"
#include "app/shell/link_router.h"

namespace shell {

namespace {

constexpr const char* kFormTitle = "Save your placement";
constexpr const char* kSavedTitle = "Placement saved";
constexpr const char* kGoneTitle = "Placement thrown away";
constexpr const char* kGoneText = "The placement was thrown away";

// For the id "p7" this gives "The service stored this placement as placed world p7".
std::string stored_as(const std::string& stored_id) {
  return "The service stored this placement as placed world " + stored_id;
}

// Compares every field the user sees; follow uses it so that an answer which changes nothing shown
// leaves the alert in place.
bool same_question(const platform::Alert& a, const platform::Alert& b) {
  return a.tag == b.tag && a.title == b.title && a.message == b.message &&
         a.cancel_button == b.cancel_button && a.other_buttons == b.other_buttons;
}

}  // namespace

// A missing core counts as gone. A placement no longer pending counts as stored only if the core
// kept a stored id. A pending one whose upload awaits an answer is reported as such before the
// may-be-stored check.
PlacementStanding placement_standing(const Tervala* core) {
  if (!core) return PlacementStanding::kGone;
  if (!core->placement_pending()) {
    return core->stored_placement_id().empty() ? PlacementStanding::kGone
                                               : PlacementStanding::kStored;
  }
  if (core->placement_answer_awaited()) return PlacementStanding::kAwaitingAnswer;
  return core->placement_may_be_stored() ? PlacementStanding::kMayBeStored
                                         : PlacementStanding::kNotSent;
}

// For kStored with "p7" the message reads "The service stored this placement as placed world p7:
// nothing is lost by quitting."
platform::Alert quit_question(PlacementStanding standing, const std::string& stored_id) {
  platform::Alert alert;
  alert.tag = kQuitWithPlacementAlertTag;
  if (nothing_to_throw_away(standing)) {
    const bool stored = standing == PlacementStanding::kStored;
    alert.title = stored ? kSavedTitle : kGoneTitle;
    alert.message = (stored ? stored_as(stored_id) : kGoneText) + ": nothing is lost by quitting.";
    alert.cancel_button = "Stay";
    alert.other_buttons = {"Quit"};
    return alert;
  }
  alert.title = kFormTitle;
  // kNotSent falls to the default, the plain question; kStored and kGone returned above.
  switch (standing) {
    case PlacementStanding::kAwaitingAnswer:
      alert.message =
          "This placement was sent to the service, which has not answered yet and may already "
          "have stored it. Quitting now throws away its screenshots on this device, and the "
          "answer will not be shown: a placed world the service stores stays there and shows "
          "under Placed worlds.";
      break;
    case PlacementStanding::kMayBeStored:
      alert.message =
          "This placement was sent to the service, which may already have stored it. Quitting "
          "throws away only its screenshots on this device: a placed world the service stored "
          "stays there.";
      break;
    default:
      alert.message = "Quit and throw away this placement and its screenshots?";
      break;
  }
  alert.cancel_button = "Keep editing";
  alert.other_buttons = {"Quit"};
  return alert;
}

platform::Alert link_question(PlacementStanding standing, const std::string& stored_id) {
  // The alert's flag is true for both standings in which the service may hold an upload. So
  // kMayBeStored and kAwaitingAnswer give the same link question.
  if (!nothing_to_throw_away(standing)) {
    return throw_away_placement_alert(standing == PlacementStanding::kMayBeStored ||
                                      standing == PlacementStanding::kAwaitingAnswer);
  }
  const bool stored = standing == PlacementStanding::kStored;
  platform::Alert alert;
  alert.tag = kThrowAwayPlacementAlertTag;
  alert.title = stored ? kSavedTitle : kGoneTitle;
  alert.message = (stored ? stored_as(stored_id) : kGoneText) +
                  ", so nothing is left to throw away. Open the link?";
  alert.cancel_button = "Stay here";
  alert.other_buttons = {"Open link"};
  return alert;
}

// Builds the alert with the asking function given at construction, passing an empty id when there
// is no core.
void PlacementQuestion::ask(const Tervala* core) {
  if (open_) return;
  const PlacementStanding standing = placement_standing(core);
  show(standing, asking_(standing, core ? core->stored_placement_id() : std::string()));
}

void PlacementQuestion::follow(const Tervala* core) {
  if (!open_) return;
  const PlacementStanding standing = placement_standing(core);
  const platform::Alert alert =
      asking_(standing, core ? core->stored_placement_id() : std::string());
  // Even when the alert is unchanged, the newer standing is kept. For example, the link question
  // reads the same for kAwaitingAnswer and kMayBeStored, and answered must report the latter once
  // it holds.
  if (same_question(alert, shown_)) {
    standing_ = standing;
    return;
  }
  // The shown alert is dismissed by its tag before the new one is shown, so one dismiss goes with
  // each replacement.
  shell_.dismiss_alert(shown_.tag);
  show(standing, alert);
}

PlacementStanding PlacementQuestion::answered() {
  open_ = false;
  return standing_;
}

// State is recorded before the shell shows the alert.
void PlacementQuestion::show(PlacementStanding standing, const platform::Alert& alert) {
  open_ = true;
  standing_ = standing;
  shown_ = alert;
  shell_.show_alert(alert);
}

}  // namespace shell
