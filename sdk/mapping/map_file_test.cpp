/*
 * Tests the map file end to end: the exact bytes of an empty map, a save and load round trip, the
 * rotation-vector conversion, and refusal of truncated, hostile or oversized input. Small helpers
 * write Thrift binary fields by hand, so malformed files can be built that the generated writer
 * would never produce. parse and serialise use the plain, unchecked protocol only on bytes the
 * test made itself. Loads go through load, which always asks for the refusal reason.
 */
#include "sdk/mapping/map_file.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/jpeg_codec.h"
#include "sdk/mapping/testing/map_file_fixtures.h"
#include "sdk/mapping/testing/map_invariants.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

namespace thrift = corvane::thrift;
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::transport::TMemoryBuffer;
using Bytes = std::vector<std::uint8_t>;

// Hand-written encoding helpers, independent of the generated code.
void put_i16(Bytes& out, int v) {
  // The high byte goes first, as in the binary protocol.
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// v is 64-bit so that 0x7fffffff and negative counts can be passed. -1 writes four 0xff bytes.
void put_i32(Bytes& out, std::int64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// A field header is the type byte followed by the 16-bit field id.
void put_field(Bytes& out, int type, int id) {
  out.push_back(static_cast<std::uint8_t>(type));
  put_i16(out, id);
}

// The plain protocol is used here, so this must only see bytes from the saver or from serialise.
thrift::Map parse(const Bytes& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>(const_cast<std::uint8_t*>(bytes.data()),
                                                static_cast<std::uint32_t>(bytes.size()));
  TBinaryProtocolT<TMemoryBuffer> protocol(buffer);
  thrift::Map file;
  file.read(&protocol);
  return file;
}

// getBuffer points into the buffer's own memory, so the bytes are copied before the buffer goes.
Bytes serialise(const thrift::Map& file) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocolT<TMemoryBuffer> protocol(buffer);
  file.write(&protocol);
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  buffer->getBuffer(&data, &size);
  return Bytes(data, data + size);
}

// The reason overload is always called, so a refusal's message can be checked by callers that ask
// for it.
std::shared_ptr<Map> load(const Bytes& bytes, std::string* error = nullptr) {
  std::string reason;
  auto map = load_map_from_thrift(bytes.data(), static_cast<int>(bytes.size()), reason);
  if (error) *error = reason;
  return map;
}

testing::ImagedMapShape small_shape() {
  testing::ImagedMapShape shape;
  shape.keyframes = 4;
  shape.points = 16;
  shape.views_per_point = 3;
  shape.first_point_id = 3;
  // The gaps between ids leave -1 slots in point_index, which the round trip compares.
  shape.point_id_step = 4;  // ids 3, 7, 11, ...
  shape.normals = true;
  shape.virtual_keyframe = 2;
  return shape;
}

// The expected layout is the name as a string field, empty struct lists as fields 2 and 3, a false
// bool as field 4, then field 5 as a struct of six zero doubles, followed by two stop bytes: one
// for field 5's struct and one for the map.
TEST(MapFile, EmptyMapHasTheFixedByteLayout) {
  Bytes expected;
  put_field(expected, 11, 1);
  put_i32(expected, 4);
  for (char c : std::string("name")) expected.push_back(static_cast<std::uint8_t>(c));
  for (int id : {2, 3}) {
    put_field(expected, 15, id);
    expected.push_back(12);
    put_i32(expected, 0);
  }
  put_field(expected, 2, 4);
  expected.push_back(0);
  put_field(expected, 12, 5);
  for (int id = 1; id <= 6; ++id) {
    put_field(expected, 4, id);
    for (int i = 0; i < 8; ++i) expected.push_back(0);  // 0.0, the identity pose
  }
  expected.push_back(0);
  expected.push_back(0);

  // out starts non-empty to show that saving replaces its contents rather than appending.
  Bytes out = {1, 2, 3};
  save_map_to_thrift(std::make_shared<Map>(), "name", out);
  EXPECT_EQ(out, expected);
}

TEST(MapFile, RoundTripKeepsPointsKeyFramesMeasurementsAndPlanePose) {
  const std::shared_ptr<Map> original = testing::build_imaged_map(small_shape());
  // An outlier measurement is not saved.
  original->keyframes[1].measurements[0].set_outlier();
  const Map before_save(*original);
  Bytes bytes;
  save_map_to_thrift(original, "round trip", bytes);

  // Saving works on a copy: the map handed in keeps its outlier and its points.
  ASSERT_EQ(original->points.size(), before_save.points.size());
  EXPECT_TRUE(original->keyframes[1].measurements[0].is_outlier());

  // The expected map is the copy after remove_bad_points, since the saver drops weak points before
  // writing.
  Map expected(*original);
  expected.remove_bad_points();
  std::string error;
  const std::shared_ptr<Map> loaded = load(bytes, &error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_TRUE(testing::check_invariants(*loaded));
  EXPECT_NE(loaded->id, original->id);
  EXPECT_EQ(loaded->revision, 1);

  ASSERT_EQ(loaded->points.size(), expected.points.size());
  ASSERT_EQ(loaded->point_index.size(), expected.point_index.size());
  for (std::size_t i = 0; i < expected.point_index.size(); ++i) {
    EXPECT_EQ(loaded->point_index[i] == -1, expected.point_index[i] == -1) << "id " << i;
  }
  int with_normal = 0;
  for (const MapPoint& p : expected.points) {
    const MapPoint* q = loaded->point_by_id(p.id);
    ASSERT_NE(q, nullptr) << p.id;
    EXPECT_EQ(q->position, p.position);
    ASSERT_EQ(q->normal.has_value(), p.normal.has_value());
    if (p.normal) {
      EXPECT_EQ(*q->normal, *p.normal);
      ++with_normal;
    }
  }
  EXPECT_GT(with_normal, 0);
  EXPECT_LT(with_normal, static_cast<int>(expected.points.size()));

  ASSERT_EQ(loaded->keyframes.size(), expected.keyframes.size());
  for (std::size_t i = 0; i < expected.keyframes.size(); ++i) {
    const KeyFrame& a = expected.keyframes[i];
    const KeyFrame& b = loaded->keyframes[i];
    EXPECT_EQ(b.id, static_cast<int>(i));
    EXPECT_EQ(b.fixed, a.fixed);
    EXPECT_EQ(b.is_virtual, a.is_virtual);
    EXPECT_EQ(b.gravity_acceleration, a.gravity_acceleration);
    // The pose passes through a rotation vector and back, so it is compared within 1e-12 rather
    // than exactly.
    EXPECT_LT(TooN::norm_inf(b.pose.ln() - a.pose.ln()), 1e-12);
    EXPECT_EQ(b.camera.width, a.camera.width);
    EXPECT_EQ(b.camera.height, a.camera.height);
    EXPECT_EQ(b.camera.fx, a.camera.fx);
    EXPECT_EQ(b.camera.fy, a.camera.fy);
    EXPECT_EQ(b.camera.cx, a.camera.cx);
    EXPECT_EQ(b.camera.cy, a.camera.cy);
    ASSERT_EQ(b.measurements.size(), a.measurements.size());
    for (std::size_t j = 0; j < a.measurements.size(); ++j) {
      EXPECT_EQ(b.measurements[j].map_point_id, a.measurements[j].map_point_id);
      EXPECT_EQ(b.measurements[j].x, a.measurements[j].x);
      EXPECT_EQ(b.measurements[j].y, a.measurements[j].y);
      EXPECT_EQ(b.measurements[j].level(), a.measurements[j].level());
      EXPECT_FALSE(b.measurements[j].is_outlier());
    }
    // The image comes back through JPEG: same size, close pixels, with a template.
    ASSERT_TRUE(b.pyramid);
    ASSERT_TRUE(b.relocalization_template);
    const auto& pa = a.pyramid->levels[0].image;
    const auto& pb = b.pyramid->levels[0].image;
    ASSERT_EQ(pb.width, pa.width);
    ASSERT_EQ(pb.height, pa.height);
    double error_sum = 0;
    for (int y = 0; y < pa.height; ++y) {
      for (int x = 0; x < pa.width; ++x) error_sum += std::abs(pa.row(y)[x] - pb.row(y)[x]);
    }
    // A mean absolute difference under 6 grey levels per pixel allows for JPEG loss.
    EXPECT_LT(error_sum / (pa.width * pa.height), 6.0);
    // Level 4 of the rebuilt pyramid is the level-0 width shifted right by 4.
    EXPECT_EQ(b.pyramid->levels[4].image.width, pa.width >> 4);
  }
  EXPECT_EQ(loaded->keyframes[2].is_virtual, true);
  EXPECT_LT(
      TooN::norm_inf(loaded->saved_main_plane_pose.ln() - original->saved_main_plane_pose.ln()),
      1e-12);

  // Saved again, the map gives the same bytes but for the name.
  Bytes again;
  save_map_to_thrift(original, "ROUND TRIP", again);
  ASSERT_EQ(again.size(), bytes.size());
  // The name takes 3 + 4 + 10 = 17 bytes, so comparing from byte 20 leaves both names out.
  EXPECT_EQ(std::memcmp(again.data() + 20, bytes.data() + 20, bytes.size() - 20), 0);
}

TEST(MapFile, PointsWithoutNormalsWriteNoNormalField) {
  testing::ImagedMapShape shape = small_shape();
  shape.normals = false;
  const thrift::Map file = parse(testing::saved_imaged_map(shape));
  ASSERT_FALSE(file.points.empty());
  for (const thrift::Point& p : file.points) EXPECT_FALSE(p.__isset.normal);
  EXPECT_FALSE(file.has_unadjusted_keyframes);
  for (const thrift::Camera& c : file.cameras) {
    EXPECT_TRUE(c.level0_image.jpeg);
    EXPECT_EQ(c.level0_image.size, static_cast<int>(c.level0_image.data.size()));
  }
}

TEST(MapFile, RotationVectorConversionMatchesTheExponentialInEveryBranch) {
  const double pi = M_PI;
  const TooN::Vector<3> axis = TooN::unit(TooN::makeVector(0.3, -0.5, 0.8));
  // theta^2 below 1e-8, below 1e-6, and the closed form up to and at pi.
  for (double theta : {0.0, 3e-5, 5e-4, 9e-4, 0.3, 2.0, pi - 1e-6, pi}) {
    thrift::SE3 se3;
    se3.x = 1;
    se3.y = -2;
    se3.z = 3;
    se3.r1 = theta * axis[0];
    se3.r2 = theta * axis[1];
    se3.r3 = theta * axis[2];
    const TooN::SE3<double> pose = thrift_se3_to_pose(se3);
    const TooN::Matrix<3> expected = TooN::SO3<double>::exp(theta * axis).get_matrix();
    const TooN::Matrix<3> got = pose.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got(i, j), expected(i, j), 1e-12) << theta;
    }
    EXPECT_EQ(pose.get_translation(), TooN::makeVector(1.0, -2.0, 3.0));
    // Written back, the rotation is the same (the vector may flip sign at pi).
    const TooN::SE3<double> again = thrift_se3_to_pose(pose_to_thrift_se3(pose));
    // This compares the first column of the two rotation matrices.
    EXPECT_LT(TooN::norm_inf(TooN::Matrix<3>(again.get_rotation().get_matrix() - got).T()[0]),
              1e-9);
  }
}

