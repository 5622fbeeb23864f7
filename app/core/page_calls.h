// Every script the app runs in its web page, made in one place: the calls of the page's
// functions ("qb.api.onTabSelected(2);", "qb.UI.onWorldViewDone();", ...) and the reads of the
// placement form. Text values go in as quoted literals (platform::js_string), numbers through
// platform::js_number, so the page gets data, never code. every_page_call lists each of them
// with sample values: whatever the app may run in a page, a page must answer without an error.
// Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace page_calls {

// The app's script, its initialising call and the page's ready call, as run on each load of
// the page. The position is left out when both latitude and longitude are 0.
std::string api_injection(const std::string& api_script, int tab_index,
                          const std::string& device_id, const std::string& device_type,
                          double latitude, double longitude, double altitude, double accuracy);
// A position fix; guarded, as it may arrive before the page has its api.
std::string position_update(double latitude, double longitude, double altitude, double accuracy);
// The last known position once the page has loaded (altitude not known: 0).
std::string position_on_load(double latitude, double longitude, double accuracy);
std::string uri_received(const std::string& type, const std::string& id, const std::string& action);
std::string search_query_entered(const std::string& lower_case_text);
std::string search_cancel();
std::string search_button();
std::string keyboard_visibility_change(bool visible);
std::string tab_selected(int index);
std::string back_button_click();
std::string cancel_button_click();
std::string right_button_click(const std::string& title);
std::string pull_to_refresh();
std::string base64_image(const std::string& path, const std::string& base64);
// The user left a creation's camera view for the page.
std::string world_view_done();
// An event of the app with its data, a JavaScript value written as JSON or an object literal.
std::string app_event(const std::string& name, const std::string& data);
// What the form of a pending placement held when the page went: its text, and whether an
// upload of it may already be stored ("sent").
struct PlacementDraft {
  std::string title;
  std::string description;
  bool sent = false;
};
// "world_placed" with the world and the screenshots the page may name back; with a draft also
// "title", "description" and "sent", for a page loaded again under the form.
std::string world_placed(const std::string& world_id, const std::vector<std::string>& screenshots,
                         const PlacementDraft* draft = nullptr);
// The form's title and description as the page keeps them while they are typed
// (qb.api.placementDraft): a JSON object with both as text, or "" when the page has none.
std::string placement_draft_read();
// The placement form's fields, read back after the page sends "submit_placed_world": title,
// world id, description and the screenshots joined by "|".
const std::vector<std::string>& placement_form_reads();

struct PageCall {
  std::string name;
  std::string script;
};
// Each call above once, with sample values, in an order a page could meet them (the injection
// first).
std::vector<PageCall> every_page_call(const std::string& api_script);

}  // namespace page_calls
