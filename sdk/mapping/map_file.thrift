// The saved map: one Map struct in the binary protocol, nothing before or after it. Maps
// already saved depend on these ids and types; a field may be added, never renumbered.
// Fields are declared in id order, so the writer emits them in that order.
namespace cpp corvane.thrift

struct Vector2 {
  1: double x,
  2: double y,
}

struct Vector3 {
  1: double x,
  2: double y,
  3: double z,
}

// A world-to-camera pose: translation and rotation vector (axis times angle in radians).
struct SE3 {
  1: double x,
  2: double y,
  3: double z,
  4: double r1,
  5: double r2,
  6: double r3,
}

struct DetectedCorner {
  1: double x,
  2: double y,
  3: i32 level,
}

struct Measurement {
  1: i32 map_point_id,
  2: DetectedCorner image_position,
}

// Pixels of the key frame's level-0 image; data is a grey JPEG stream of w x h pixels.
struct Image {
  1: i32 w,
  2: i32 h,
  3: i32 size,
  4: bool jpeg,
  5: list<i8> data,
}

// Field 4 is not used.
struct CameraModel {
  1: Vector2 image_size,
  2: Vector2 focal_adj,
  3: Vector2 projection_center,
  5: list<double> distortion_model,
}

struct Camera {
  1: i32 id,
  2: SE3 transform,
  3: CameraModel camera_model,
  4: list<Measurement> measurements,
  5: Image level0_image,
  6: bool fixed,
  7: Vector3 gravity_acceleration,
  8: bool is_virtual,
}

struct Point {
  1: i32 id,
  2: Vector3 position,
  3: optional Vector3 normal,
}

struct Map {
  1: string id,
  2: list<Point> points,
  3: list<Camera> cameras,
  4: bool has_unadjusted_keyframes,
  5: SE3 base_reference_frame,
}
