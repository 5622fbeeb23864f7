// test-labels: gl
#include "app/render/tracking_overlays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/render/testing/overlay_scene.h"

namespace {

using gl::testing::FakeUIHost;
using gl::testing::overlay_atlas;
using gl::testing::OverlayScene;

// The bars as the tint draws white: (1, 0.25, 0).
bool orange(const std::array<int, 4>& p) {
  return p[0] == 255 && std::abs(p[1] - 64) <= 1 && p[2] == 0;
}
bool black(const std::array<int, 4>& p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// A scene of the host's viewport size with a "ui3" whose warning strips are opaque white, the
// bottom one red past its first 160 pixels (so a squeezed strip would show red), the circling
// dot white and the "looking" caption green.
class Overlays : public ::testing::Test {
 protected:
  explicit Overlays(int width = 320, int height = 480)
      : scene(width, height),
        ui3(overlay_atlas({{342, 330, 1, 199, {255, 255, 255, 255}},
                           {331, 330, 1, 160, {255, 255, 255, 255}},
                           {331, 490, 1, 39, {255, 0, 0, 255}},
                           {352, 320, 199, 1, {255, 255, 255, 255}},
                           {352, 332, 199, 1, {255, 255, 255, 255}},
                           {47, 988, 32, 32, {255, 255, 255, 255}},
                           {693, 941, 154, 46, {0, 255, 0, 255}}})) {
    host.width = width;
    host.height = height;
    host.ui3 = ui3;
  }
  ~Overlays() override { glDeleteTextures(1, &ui3); }

  void draw(QbView& view, double seconds) {
    scene.clear_and_advance(seconds);
    view.update(seconds);
    scene.read_back();
  }
  // Pixels that are not black in rows y0 to y1 (exclusive).
  int lit(int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < host.width; ++x) n += !black(scene.pixel(x, y));
    }
    return n;
  }

  OverlayScene scene;
  GLuint ui3;
  FakeUIHost host;
};

// The session's frame on a 320 x 480 viewport: (0, 44, W, H - 128). Bars out of the view lie
// above and below it, where the title bar and the mode screen's bars cover them.
constexpr float kTop = 44, kHeight = 480 - 128;
constexpr int kViewTop = 44, kViewBottom = 44 + 480 - 128;

TEST_F(Overlays, WithoutGapsNoBarShows) {
  TrackerWarningView view(&host, 0, kTop, 320, kHeight);
  EXPECT_EQ(view.name(), "tracking_warning_view");
  ASSERT_EQ(view.children().size(), 4u);
  EXPECT_EQ(view.children()[0]->name(), "error_north");
  EXPECT_EQ(view.children()[3]->name(), "error_east");
  view.set_edge_warnings(0, 0, 0, 0);
  draw(view, 0);
  EXPECT_EQ(lit(kViewTop, kViewBottom), 0);
  // So do negative and undefined gaps.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  view.set_edge_warnings(-1, nan, -0.5, nan);
  draw(view, 0);
  EXPECT_EQ(lit(kViewTop, kViewBottom), 0);
  view.set_coverage_gaps(nullptr);
  draw(view, 0);
  EXPECT_EQ(lit(kViewTop, kViewBottom), 0);
}

