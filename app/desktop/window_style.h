// The look of the window's native views: the texts' fonts, colours and shadows as the phone's
// views set them (the phone's fonts replaced by the desktop's condensed and plain sans), and
// buttons that show only their pictures and titles. The pictures themselves are painted by the
// views. Installed once for the display.
#pragma once

namespace desktop {

// CSS classes of the window's views.
constexpr const char* kBarButtonClass = "vx-bar-button";
constexpr const char* kPanelButtonClass = "vx-panel-button";
constexpr const char* kTabClass = "vx-tab";
constexpr const char* kTabLabelClass = "vx-tab-label";
constexpr const char* kTitleLabelClass = "vx-title";
constexpr const char* kSplashLabelClass = "vx-splash-label";
constexpr const char* kPageMessageClass = "vx-page-message";
constexpr const char* kPanelTitleClass = "vx-panel-title";
constexpr const char* kPanelBarClass = "vx-panel-bar";

// Installs the style for the default screen; later calls do nothing.
void install_window_style();

}  // namespace desktop
