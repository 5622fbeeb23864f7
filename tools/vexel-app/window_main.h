// How vexel-app runs: in a window where a display answers, else headless (saying so in one
// line), and as one app per desktop session: a link given to a later vexel-app goes to the app
// already running, as the system's URL opener reaches a running app.
#pragma once

#include <optional>
#include <string>

#include "tools/vexel-app/app_main.h"

namespace app_program {

// The bus name the running app is known by in the desktop session.
constexpr const char* kAppId = "app.realmscope.Realmscope";

// A link of the app's own scheme.
bool is_app_link(const std::string& text);

// Runs the app on o.sequence_dir, with link as the link the system opened it with ("" for
// none), or hands the link to the app already running. Gives the exit code when the app did
// not run here (the link was handed over, or there was nobody to take it); otherwise nullopt,
// with the run's result.
std::optional<int> launch_app(AppOptions o, const std::string& link, bool headless,
                              AppResult& result);

}  // namespace app_program