TEST_F(Overlays, EachGapSlidesItsBarInFromItsEdge) {
  TrackerWarningView view(&host, 0, kTop, 320, kHeight);
  const float t = 99.5f;
  EXPECT_EQ(view.thickness(), t);
  struct Case {
    int edge;  // north, east, south, west
    double gap;
    float shown;  // pixels of the bar inside the view
  };
  const Case cases[] = {{0, 0.5, 0.4f * t}, {1, 0.5, 0.4f * t}, {2, 0.5, 0.4f * t},
                        {3, 0.5, 0.4f * t}, {0, 2, 0.8f * t},   {2, 7, 0.8f * t},
                        {3, 1, 0.8f * t},   {1, 0.25, 0.2f * t}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "edge " << c.edge << " gap " << c.gap);
    double gaps[4] = {0, 0, 0, 0};
    gaps[c.edge] = c.gap;
    view.set_edge_warnings(gaps[0], gaps[1], gaps[2], gaps[3]);
    draw(view, 0);
    // Just inside the bar's inner edge, and just past it, half way along the edge.
    const float in = c.shown - 2, out = c.shown + 2;
    std::array<int, 4> inside, outside;
    switch (c.edge) {
      case 0:
        inside = scene.pixel(160, static_cast<int>(kTop + in));
        outside = scene.pixel(160, static_cast<int>(kTop + out));
        break;
      case 1:
        inside = scene.pixel(static_cast<int>(320 - in), 200);
        outside = scene.pixel(static_cast<int>(320 - out), 200);
        break;
      case 2:
        inside = scene.pixel(160, static_cast<int>(kTop + kHeight - in));
        outside = scene.pixel(160, static_cast<int>(kTop + kHeight - out));
        break;
      default:
        inside = scene.pixel(static_cast<int>(in), 200);
        outside = scene.pixel(static_cast<int>(out), 200);
        break;
    }
    EXPECT_TRUE(orange(inside)) << inside[0] << " " << inside[1] << " " << inside[2];
    EXPECT_TRUE(black(outside));
  }
  // The gaps going back to zero take the bars out again.
  view.set_edge_warnings(0, 0, 0, 0);
  draw(view, 0);
  EXPECT_EQ(lit(kViewTop, kViewBottom), 0);
}

TEST_F(Overlays, TheBottomBarIsCroppedNotSqueezed) {
  TrackerWarningView view(&host, 0, kTop, 320, kHeight);
  view.set_edge_warnings(0, 0, 0.5, 0);
  const QbRect& f = view.south()->frame();
  EXPECT_FLOAT_EQ(f.h, 0.4f * 99.5f);
  EXPECT_FLOAT_EQ(f.y + f.h, kHeight);
  EXPECT_FLOAT_EQ(view.south()->texture_rect().y, 330);
  EXPECT_FLOAT_EQ(view.south()->texture_rect().h, 0.4f * 199);
  draw(view, 0);
  // The first 160 rows of the strip are white, so no red reaches the screen.
  for (int y = static_cast<int>(kTop + kHeight - f.h) + 1; y < kTop + kHeight; ++y) {
    EXPECT_TRUE(orange(scene.pixel(160, y))) << y;
  }
}

TEST_F(Overlays, TheSessionsGapsDriveTheTurnedEdges) {
  TrackerWarningView view(&host, 0, kTop, 320, kHeight);
  // The image's left, top, right and bottom drive the screen's top, right, bottom and left.
  const double gaps[4] = {1, 0.25, 0.5, 0};
  view.set_coverage_gaps(gaps);
  const float t = 99.5f;
  EXPECT_FLOAT_EQ(view.north()->frame().y, (0.8f - 1) * t);
  EXPECT_FLOAT_EQ(view.east()->frame().x, 320 - t - (0.2f - 1) * t);
  EXPECT_FLOAT_EQ(view.south()->frame().h, 0.4f * t);
  EXPECT_FLOAT_EQ(view.west()->frame().x, -t);
}

TEST_F(Overlays, AHeightChangeMovesTheSideBarsAtOnceAndTheBottomBarAtTheNextUpdate) {
  TrackerWarningView view(&host, 0, kTop, 320, kHeight);
  view.set_edge_warnings(0.5, 0.5, 0.5, 0.5);
  const float south_y = view.south()->frame().y;
  view.set_height(200);
  EXPECT_EQ(view.frame().h, 200);
  EXPECT_EQ(view.height(), 200);
  EXPECT_EQ(view.west()->frame().h, 200);
  EXPECT_EQ(view.east()->frame().h, 200);
  EXPECT_EQ(view.south()->frame().y, south_y);
  draw(view, 0);
  EXPECT_TRUE(black(scene.pixel(2, static_cast<int>(kTop) + 210)));  // west bar ends at 200
  view.set_edge_warnings(0.5, 0.5, 0.5, 0.5);
  EXPECT_FLOAT_EQ(view.south()->frame().y + view.south()->frame().h, 200);
  draw(view, 0);
  EXPECT_TRUE(orange(scene.pixel(160, static_cast<int>(kTop) + 198)));
  EXPECT_TRUE(black(scene.pixel(160, static_cast<int>(kTop) + 202)));
}

class WideOverlays : public Overlays {
 protected:
  WideOverlays() : Overlays(640, 960) {}
};

