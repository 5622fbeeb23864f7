// The progress panel over the whole window: a dimmed backdrop, a box with an upper-case title,
// a progress bar and the Cancel, OK and Retry buttons, and the controller's half that shows,
// updates and removes it as the core reports progress and passes its buttons to the core.
// The panel is a plain model of what the window shows (frames in points, origin top left);
// the desktop window draws it. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/render/qb_view.h"

class Tervala;

namespace shell {

// What the panel's buttons reach; every function is optional in effect (the panel does
// nothing without a delegate).
class QbProgressViewDelegate {
 public:
  virtual ~QbProgressViewDelegate() = default;
  virtual void on_progress_cancel_button() {}
  virtual void on_progress_ok_button() {}
  virtual void on_progress_retry_button() {}
};

struct PanelButton {
  std::string title;
  QbRect frame;
  bool hidden = true;
};

class QbProgressView {
 public:
  // Progress values with a meaning of their own.
  static constexpr double kFailure = -1.0;
  static constexpr double kKeepBar = -2.0;

  // Lays the panel out for the frame; the buttons start hidden.
  explicit QbProgressView(const QbRect& frame);

  // Not owned; null for none.
  void set_delegate(QbProgressViewDelegate* delegate) { delegate_ = delegate; }

  // Shown in upper case; none leaves the title as it is.
  void set_title(const std::string* text);
  void set_title(const std::string& text) { set_title(&text); }
  // The bar takes the value unless it is kKeepBar or the panel has failed.
  void set_progress(double value);
  // The failed look: the text in upper case, an empty bar, OK and Retry.
  void on_failure(const std::string& text);
  void show_ok_retry();
  void show_cancel();
  void fade_in() { alpha_ = 1; }
  // Transparent and no longer failed; with remove also taken out of the window.
  void fade_out(bool remove);

  // The buttons' touch-up-inside actions.
  void on_cancel_click();
  void on_ok_click();
  void on_retry_click();

  const QbRect& frame() const { return frame_; }
  const QbRect& box() const { return box_; }
  const QbRect& title_frame() const { return title_frame_; }
  const QbRect& bar_frame() const { return bar_frame_; }
  const std::string& title() const { return title_; }
  float progress() const { return progress_; }
  bool has_failed() const { return has_failed_; }
  float alpha() const { return alpha_; }
  bool in_window() const { return in_window_; }
  void set_in_window(bool in_window) { in_window_ = in_window; }
  const PanelButton& cancel_button() const { return cancel_button_; }
  const PanelButton& ok_button() const { return ok_button_; }
  const PanelButton& retry_button() const { return retry_button_; }

 private:
  QbProgressViewDelegate* delegate_ = nullptr;
  QbRect frame_;
  QbRect box_;
  QbRect title_frame_;
  QbRect bar_frame_;
  std::string title_;
  float progress_ = 0;
  PanelButton cancel_button_;
  PanelButton ok_button_;
  PanelButton retry_button_;
  bool has_failed_ = false;
  float alpha_ = 0;
  bool in_window_ = false;
};

// The controller's progress panel: ShellController::show_progress lands here, and the
// panel's buttons go to the core while one exists.
class ProgressPanel : public QbProgressViewDelegate {
 public:
  // root: the window's root view frame, which the panel covers whole.
  explicit ProgressPanel(const QbRect& root) : root_(root) {}

  // Not owned; null while no core exists.
  void set_core(Tervala* core) { core_ = core; }
  void set_root_frame(const QbRect& root) { root_ = root; }

  // value: the bar's fraction, QbProgressView::kFailure or QbProgressView::kKeepBar.
  void show_progress(bool visible, const std::string& message, double value);

  bool visible() const { return visible_; }
  // The panel object last made; it outlives its removal until the next showing.
  QbProgressView* view() { return view_.get(); }

  void on_progress_cancel_button() override;
  void on_progress_ok_button() override;
  void on_progress_retry_button() override;

 private:
  void update(const std::string& message, double value);

  QbRect root_;
  Tervala* core_ = nullptr;
  std::unique_ptr<QbProgressView> view_;
  bool visible_ = false;
};

}  // namespace shell
