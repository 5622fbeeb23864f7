/*
 * Checks and parses the replay's render options and draws AR frames offscreen with the app's own
 * renderer. ArFrameRenderer hides an Impl that owns the GL context, the engine with its terrain
 * texture and optional block world, the camera feed and the scene renderer. attach_render_out only
 * records each frame's index, time, matrices and state during the replay. Afterwards,
 * render_recorded_frames reads every Nth frame's pixels again from the sequence and, for the
 * ground-truth floor, multiplies tracked model-views by floor_to_map's matrix. It then hands each
 * frame to render, which keeps the last image and writes it as a PNG.
 */
#include "tools/vexel-replay/ar_render.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "app/render/camera_feed_gfx.h"
#include "app/render/gl_texture.h"
#include "app/render/renderer.h"
#include "app/render/tervala_engine.h"
#include "platform/app_paths.h"
#include "platform/command_line.h"
#include "platform/gl_context.h"
#include "sdk/core/png_writer.h"

namespace replay {

namespace {

// A window of 10 chunks inside a 32-chunk region can start at chunk 0 through 22, since 22 + 10 =
// 32.
constexpr int kWindowChunks = 10;
constexpr int kRegionChunks = 32;

// Repeats the ranges parse_render_option enforces because options can also be filled in directly,
// and checks the one rule no single option can: ymin must not exceed ymax.
void check(const RenderOutOptions& o, const vexel_context& c) {
  if (o.window_x < 0 || o.window_z < 0 || o.window_x > kRegionChunks - kWindowChunks ||
      o.window_z > kRegionChunks - kWindowChunks)
    throw std::invalid_argument("the world window must start at chunk 0..22");
  if (o.ymin < 0 || o.ymax > 255 || o.ymax < o.ymin)
    throw std::invalid_argument("the world's y range must lie in 0..255, lowest first");
  if (o.every < 1) throw std::invalid_argument("frames are written every 1 or more");
  // Written as a negation so that NaN fails as well as zero and negatives.
  if (!(o.world_scale > 0)) throw std::invalid_argument("the world scale must be positive");
  if (c.viewport_width <= 0 || c.viewport_height <= 0 || c.video_width <= 0 || c.video_height <= 0)
    throw std::invalid_argument("no viewport or video size to render with");
}

// Resolves the resource folder before Impl's engine member reads it.
RenderOutOptions with_resources_found(RenderOutOptions o) {
  o.resource_dir = platform::resources_folder_or(o.resource_dir);
  return o;
}

}  // namespace

const char kRenderOptionsUsage[] =
    "  --world REGION_FILE   draw this world over the camera image, on the SDK's main plane\n"
    "  --render-out DIR      write the AR frames as DIR/frame-NNNNN.png\n"
    "  --render-every N      write every Nth frame (default 10)\n"
    "  --world-window X,Z    the world window's first chunk in the region (default 0,0)\n"
    "  --world-ymin N        lowest block height shown (default 0)\n"
    "  --world-ymax N        highest block height shown (default 127)\n"
    "  --world-scale S       the world's placement scale (default 1)\n"
    "  --world-floor WHICH   sdk: stand the world on the SDK's main plane (default);\n"
    "                        truth: on the ground truth's floor, found through this run's\n"
    "                        alignment of the tracked positions\n"
    "  --resources DIR       the app's resources (default: the checkout's, found beside the\n"
    "                        program or above it)\n";

// Returning false for an unknown argument lets the caller try its other option parsers.
bool parse_render_option(const std::string& arg, const char* value, RenderOutOptions& o) {
  if (arg == "--world") {
    o.region_path = value;
  } else if (arg == "--render-out") {
    o.out_dir = value;
  } else if (arg == "--render-every") {
    o.every = static_cast<int>(platform::parse_count_option(arg, value, 1, 1000000));
  } else if (arg == "--world-window") {
    // Splits at the first comma: "3" has none and is refused, and "23,0" passes the split but
    // fails the 0..22 range.
    const char* comma = std::strchr(value, ',');
    if (comma == nullptr) throw platform::UsageError("--world-window wants X,Z");
    const std::string first(value, comma);
    o.window_x = static_cast<int>(platform::parse_count_option(arg, first.c_str(), 0, 22));
    o.window_z = static_cast<int>(platform::parse_count_option(arg, comma + 1, 0, 22));
  } else if (arg == "--world-ymin") {
    o.ymin = static_cast<int>(platform::parse_count_option(arg, value, 0, 255));
  } else if (arg == "--world-ymax") {
    o.ymax = static_cast<int>(platform::parse_count_option(arg, value, 0, 255));
  } else if (arg == "--world-scale") {
    const double scale = platform::parse_number_option(arg, value);
    // The negated test refuses NaN and zero, and the upper bound keeps the value well inside float
    // range before the cast.
    if (!(scale > 0) || scale > 1e6)
      throw platform::UsageError("--world-scale wants a positive number");
    o.world_scale = static_cast<float>(scale);
  } else if (arg == "--world-floor") {
    if (std::strcmp(value, "sdk") != 0 && std::strcmp(value, "truth") != 0)
      throw platform::UsageError("--world-floor wants sdk or truth");
    // "sdk" resets the flag, so the last --world-floor given wins.
    o.floor_from_truth = std::strcmp(value, "truth") == 0;
  } else if (arg == "--resources") {
    o.resource_dir = platform::resources_folder_or(value);
  } else {
    return false;
  }
  return true;
}

// Members are initialised in declaration order: options first, since engine takes its
// resource_dir, and the GL context before anything that draws.
struct ArFrameRenderer::Impl {
  RenderOutOptions options;
  gl::GlContext context;
  TervalaEngine engine;
  CameraFeedGFX feed;
  Renderer renderer;
  int video_width, video_height;
  // Counts PNGs actually written, not frames drawn.
  std::size_t written = 0;
  std::vector<std::uint8_t> last;