TEST_F(WideOverlays, BarsAreTwiceAsThickAndDotsCircleTwiceAsFar) {
  TrackerWarningView warning(&host, 0, 44, 640, 960 - 212);
  EXPECT_EQ(warning.thickness(), 199);
  warning.set_edge_warnings(2, 0, 0, 0);
  draw(warning, 0);
  EXPECT_TRUE(orange(scene.pixel(320, 44 + 157)));
  EXPECT_TRUE(black(scene.pixel(320, 44 + 162)));

  RelocalizationView relocalization(&host, 0, 70, 640, 640);
  EXPECT_EQ(relocalization.radius(), 200);
  const QbRect caption = relocalization.find_view("looking")->frame();
  EXPECT_EQ(caption.x, (640 - 154) / 2);
  EXPECT_EQ(caption.y, (640 - 46) / 2);
}

TEST(TrackingOverlays, TheSessionsFramesFollowTheViewport) {
  struct Case {
    int width, height;
    QbRect warning, relocalization;
  };
  const Case cases[] = {{320, 480, {0, 44, 320, 352}, {0, 70, 320, 320}},
                        {640, 1136, {0, 44, 640, 924}, {0, 70, 640, 640}}};
  for (const Case& c : cases) {
    FakeUIHost host;
    host.width = c.width;
    host.height = c.height;
    auto expect_frame = [](const QbView& view, const QbRect& want) {
      EXPECT_EQ(view.frame().x, want.x) << view.name();
      EXPECT_EQ(view.frame().y, want.y) << view.name();
      EXPECT_EQ(view.frame().w, want.w) << view.name();
      EXPECT_EQ(view.frame().h, want.h) << view.name();
    };
    expect_frame(TrackerWarningView(&host), c.warning);
    expect_frame(RelocalizationView(&host), c.relocalization);
  }
}

TEST_F(Overlays, DotsCircleTheCaptionAQuarterTurnASecond) {
  RelocalizationView view(&host, 0, 70, 320, 320);
  EXPECT_EQ(view.name(), "relocalization_warning_view");
  const float cx = 160, cy = 70 + 160;
  for (int i = 0; i < 32; ++i) draw(view, 1.0 / 32);
  EXPECT_DOUBLE_EQ(view.angle(), 90);
  // A dot at angle a sits the radius out along the quad's turned y axis.
  auto dot = [&](double degrees) {
    const double a = degrees * M_PI / 180;
    return scene.pixel(static_cast<int>(std::lround(cx - 100 * std::sin(a))),
                       static_cast<int>(std::lround(cy + 100 * std::cos(a))));
  };
  for (double a : {90.0, 210.0, 330.0}) {
    const std::array<int, 4> p = dot(a);
    EXPECT_EQ(p[0], 255) << a;
    EXPECT_EQ(p[2], 255) << a;
  }
  EXPECT_TRUE(black(dot(0)));
  EXPECT_TRUE(black(dot(150)));
  EXPECT_EQ(scene.pixel(160, 230)[1], 255);  // the caption in the middle
  EXPECT_EQ(scene.pixel(160, 230)[0], 0);

  // Hidden, the caption goes but the dots go on turning and showing.
  view.set_visible(false);
  for (int i = 0; i < 16; ++i) draw(view, 1.0 / 32);
  EXPECT_DOUBLE_EQ(view.angle(), 135);
  EXPECT_TRUE(black(scene.pixel(160, 230)));
  EXPECT_EQ(dot(135)[0], 255);
  EXPECT_EQ(dot(255)[0], 255);
}

TEST(TrackingOverlay, TheSdkStateCallsForOneOverlayOrNone) {
  const TrackingOverlay want[] = {TrackingOverlay::none,
                                  TrackingOverlay::none,
                                  TrackingOverlay::none,
                                  TrackingOverlay::none,
                                  TrackingOverlay::coverage_warning,
                                  TrackingOverlay::relocalization,
                                  TrackingOverlay::relocalization,
                                  TrackingOverlay::none};
  for (int state = 0; state < 8; ++state) {
    EXPECT_EQ(tracking_overlay_for_state(state), want[state]) << state;
  }
  EXPECT_EQ(tracking_overlay_for_state(-1), TrackingOverlay::none);
}

}  // namespace