TEST(MapFile, EveryPrefixOfAValidFileIsRefused) {
  testing::ImagedMapShape shape = small_shape();
  shape.keyframes = 2;
  shape.points = 6;
  const Bytes bytes = testing::saved_imaged_map(shape);
  ASSERT_TRUE(load(bytes));
  // Every length from zero up to one byte short of the file is refused, including the empty file.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + n);
    ASSERT_FALSE(load(prefix)) << "prefix of " << n << " bytes";
  }
  EXPECT_FALSE(load_map_from_thrift(nullptr, 10));
}

TEST(MapFile, OtherProducersFieldsAndUnknownFieldsLoadTheSame) {
  const Bytes bytes = testing::saved_imaged_map(small_shape());
  thrift::Map file = parse(bytes);
  // Camera ids of 99 and extra distortion values do not change what is loaded.
  file.has_unadjusted_keyframes = true;
  for (thrift::Camera& c : file.cameras) {
    c.id = 99;
    c.camera_model.distortion_model = {0.1, 0.2};
    c.is_virtual = false;
  }
  file.cameras[1].__set_is_virtual(true);
  Bytes changed = serialise(file);
  // An unknown field of each kind before the stop byte of the map.
  changed.pop_back();
  // The appended fields are field 40, an i64 of 7 written as two i32s, and field 41, a map of i32
  // to string holding {5: "x"}.
  put_field(changed, 10, 40);
  put_i32(changed, 0);
  put_i32(changed, 7);
  put_field(changed, 13, 41);
  changed.push_back(8);
  changed.push_back(11);
  put_i32(changed, 1);
  put_i32(changed, 5);
  put_i32(changed, 1);
  changed.push_back('x');
  // Field 42 is a set of two i16 values, followed by the map's stop byte again. Every field here
  // is skipped through the checked protocol.
  put_field(changed, 14, 42);
  changed.push_back(6);
  put_i32(changed, 2);
  put_i16(changed, 1);
  put_i16(changed, 2);
  changed.push_back(0);

  const std::shared_ptr<Map> a = load(bytes);
  std::string error;
  const std::shared_ptr<Map> b = load(changed, &error);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(a->keyframes.size(), b->keyframes.size());
  EXPECT_EQ(a->points.size(), b->points.size());
  EXPECT_FALSE(b->keyframes[0].is_virtual);
  // Only camera 1 was given is_virtual with its isset flag, and only key frame 1 comes back
  // virtual.
  EXPECT_TRUE(b->keyframes[1].is_virtual);
  EXPECT_FALSE(b->keyframes[2].is_virtual);
  for (std::size_t i = 0; i < a->keyframes.size(); ++i) {
    EXPECT_EQ(a->keyframes[i].measurements.size(), b->keyframes[i].measurements.size());
  }
}

