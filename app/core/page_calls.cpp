/*
 * Builds the JavaScript source strings that the native side hands to the page, each a call on
 * qb.api or qb.UI with its arguments spliced in. Text arguments go through js_string and numbers
 * through js_number before being joined into the call text; app_event's data is the one argument
 * pasted in unchanged. Nothing is kept between calls. every_page_call produces one named sample of
 * each builder with fixed arguments.
 */
#include "app/core/page_calls.h"

#include "platform/page_script.h"

namespace page_calls {
namespace {

using platform::js_number;
using platform::js_string;

// Joins the four position values in the order onPositionUpdate takes them: latitude, longitude,
// altitude, accuracy.
std::string position_arguments(double latitude, double longitude, double altitude,
                               double accuracy) {
  return js_number(latitude) + ", " + js_number(longitude) + ", " + js_number(altitude) + ", " +
         js_number(accuracy);
}

}  // namespace

// Returns api_script followed by the init call, then an onAPIReady call made only if the page
// defines that function, then an optional position update.
std::string api_injection(const std::string& api_script, int tab_index,
                          const std::string& device_id, const std::string& device_type,
                          double latitude, double longitude, double altitude, double accuracy) {
  // The second argument once carried the service's signing key. The page never gets a secret:
  // the core signs the requests that need it, so the page gets an empty text in its place.
  std::string script = api_script + "qb.api.init(" + std::to_string(tab_index) + ", '');";
  script += "if (typeof(onAPIReady)=='function') { onAPIReady(" + js_string(device_id) + "," +
            js_string(device_type) + "); }";
  // The position is appended only when both coordinates are nonzero. For example (0, 11.5) sends
  // no position, so a point exactly on the equator or the prime meridian is never reported at
  // injection. The leading ';' keeps the call apart from the preceding if block.
  if (latitude != 0 && longitude != 0) {
    script += ";qb.api.onPositionUpdate(" +
              position_arguments(latitude, longitude, altitude, accuracy) + ");";
  }
  return script;
}

// Unlike the injected call, this one runs only when qb and qb.api are truthy, so it can be sent
// before the API has been set up.
std::string position_update(double latitude, double longitude, double altitude, double accuracy) {
  return "if (qb && qb.api) { qb.api.onPositionUpdate(" +
         position_arguments(latitude, longitude, altitude, accuracy) + "); }";
}

// Has no guard and no altitude argument; 0 is passed in the altitude position.
std::string position_on_load(double latitude, double longitude, double accuracy) {
  return "qb.api.onPositionUpdate(" + js_number(latitude) + ", " + js_number(longitude) + ", 0, " +
         js_number(accuracy) + ");";
}

std::string uri_received(const std::string& type, const std::string& id,
                         const std::string& action) {
  return "qb.api.onURIReceived(" + js_string(type) + "," + js_string(id) + "," + js_string(action) +
         ");";
}

std::string search_query_entered(const std::string& lower_case_text) {
  return "qb.api.onSearchQueryEntered(" + js_string(lower_case_text) + ");";
}

std::string search_cancel() {
  return "qb.api.onSearchCancel();";
}

std::string search_button() {
  return "qb.api.onSearchButton();";
}

// Literal true or false, so the argument needs no number formatting.
std::string keyboard_visibility_change(bool visible) {
  return visible ? "qb.api.onKeyboardVisibilityChange(true);"
                 : "qb.api.onKeyboardVisibilityChange(false);";
}

std::string tab_selected(int index) {
  return "qb.api.onTabSelected(" + std::to_string(index) + ");";
}

std::string back_button_click() {
  return "qb.api.onBackButtonClick();";
}

std::string cancel_button_click() {
  return "qb.api.onCancelButtonClick();";
}

std::string right_button_click(const std::string& title) {
  return "qb.api.onRightButtonClick(" + js_string(title) + ");";
}

std::string pull_to_refresh() {
  return "qb.api.onPullToRefresh();";
}

std::string base64_image(const std::string& path, const std::string& base64) {
  return "qb.api.onBase64Image(" + js_string(path) + ", " + js_string(base64) + ");";
}

std::string world_view_done() {
  return "qb.UI.onWorldViewDone();";
}

// data is inserted as written, so the caller must pass a valid JavaScript expression, such as a
// JSON object literal; an empty string would leave a dangling ", )".
std::string app_event(const std::string& name, const std::string& data) {
  return "qb.api.onAppEvent(" + js_string(name) + ", " + data + ");";
}

// Screenshots become a comma-separated list of quoted paths, and an empty vector gives "[]".
// Without a draft the event object has only world_id and screenshots.
std::string world_placed(const std::string& world_id, const std::vector<std::string>& screenshots,
                         const PlacementDraft* draft) {
  std::string list;
  for (const std::string& path : screenshots) {
    if (!list.empty()) list += ",";
    list += js_string(path);
  }
  std::string kept;
  // A draft adds title, description and sent, with sent written as a bare boolean.
  if (draft) {
    kept = ", title : " + js_string(draft->title) + ", description : " +
           js_string(draft->description) + ", sent : " + (draft->sent ? "true" : "false");
  }
  return "qb.api.onAppEvent('world_placed', { world_id : " + js_string(world_id) +
         ", screenshots : [" + list + "]" + kept + " } );";
}

// An expression, not a statement. It yields the draft's title and description coerced with String
// and serialised as JSON, or '' when there is no draft. The sent flag is not read back.
std::string placement_draft_read() {
  return "(function () { var d = window.qb && qb.api && qb.api.placementDraft;"
         " return d ? JSON.stringify({ title : String(d.title), description : "
         "String(d.description) }) : ''; })()";
}

// Four page expressions, built once and returned by reference. The last one joins the screenshot
// list with '|'.
const std::vector<std::string>& placement_form_reads() {
  static const std::vector<std::string> reads = {
      "qb.api.placeWorldInfo.title", "qb.api.placeWorldInfo.world_id",
      "qb.api.placeWorldInfo.description", "qb.api.placeWorldInfo.screenshots.join('|');"};
  return reads;
}

// keyboard_visibility_change and world_placed appear twice, covering both states and a call with
// and without a draft. app_event is sampled with several names and payloads. Each form read is
// appended last under the single name "placement_form_read".
std::vector<PageCall> every_page_call(const std::string& api_script) {
  std::vector<PageCall> calls = {
      {"api_injection", api_injection(api_script, 1, "device-1", "Phone 1", 48.1, 11.5, 520, 5)},
      {"position_update", position_update(48.1, 11.5, 520, 5)},
      {"position_on_load", position_on_load(48.1, 11.5, 5)},
      {"uri_received", uri_received("placed_world", "p1", "view")},
      {"search_query_entered", search_query_entered("stone 'floor'")},
      {"search_cancel", search_cancel()},
      {"search_button", search_button()},
      {"keyboard_visibility_change", keyboard_visibility_change(true)},
      {"keyboard_visibility_change", keyboard_visibility_change(false)},
      {"tab_selected", tab_selected(4)},
      {"back_button_click", back_button_click()},
      {"cancel_button_click", cancel_button_click()},
      {"right_button_click", right_button_click("Save")},
      {"pull_to_refresh", pull_to_refresh()},
      {"base64_image", base64_image("/tmp/shot_1.jpg", "")},
      {"world_view_done", world_view_done()},
      {"world_placed", world_placed("w1", {"/tmp/shot_1.jpg", "/tmp/shot_2.jpg"})},
      {"world_placed", [] {
         // Quotes and a newline in the draft exercise js_string on text that needs escaping.
         const PlacementDraft draft{"On 'the' table", "Two\nlines", true};
         return world_placed("w1", {"/tmp/shot_1.jpg"}, &draft);
       }()},
      {"placement_draft_read", placement_draft_read()},
      {"app_event", app_event("placement_discarded", R"({"stored":"maybe","answer_awaited":true})")},
      {"app_event", app_event("thrown_away_placement_saved", R"({"result":[{"id":"p9"}]})")},
      {"app_event", app_event("thrown_away_placement_saved", R"({"error":"refused"})")},
      {"app_event", app_event("placed_world_saved", R"({"result":[{"id":"p9"}]})")},
      {"app_event", app_event("placed_world_saved", R"({"error":"refused"})")},
      {"app_event", app_event("cache_cleared", R"({"deleted":2,"not_deleted":0})")},
      {"app_event", app_event("placement_discarded", "{}")},
  };
  for (const std::string& read : placement_form_reads()) {
    calls.push_back({"placement_form_read", read});
  }
  return calls;
}

}  // namespace page_calls
