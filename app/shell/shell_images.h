// Our own pictures for the shell's native chrome, generated so that the app ships no borrowed
// art: the title-bar and footer backgrounds, the selected tab's pattern, the title-bar and
// progress-panel buttons, the logo, the five tab icons and the start-up splash in its three
// sizes. Deterministic (the same bytes every run); any thread.
#pragma once

#include <vector>

#include "app/render/resource_images.h"

// "titlebar_background.png", "footer_background.png", "footer_selected.png", "btn_back.png",
// "btn_normal.png", "button.png", "qblogo.png", "ic_home.png", "ic_nearby.png",
// "ic_starred.png", "ic_search.png", "ic_more.png", "Default.png", "Default-568h.png",
// "Default-Portrait.png".
std::vector<ResourceImage> make_shell_images();