TEST(MapFile, MeasurementsOfUnknownPointsAndRepeatedPairsAreDropped) {
  thrift::Map file = parse(testing::saved_imaged_map(small_shape()));
  ASSERT_EQ(file.points[0].id, 3);
  std::vector<thrift::Measurement>& ms = file.cameras[0].measurements;
  const std::size_t kept = ms.size();
  thrift::Measurement m = ms[0];
  // 65539 has 3 as its low 16 bits.
  m.map_point_id = 3 + 65536;  // names point 3 once cut to 16 bits
  ms.push_back(m);
  m.map_point_id = 5;  // an id the file skips
  ms.push_back(m);
  ms.push_back(ms[0]);  // the same point once more
  const std::shared_ptr<Map> map = load(serialise(file));
  ASSERT_TRUE(map);
  // The three added measurements are all dropped, so the count is back to the saved one.
  EXPECT_EQ(map->keyframes[0].measurements.size(), kept);
  EXPECT_TRUE(testing::check_invariants(*map));
}

TEST(MapFile, LoadingCullsKeyFramesAndDecodesOnlyTheSurvivorsImages) {
  testing::ScopedGlobalConfig config_scope;
  // These settings are read by the culling that runs on load, and the assertions below expect
  // between 12 and 19 of the 20 key frames to survive.
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "0");
  vision::global_config.set_string("slam.mapper.min_num_keyframes", "12");
  testing::ImagedMapShape shape;
  shape.keyframes = 20;
  shape.points = 60;
  shape.views_per_point = 4;
  const std::shared_ptr<Map> original = testing::build_imaged_map(shape);
  Bytes bytes;
  save_map_to_thrift(original, "culled", bytes);
  const std::shared_ptr<Map> loaded = load(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(testing::check_invariants(*loaded));
  ASSERT_LT(loaded->keyframes.size(), 20u);
  EXPECT_GE(loaded->keyframes.size(), 12u);
  std::vector<bool> survived(20, false);
  for (const KeyFrame& k : loaded->keyframes) {
    survived[k.id] = true;
    // Each survivor has its own image back, the one saved under its id.
    const auto& a = original->keyframes[k.id].pyramid->levels[0].image;
    const auto& b = k.pyramid->levels[0].image;
    double error_sum = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) error_sum += std::abs(a.row(y)[x] - b.row(y)[x]);
    }
    EXPECT_LT(error_sum / (a.width * a.height), 6.0) << k.id;
  }

  // The images of the culled key frames are never decoded: broken, they change nothing.
  thrift::Map file = parse(bytes);
  for (int i = 0; i < 20; ++i) {
    // Ten bytes of 1 are not a JPEG, so these images would fail if any of them were decoded.
    if (!survived[i]) file.cameras[i].level0_image.data.assign(10, 1);
  }
  const std::shared_ptr<Map> again = load(serialise(file));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keyframes.size(), loaded->keyframes.size());
}

