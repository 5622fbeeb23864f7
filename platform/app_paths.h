// Where the app finds its own files: the resources folder it ships (images, sounds, data)
// and the per-user data folder it writes (device id, analytics log). Both can be replaced for
// tests; the replacements are process-wide and meant for start-up, not for running threads.
#pragma once

#include <string>

namespace platform {

// The "resources" folder beside the executable or in one of its parent folders (so build
// trees find the source tree's folder); "" when there is none. Ends without a slash.
std::string resources_folder();
// Replaces the folder found above; "" goes back to looking it up.
void set_resources_folder(const std::string& folder);

// The folder of that relative name ("resources", "tools/x/page") beside the executable or in
// one of its parent folders; "" when there is none.
std::string folder_beside_program(const std::string& name);

// The folder given, or else resources_folder(), as a path ending in '/' (the world engine
// joins file names to it); throws std::runtime_error when there is neither. For programs with
// a --resources option, so that they find the checkout's folder wherever they are run from.
std::string resources_folder_or(const std::string& given);

// The path of a resource by name, or "" when the name would leave the resources folder
// (absolute, empty, or with a ".." component) or there is no resources folder.
std::string resource_path(const std::string& name);

// $XDG_DATA_HOME/vexel, else $HOME/.local/share/vexel; created on first use.
std::string data_folder();
// Replaces the folder above; "" goes back to the default.
void set_data_folder(const std::string& folder);

}  // namespace platform