  Impl(const RenderOutOptions& o, const vexel_context& c)
      : options(with_resources_found(o)),
        context(c.viewport_width, c.viewport_height),
        engine(options.resource_dir),
        video_width(c.video_width),
        video_height(c.video_height) {
    engine.load_texture(options.resource_dir);
    if (!engine.texture().valid())
      throw std::runtime_error("no terrain texture in " + options.resource_dir);
    // Sized to the viewport, the same size the GL context was made with.
    renderer.init(c.viewport_width, c.viewport_height, 1.0);
    feed.init(c);
    renderer.set_engine(&engine);
    // Without a region path no world is loaded, and world_matrix stays the identity.
    if (!o.region_path.empty()) load_world();
  }

  void load_world() {
    auto loader = engine.load_world(options.region_path, static_cast<std::uint8_t>(options.ymin),
                                    static_cast<std::uint8_t>(options.ymax));
    // The window spans kWindowChunks from its first chunk: window_x 22 gives x0 = 22 and x1 = 32,
    // which still fits the uint8 fields.
    WorldWindow& window = engine.world()->window();
    window.x0 = static_cast<std::uint8_t>(options.window_x);
    window.x1 = static_cast<std::uint8_t>(options.window_x + kWindowChunks);
    window.z0 = static_cast<std::uint8_t>(options.window_z);
    window.z1 = static_cast<std::uint8_t>(options.window_z + kWindowChunks);
    // The worker step on its own thread, as the session runs it; the upload here.
    std::async(std::launch::async, [&loader] { loader->load(); }).get();
    loader->finish();
    // The scale is set only after finish, once the world is in place.
    engine.world()->transform().set_scale(options.world_scale);
    engine.show_world(false);
  }
};

// Options are checked before Impl exists, so bad options throw before any GL context or file is
// touched.
ArFrameRenderer::ArFrameRenderer(const RenderOutOptions& options, const vexel_context& context) {
  check(options, context);
  impl_ = std::make_unique<Impl>(options, context);
}

ArFrameRenderer::~ArFrameRenderer() = default;

void ArFrameRenderer::render(std::size_t index, const void* pixels, const float* projection,
                             const float* modelview, int state) {
  Impl& m = *impl_;
  // The frame as the app's loop draws it; no overlay views in a replay.
  m.feed.upload(pixels, m.video_width, m.video_height);
  m.renderer.clear();
  m.feed.draw();
  m.renderer.set_matrices(projection, modelview);
  // Only the camera image and the world remain in the picture.
  m.renderer.render_points = m.renderer.render_axes = m.renderer.render_backdrop = false;
  m.renderer.render_logo = false;
  // The state is captured by value, so the callback keeps this frame's code after render returns.
  m.renderer.sdk_state = [state] { return state; };
  m.renderer.render();
  m.renderer.begin_ui();
  m.renderer.end_ui();
  m.renderer.end_frame();

  std::shared_ptr<std::vector<unsigned char>> pixels_out;
  int w = 0, h = 0;
  m.renderer.read_pixels(pixels_out, w, h);
  // Rows come back bottom first; flipping them with a stride of w * 4 bytes gives the top-first
  // RGBA that image() promises.
  gl::flip_rows(pixels_out->data(), static_cast<std::size_t>(w) * 4, static_cast<std::size_t>(h));
  // The last image is kept whether or not it is written, so tests can inspect every drawn frame.
  m.last.assign(pixels_out->begin(), pixels_out->end());
  // With every = 10, only indexes 0, 10, 20 and so on go to disk.
  if (m.options.out_dir.empty() || index % static_cast<std::size_t>(m.options.every) != 0) return;
  char name[40];
  // Index 4 becomes "/frame-00004.png"; larger indexes simply get more digits, which the 40-byte
  // buffer holds.
  std::snprintf(name, sizeof name, "/frame-%05zu.png", index);
  try {
    vision::write_png_file(m.options.out_dir + name, m.last.data(), w, h, 4, w * 4, 1);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot write the frame: ") + e.what());
  }
  // Reached only after a successful write.
  ++m.written;
}

std::vector<std::uint8_t> ArFrameRenderer::image() const {
  return impl_->last;
}
int ArFrameRenderer::width() const {
  return impl_->context.width();
}
int ArFrameRenderer::height() const {
  return impl_->context.height();
}
std::size_t ArFrameRenderer::frames_written() const {
  return impl_->written;
}
std::array<float, 16> ArFrameRenderer::world_matrix() const {
  if (!impl_->engine.world()) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return impl_->engine.world()->transform().matrix();
}

std::shared_ptr<RecordedFrames> attach_render_out(ReplayOptions& replay,
                                                  const RenderOutOptions& options) {
  // A null result means the replay gets no frame callback and nothing is recorded.
  if (options.out_dir.empty()) return nullptr;
  std::error_code error;
  // The error_code overload reports failure instead of throwing, so the message can name the
  // directory.
  std::filesystem::create_directories(options.out_dir, error);
  if (error) throw std::runtime_error("cannot make " + options.out_dir + ": " + error.message());
  auto recorded = std::make_shared<RecordedFrames>();
  // The callback holds its own shared_ptr, keeping the record alive as long as the replay keeps
  // the callback.
  replay.on_frame = [recorded](const FrameDraw& draw) {
    recorded->frames.push_back(
        {draw.frame.index, draw.frame.time_seconds, draw.projection, draw.modelview, draw.state});
  };
  return recorded;
}

std::array<float, 16> floor_to_map(const Matrix4& modelview,
                                   const TooN::SE3<double>& camera_to_truth, double scale) {
  // Floor axes in the truth: x, up (the truth's z), and x cross up (minus the truth's y).
  TooN::Matrix<4> floor = TooN::Zeros;
  // The columns are the floor's axes in truth coordinates: column 0 is the truth's x, column 1 its
  // z and column 2 its minus y.
  floor(0, 0) = 1;
  floor(2, 1) = 1;
  floor(1, 2) = -1;
  floor(3, 3) = 1;
  const auto homogeneous = [](const TooN::SE3<double>& pose) {
    TooN::Matrix<4> m = TooN::Identity;
    m.slice<0, 0, 3, 3>() = pose.get_rotation().get_matrix();
    m.slice<0, 3, 3, 1>() = pose.get_translation().as_col();
    return m;
  };
  TooN::Matrix<3> r;
  TooN::Vector<3> t;
  for (int i = 0; i < 3; ++i) {
    // The model-view is column-major: element (i, j) lives at m[4 * j + i], and the translation at
    // m[12..14].
    for (int j = 0; j < 3; ++j) r(i, j) = modelview.m[4 * j + i];
    t[i] = modelview.m[12 + i];
  }
  const TooN::SE3<double> map_to_camera(TooN::SO3<double>(r), t);
  // Truth metres into the camera, down to map units, then out of the camera into the map.
  TooN::Matrix<4> to_map_units = TooN::Identity;
  // This converts metres to map units: with scale 0.75 metres per unit, a point 1.5 m away becomes
  // 2 units away.
  for (int i = 0; i < 3; ++i) to_map_units(i, i) = 1 / scale;
  // Reading right to left: floor to truth metres, truth to camera, metres to map units, then
  // camera to map.
  const TooN::Matrix<4> a = homogeneous(map_to_camera.inverse()) * to_map_units *
                            homogeneous(camera_to_truth.inverse()) * floor;
  std::array<float, 16> m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[4 * j + i] = static_cast<float>(a(i, j));
  return m;
}

std::size_t render_recorded_frames(const RecordedFrames& recorded,
                                   const platform::SequenceReader& sequence, int video_format,
                                   const ReplaySummary& summary, const RenderOutOptions& options) {
  // The identity leaves the SDK's main plane as the floor.
  std::array<float, 16> plane{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (options.floor_from_truth) {
    // The scale comes from the whole run's alignment; the orientation from the first tracked
    // frame alone (a path along a line leaves the alignment's rotation open), so later frames
    // show how well tracking holds the floor.
    const platform::GroundTruthPose* truth = nullptr;
    const RecordedFrames::Frame* first = nullptr;
    // Takes the first tracked frame that has a ground-truth pose within 0.02 s of its time.
    for (const RecordedFrames::Frame& f : recorded.frames) {
      if (!is_tracked_state(f.state)) continue;
      truth = sequence.ground_truth_near(f.time_seconds, 0.02);
      if (truth) {
        first = &f;
        break;
      }
    }
    // Throws before the renderer is made, so no GL context is created for a run that cannot be
    // drawn.
    if (!summary.alignment || !first)
      throw std::runtime_error("no alignment onto the ground truth to find its floor with");
    plane = floor_to_map(first->modelview, truth->pose_camera_to_world, summary.alignment->scale);
  }
  ArFrameRenderer renderer(options, vexel_get_context());
  for (const RecordedFrames::Frame& f : recorded.frames) {
    // Skipping here means untouched frames are never read from the sequence, and render's own
    // every-Nth test then always passes.
    if (f.index % static_cast<std::size_t>(options.every) != 0) continue;
    const platform::SequenceFrame frame = sequence.read_frame(f.index, video_format);
    // Lost tracking leaves the SDK's identity, which the renderer must still see as such.
    Matrix4 modelview = f.modelview;
    if (is_tracked_state(f.state) && options.floor_from_truth) {
      // Computes modelview times plane in column-major form: result(r, c) = sum over k of mv(r, k)
      // * plane(k, c).
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
          float v = 0;
          for (int k = 0; k < 4; ++k) v += f.modelview.m[4 * k + r] * plane[4 * c + k];
          modelview.m[4 * c + r] = v;
        }
    }
    renderer.render(f.index, frame.pixels.data(), f.projection.m, modelview.m, f.state);
  }
  return renderer.frames_written();
}

}  // namespace replay