TEST(MapFile, KeyFramesClaimingTooManyPixelsAreRefusedBeforeDecoding) {
  testing::ScopedGlobalConfig config_scope;
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "200");
  thrift::Map file = parse(testing::saved_imaged_map(small_shape()));
  // The file is cut to one camera, and resize then fills it with copies of camera 0, first up to
  // 16 and then up to 17.
  file.cameras.resize(1);
  // 16 images of 4096 x 4096 are 2^28 pixels: allowed; one more is not.
  for (std::size_t count : {16u, 17u}) {
    file.cameras.resize(count, file.cameras[0]);
    for (thrift::Camera& c : file.cameras) {
      c.level0_image.w = c.level0_image.h = 4096;
      c.camera_model.image_size.x = c.camera_model.image_size.y = 4096;
    }
    std::string error;
    EXPECT_FALSE(load(serialise(file), &error));
    // Sixteen get as far as decoding their (too small) JPEGs; seventeen never do.
    EXPECT_EQ(error.find("JPEG") != std::string::npos, count == 16) << error;
  }
}

struct HostileCase {
  const char* name;
  // change edits a copy of the valid file, and name labels a failure.
  std::function<void(thrift::Map&)> change;
};

TEST(MapFile, HostileContentsAreRefused) {
  const thrift::Map valid = parse(testing::saved_imaged_map(small_shape()));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Encodes a uniform grey-128 image. encode_jpeg's buffer is freed with delete[] after it is
  // copied into the image's int8 data type.
  const auto jpeg_of = [](int width, int height, int channels) {
    std::vector<unsigned char> pixels(width * height * channels, 128);
    unsigned int size = 0;
    unsigned char* jpeg =
        vision::encode_jpeg(width, height, pixels.data(), &size, 75, channels == 1 ? 1 : 2, false);
    std::vector<std::int8_t> out(jpeg, jpeg + size);
    delete[] jpeg;
    return out;
  };
  const std::vector<HostileCase> cases = {
      {"point id -1", [](thrift::Map& f) { f.points[0].id = -1; }},
      {"point id 65536", [](thrift::Map& f) { f.points[0].id = 65536; }},
      {"point id twice", [](thrift::Map& f) { f.points[1].id = f.points[0].id; }},
      {"point position NaN", [&](thrift::Map& f) { f.points[2].position.y = nan; }},
      {"point position infinite", [&](thrift::Map& f) { f.points[2].position.z = -inf; }},
      {"point normal infinite", [&](thrift::Map& f) { f.points[0].normal.x = inf; }},
      {"point normal zero", [](thrift::Map& f) { f.points[0].normal = thrift::Vector3(); }},
      {"no cameras", [](thrift::Map& f) { f.cameras.clear(); }},
      {"camera pose NaN", [&](thrift::Map& f) { f.cameras[1].transform.z = nan; }},
      {"camera rotation huge", [](thrift::Map& f) { f.cameras[1].transform.r1 = 1e300; }},
      {"camera width 15",
       [](thrift::Map& f) {
         f.cameras[0].camera_model.image_size.x = 15;
         f.cameras[0].level0_image.w = 15;
       }},
      {"camera width 4097",
       [](thrift::Map& f) {
         f.cameras[0].camera_model.image_size.x = 4097;
         f.cameras[0].level0_image.w = 4097;
       }},
      {"camera width 1e300",
       [](thrift::Map& f) { f.cameras[0].camera_model.image_size.x = 1e300; }},
      {"camera size not the image's", [](thrift::Map& f) { f.cameras[0].level0_image.h = 47; }},
      {"focal length zero", [](thrift::Map& f) { f.cameras[0].camera_model.focal_adj.x = 0; }},
      {"focal length negative",
       [](thrift::Map& f) { f.cameras[0].camera_model.focal_adj.y = -50; }},
      {"focal length NaN", [&](thrift::Map& f) { f.cameras[0].camera_model.focal_adj.y = nan; }},
      {"principal point infinite",
       [&](thrift::Map& f) { f.cameras[0].camera_model.projection_center.x = inf; }},
      {"gravity NaN", [&](thrift::Map& f) { f.cameras[3].gravity_acceleration.x = nan; }},
      {"gravity zero",
       [](thrift::Map& f) { f.cameras[3].gravity_acceleration = thrift::Vector3(); }},
      {"plane pose NaN", [&](thrift::Map& f) { f.base_reference_frame.r2 = nan; }},
      {"measurement level 5",
       [](thrift::Map& f) { f.cameras[0].measurements[0].image_position.level = 5; }},
      {"measurement level -1",
       [](thrift::Map& f) { f.cameras[0].measurements[0].image_position.level = -1; }},
      {"measurement right of its level",
       [](thrift::Map& f) {
         thrift::DetectedCorner& c = f.cameras[0].measurements[0].image_position;
         // 64 >> level is the image width at the measurement's level, one past its last column.
         c.x = 64 >> c.level;
       }},
      {"measurement rounding onto the edge",
       [](thrift::Map& f) {
         thrift::DetectedCorner& c = f.cameras[0].measurements[0].image_position;
         // The value just below the edge, which rounds onto it.
         c.x = std::nextafter(double(64 >> c.level), 0.0);
       }},
      {"measurement far outside",
       [](thrift::Map& f) { f.cameras[0].measurements[0].image_position.y = 1e300; }},
      {"measurement above the image",
       [](thrift::Map& f) { f.cameras[0].measurements[0].image_position.y = -0.5; }},
      {"measurement NaN",
       [&](thrift::Map& f) { f.cameras[0].measurements[0].image_position.x = nan; }},
      {"image not a JPEG", [](thrift::Map& f) { f.cameras[0].level0_image.data.assign(300, 7); }},
      {"image empty", [](thrift::Map& f) { f.cameras[0].level0_image.data.clear(); }},
      {"JPEG truncated",
       [](thrift::Map& f) {
         auto& data = f.cameras[0].level0_image.data;
         data.resize(data.size() / 2);
       }},
      {"JPEG of another size",
       [&](thrift::Map& f) { f.cameras[0].level0_image.data = jpeg_of(64, 40, 1); }},
      {"JPEG in colour",
       [&](thrift::Map& f) { f.cameras[1].level0_image.data = jpeg_of(64, 48, 3); }},
  };
  // Each case must be refused and must also give a non-empty reason.
  for (const HostileCase& c : cases) {
    thrift::Map file = valid;
    c.change(file);
    std::string error;
    EXPECT_FALSE(load(serialise(file), &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// Files that the generated reader alone would trust: type codes, counts and lengths.
TEST(MapFile, HostileEncodingsAreRefusedBeforeAnythingIsAllocated) {
  const Bytes valid = testing::saved_imaged_map(small_shape());
  std::vector<std::pair<const char*, Bytes>> cases;
  auto add = [&](const char* name, const std::function<void(Bytes&)>& build) {
    Bytes b;
    build(b);
    cases.emplace_back(name, b);
  };
  // Each of these is outside the known type codes. The map struct has no header of its own, so
  // each bare file starts directly with a field.
  for (int code : {1, 5, 7, 9, 16, 17, 32, 100, 127, 128, 255}) {
    Bytes b;
    put_field(b, code, 1);
    put_i32(b, 0);
    b.push_back(0);
    cases.emplace_back("unknown field type code", b);
    Bytes l;
    put_field(l, 15, 2);
    // The same code used as a list's element type.
    l.push_back(static_cast<std::uint8_t>(code));
    put_i32(l, 0);
    l.push_back(0);
    cases.emplace_back("unknown list element type code", l);
  }
  add("map key type code", [](Bytes& b) {
    put_field(b, 13, 9);
    // 200 is the key type code; the value type, 8, is valid.
    b.push_back(200);
    b.push_back(8);
    put_i32(b, 0);
    b.push_back(0);
  });
  add("list element type stop", [](Bytes& b) {
    put_field(b, 15, 9);
    // An element type of 0, the stop code, is refused because only field headers may hold it.
    b.push_back(0);
    put_i32(b, 0);
    b.push_back(0);
  });
  add("2^31-1 points in 20 bytes", [](Bytes& b) {
    put_field(b, 15, 2);
    b.push_back(12);
    // The whole file is 3 + 1 + 4 + 12 = 20 bytes, far fewer than one byte per claimed struct.
    put_i32(b, 0x7fffffff);
    for (int i = 0; i < 12; ++i) b.push_back(0);
  });
  add("negative point count", [](Bytes& b) {
    put_field(b, 15, 2);
    b.push_back(12);
    put_i32(b, -1);
    b.push_back(0);
  });
  add("points of the wrong element type", [](Bytes& b) {
    put_field(b, 15, 2);
    // Code 3 is a byte type. Four elements in five bytes pass the remaining-bytes check, so it is
    // the element type that refuses this list.
    b.push_back(3);
    put_i32(b, 4);
    for (int i = 0; i < 5; ++i) b.push_back(0);
  });
  add("name longer than the file", [](Bytes& b) {
    put_field(b, 11, 1);
    // The claimed length exceeds the one byte left, so check_count refuses it before any string is
    // sized.
    put_i32(b, 0x7ffffff0);
    b.push_back(0);
  });
  add("negative name length", [](Bytes& b) {
    put_field(b, 11, 1);
    put_i32(b, -5);
    b.push_back(0);
  });
  add("unknown string longer than the file", [](Bytes& b) {
    // Field 77 is unknown, so its string is reached through skipping.
    put_field(b, 11, 77);
    put_i32(b, 1000);
    b.push_back(0);
  });
  add("unknown list of doubles past the end", [](Bytes& b) {
    put_field(b, 15, 77);
    b.push_back(4);
    // 100 doubles need 800 bytes, but only 101 remain.
    put_i32(b, 100);
    for (int i = 0; i < 100; ++i) b.push_back(0);
  });
  add("2048 cameras", [](Bytes& b) {
    put_field(b, 15, 3);
    b.push_back(12);
    put_i32(b, 2048);
    // 2049 bytes hold 2048 one-byte structs, so the remaining-bytes check alone passes this list.
    for (int i = 0; i < 2049; ++i) b.push_back(0);
  });
  add("65,536 measurements in a camera", [](Bytes& b) {
    put_field(b, 15, 3);
    b.push_back(12);
    put_i32(b, 1);
    put_field(b, 15, 4);
    b.push_back(12);
    put_i32(b, 65536);
    // Enough bytes follow for 65,536 one-byte structs, so the remaining-bytes check passes and the
    // list's count limit is what is exercised.
    for (int i = 0; i < 65536 + 2; ++i) b.push_back(0);
  });
  add("structs nested past the depth limit", [](Bytes& b) {
    // 200 nested structs in unknown field 50, closed by 201 stop bytes, one per struct and one for
    // the map.
    for (int i = 0; i < 200; ++i) put_field(b, 12, 50);
    for (int i = 0; i < 201; ++i) b.push_back(0);
  });
  add("image data of the wrong element type", [&](Bytes& b) {
    put_field(b, 15, 3);
    b.push_back(12);
    put_i32(b, 1);
    // Field 5 of the camera is the image struct, and its own field 5 is here a list of structs
    // rather than of bytes.
    put_field(b, 12, 5);
    put_field(b, 15, 5);
    b.push_back(12);
    put_i32(b, 3);
    for (int i = 0; i < 6; ++i) b.push_back(0);
  });
  add("valid file with a hostile field code in its first point", [&](Bytes& b) {
    b = valid;
    // Name field (3 + 4 + 3 bytes of "map"), points field header, list header.
    const std::size_t first_point = 10 + 3 + 5;
    ASSERT_EQ(b[first_point], 8);  // the point's id field
    // 0x40 is not a type code.
    b[first_point] = 0x40;
  });
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(load(bytes)) << name;
}

TEST(MapFile, FilesLargerThanThriftsDefaultMessageLimitLoad) {
  Bytes bytes = testing::saved_imaged_map(small_shape());
  bytes.pop_back();
  // 101 MiB of padding in an unknown string field is more than Thrift's default 100 MB message
  // limit.
  const std::int64_t padding = 101 << 20;
  put_field(bytes, 11, 60);
  put_i32(bytes, padding);
  bytes.resize(bytes.size() + padding, 'p');
  bytes.push_back(0);
  std::string error;
  EXPECT_TRUE(load(bytes, &error)) << error;
}

}  // namespace
}  // namespace slam
