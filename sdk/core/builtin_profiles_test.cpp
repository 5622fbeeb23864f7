/*
 * Checks the built-in profile table against lists written out here, and checks the layering that
 * load_builtin_profiles performs from a device model. Each profile is loaded alone into a fresh
 * ConfigStore, and its stored values are compared with a map that values_of rebuilds from
 * "key=value; key=value" text, so no test depends on global_config. The tests also pin the table's
 * size of 21 names and 16 distinct texts, the last-value-wins result of the base profile, the
 * candidate suffixes a model string yields, and the key-by-key override order when the base and
 * device layers are stacked.
 */
#include "sdk/core/builtin_profiles.h"

#include <gtest/gtest.h>

#include <set>

#include "sdk/core/config_store.h"
#include "sdk/core/string_util.h"

namespace vision {
namespace {

using Strings = std::vector<std::string>;

// Each device profile as the profile list gives it: full keys in order, "; " between them.
struct ProfileKeys {
  // Every table name that carries this text; one entry covers all names that share one INI text,
  // which is how 20 device names come to 15 texts.
  Strings names;
  // Expected keys and values joined by "; "; a value may hold ";" (as the camera parameters do)
  // because only the two-character separator splits items.
  const char* keys;
};

// Fifteen texts for twenty names; with the base "Vexel" these make the 16 texts and 21 names that
// the tests below count.
const ProfileKeys kDeviceProfiles[] = {
    {{"Vexel_iPad2,1", "Vexel_iPad2,2", "Vexel_iPad2,3", "Vexel_iPad2,4"},
     "vexel.device_supported=1; "
     "vision.camera_parameters=1.22437572958131;0;1.33333333333333;0.503291820665282;0.514136575280172"},
    {{"Vexel_iPad2,5", "Vexel_iPad2,6", "Vexel_iPad2,7"},

     "vexel.device_supported=1; vision.camera_parameters=0.9244;0;1.333;0.5;0.5"},
    {{"Vexel_iPad2"},
     "slam.tracker.apply_local_uniqueness_weighing=0; "
     "slam.tracker.local_uniqueness_threshold=1.0; "
     "slam.tracker.min_final_pose_update_iterations=16; "
     "slam.high_foreground_priority=1; slam.planar_tracking_strategy=continuous; "
     "slam.merge_points=0; slam.device_motion_available=1; "
     "slam.mapper.num_keyframes_big_local_bundleadjust=16; "
     "slam.mapper.keyframe_culling_threshold=200; "
     "slam.mapper.should_run_big_local_bundleadjustment=1; "
     "slam.mapper.should_run_global_bundleadjustment=0; "
     "slam.mapper.force_big_local_bundleadjust_threshold=120; "
     "slam.mapper.max_size=40000; slam.mapper.tracker_mode.max_size=44000; "
     "tervala.max_world_triangles=200000"},
    {{"Vexel_iPad3"},
     "vexel.device_supported=1; vision.camera_parameters=0.9885;0;1.3333333;0.5;0.5; "
     "slam.tracker.min_final_pose_update_iterations=15; "
     "slam.high_foreground_priority=1; slam.planar_tracking_strategy=continuous; "
     "slam.device_motion_available=1; slam.mapper.keyframe_culling_threshold=200; "
     "slam.mapper.should_run_big_local_bundleadjustment=1; "
     "slam.mapper.should_run_global_bundleadjustment=0; "
     "slam.mapper.num_keyframes_big_local_bundleadjust=18; "
     "slam.mapper.force_big_local_bundleadjust_threshold=200; "
     "slam.mapper.max_size=140000; slam.mapper.tracker_mode.max_size=150000"},
    {{"Vexel_iPhone2,1"},
     "vexel.device_supported=1; "
     "vision.camera_parameters=1.07215627486307;0.000197018211308926;1.3370000000;0.4904834000;0.4815242000; "
     "slam.max_fps=10; slam.scan_for_planar_objects_skip_frame=0; "
     "slam.high_foreground_priority=0; slam.continuous_autofocus=0; "
     "slam.resolution=352x288; slam.planar_tracking_strategy=onekeyframe; "
     "slam.tracker.max_track_total=50; slam.tracker.max_track_per_scale=20; "
     "slam.tracker.min_search_scale=0; slam.planar_object_finder.track_per_frame=15; "
     "tervala.max_world_triangles=50000"},
    {{"Vexel_iPhone3"},
     "vexel.device_supported=1; "
     "vision.camera_parameters=0.964043715214422;0.000243542541275513;1.3370003945;0.4988408000;0.5009234000; "
     "slam.max_fps=10; slam.scan_for_planar_objects_skip_frame=1; "
     "slam.high_foreground_priority=0; slam.continuous_autofocus=0; "
     "slam.resolution=352x288; slam.planar_tracking_strategy=onekeyframe; "
     "slam.device_motion_available=1; slam.tracker.max_track_total=50; "
     "slam.tracker.max_track_per_scale=20; slam.tracker.min_search_scale=0; "
     "slam.tracker.min_final_pose_update_iterations=10; "
     "slam.mapper.force_big_local_bundleadjust_threshold=40; "
     "blockterra.max_world_triangles=150000; "
     "slam.mapper.keyframe_culling_threshold=150; slam.mapper.max_size=25000; "
     "slam.mapper.tracker_mode.max_size=29000"},
    {{"Vexel_iPhone4"},
     "vexel.device_supported=1; "
     "vision.camera_parameters=0.99532;0;1.33766;0.498363;0.509004; slam.max_fps=30; "
     "slam.scan_for_planar_objects_skip_frame=0; slam.high_foreground_priority=1; "
     "slam.continuous_autofocus=1; slam.bundleadjust_focus=0; "
     "slam.resolution=352x288; slam.planar_tracking_strategy=continuous; "
     "slam.device_motion_available=1; slam.mapper.keyframe_culling_threshold=150; "
     "slam.mapper.max_size=25000; slam.mapper.tracker_mode.max_size=29000; "
     "slam.tracker.max_track_total=120; slam.tracker.max_track_per_scale=40; "
     "slam.tracker.min_search_scale=0; blockterra.max_world_triangles=200000"},
    {{"Vexel_iPhone5"},
     "vexel.device_supported=1; "
     "vision.camera_parameters=0.940662110694414;0;1.33755020489967;0.500709675772277;0.508641163461963; "
     "slam.tracker.min_final_pose_update_iterations=16; slam.continuous_autofocus=1; "
     "slam.high_foreground_priority=1; slam.planar_tracking_strategy=continuous; "
     "slam.resolution=480x360; slam.merge_points=0; slam.device_motion_available=1; "
     "slam.mapper.num_keyframes_big_local_bundleadjust=18; "
     "slam.mapper.keyframe_culling_threshold=200; "
     "slam.mapper.should_run_big_local_bundleadjustment=1; "
     "slam.mapper.should_run_global_bundleadjustment=0; "
     "slam.mapper.force_big_local_bundleadjust_threshold=120; "
     "slam.mapper.max_size=140000; slam.mapper.tracker_mode.max_size=150000"},
    {{"Vexel_iPod4"},
     ""
     "vision.camera_parameters=1.22436548405348;0;1.33333333333333;0.523580400934383;0.509627822043084; "
     "slam.max_fps=15; slam.scan_for_planar_objects_skip_frame=1; "
     "slam.high_foreground_priority=0; slam.continuous_autofocus=0; "
     "slam.resolution=352x288; slam.planar_tracking_strategy=onekeyframe; "
     "slam.device_motion_available=1; slam.tracker.max_track_total=50; "
     "slam.tracker.max_track_per_scale=20; slam.tracker.min_search_scale=0; "
     "slam.tracker.min_final_pose_update_iterations=10; "
     "slam.mapper.force_big_local_bundleadjust_threshold=40; "
     "blockterra.device_supported=1; blockterra.max_world_triangles=175000"},
    {{"Vexel_iPod5"},
     "vexel.device_supported=1; vision.camera_parameters=0.94472;0;1.3333;0.5;0.5; "
     "slam.tracker.min_final_pose_update_iterations=16; slam.continuous_autofocus=1; "
     "slam.high_foreground_priority=1; slam.planar_tracking_strategy=continuous; "
     "slam.resolution=medium; slam.merge_points=0; slam.device_motion_available=1; "
     "slam.mapper.num_keyframes_big_local_bundleadjust=18; "
     "slam.mapper.keyframe_culling_threshold=200; "
     "slam.mapper.should_run_big_local_bundleadjustment=1; "
     "slam.mapper.should_run_global_bundleadjustment=0; "
     "slam.mapper.force_big_local_bundleadjust_threshold=120; "
     "slam.mapper.max_size=50000; slam.mapper.tracker_mode.max_size=70000; "
     "blockterra.device_supported=1"},
    {{"Vexel_GT-I9100"},
     "vision.camera_parameters=0.867991;0;1.33298;0.503561;0.501954; "
     "slam.mapper.keyframe_culling_threshold=70; "
     "slam.mapper.force_global_bundleadjust_threshold=80; "
     "slam.mapper.local_bundleadjustment_threshold=20; "
     "slam.mapper.num_keyframes_local_bundleadjust=12; "
     "slam.mapper.new_keyframe_overlap_threshold=0.2; "
     "slam.tracker.min_final_pose_update_iterations=15"},
    {{"Vexel_GT-N7000"},
     "vision.camera_parameters=0.904107;0;1.330490.488288;0.495277; "
     "slam.mapper.keyframe_culling_threshold=70; "
     "slam.mapper.force_global_bundleadjust_threshold=80; "
     "slam.mapper.local_bundleadjustment_threshold=20; "
     "slam.mapper.num_keyframes_local_bundleadjust=12; "
     "slam.mapper.new_keyframe_overlap_threshold=0.2; "
     "slam.tracker.min_final_pose_update_iterations=15"},
    {{"Vexel_LG-P990"},

     "vision.camera_parameters=1.35522;0;0.75264;0.489908;0.503319"},
    {{"Vexel_SDK_iPad2"},
     "slam.mapper.keyframe_culling_threshold=200; "
     "slam.mapper.force_big_local_bundleadjust_threshold=200"},
    {{"Vexel_SDK_iPhone4,1"},
     "slam.mapper.keyframe_culling_threshold=150; "
     "slam.mapper.force_big_local_bundleadjust_threshold=150"},
};

// Rebuilds the expected store contents: each "; "-separated item is split at its first '=', so a
// value keeps any later '=' and its inner ';' characters, and it becomes a one-element list, as
// load_named_text stores it. A key listed twice keeps its last value, as in the store.
ConfigStore::Values values_of(const std::string& keys) {
  ConfigStore::Values values;
  for (const std::string& item : util::split_on_string(keys, "; ")) {
    size_t equals = item.find('=');
    values[item.substr(0, equals)] = {item.substr(equals + 1)};
  }
  return values;
}

// Uses a fresh store and only load_builtin_profile, which writes no defaults, so the result holds
// exactly what that one profile's text sets; an unknown name leaves it empty.
ConfigStore::Values loaded(const std::string& profile) {
  ConfigStore store;
  store.load_builtin_profile(profile);
  return store.values();
}

// Loads each listed name on its own and requires an exact match of keys and values. It then
// requires the listed names plus "Vexel" to be precisely the table's names, so a profile added to
// or dropped from the table fails here until kDeviceProfiles changes with it.
TEST(BuiltinProfiles, EveryDeviceProfileSetsExactlyItsKeys) {
  std::set<std::string> seen{"Vexel"};
  for (const ProfileKeys& profile : kDeviceProfiles) {
    for (const std::string& name : profile.names) {
      // The name is streamed into the failure message so that a mismatch shows which profile
      // failed.
      EXPECT_EQ(loaded(name), values_of(profile.keys)) << name;
      seen.insert(name);
    }
  }
  std::set<std::string> table;
  for (const auto& entry : builtin_profiles) table.insert(entry.first);
  EXPECT_EQ(table, seen);
  EXPECT_EQ(builtin_profiles.size(), 21u);
}

// Counts distinct INI texts: iPad2,1 to iPad2,4 share one, iPad2,5 to iPad2,7 share another, and
// every other name has its own, giving 16.
TEST(BuiltinProfiles, TwentyOneNamesShareSixteenTexts) {
  std::set<std::string> texts;
  for (const auto& entry : builtin_profiles) texts.insert(entry.second);
  EXPECT_EQ(texts.size(), 16u);
}

// The base text may set a key more than once; load_named_text overwrites earlier lines, so the
// expected map lists only each key's final value. Its camera parameters are the same text as those
// of Vexel_iPhone2,1.
TEST(BuiltinProfiles, BaseProfileEndsWithTheLastValueOfEachKey) {
  const ConfigStore::Values expected = values_of(
      "slam.planar_object_finder.search_strategies=[slam.planar_object_finder]; "
      "slam.planar_object_finder.blur_search_image=0; "
      "slam.planar_object_finder.search_corners=800; "
      "vision.find_homography_ransac.num_hypotheses=500; "
      "vision.blur_search_image=0; "
      "vision.search_corners=1600; "
      "vision.bin_priority_queue.min_elements_per_target=10,[slam.planar_object_finder]; "
      "vision.num_fast_strategies=2; "
      "vision.track_per_frame=15; "
      "bundleadjuster.lambda=0.001; "
      "bundleadjuster.lambda_factor=2.0; "
      "bundleadjuster.max_iterations=20; "
      "bundleadjuster.point_convergence_threshold=0.000001; "
      "bundleadjuster.camera_pos_convergence_threshold=0.000001; "
      "bundleadjuster.camera_rot_convergence_threshold=0.0000001; "
      "bundleadjuster.focal_convergence_threshold=0.01; "
      "slam.tv.num_neighbours=40; "
      "slam.tv.confidence_threshold=0.8; "
      "slam.tv.min_search_scale_factor=1; "
      "slam.tv.search_scale_factor=8; "
      "slam.tracker.ssd_threshold=32768; "
      "slam.mapper.new_keyframe_overlap_threshold=0.2; "
      "slam.mapper.max_keyframe_queue_size=3; "
      "slam.mapper.reference_scale=0.1; "
      "slam.mapper.keyframe_culling_threshold=40; "
      "slam.mapper.force_global_bundleadjust_threshold=40; "
      "slam.mapper.measurement_culling_threshold=-1; "
      "slam.mapper.local_bundleadjustment_threshold=10; "
      "slam.mapper.max_unadjusted_keyframes=5; "
      "slam.mapper.nearest_keyframe_min_overlap=0.25; "
      "slam.mapper.init_bundleadjuster_reruns=10; "
      "slam.mapper.min_points_in_map=8; "
      "slam.mapper.force_local_ba_after_new_keyframe=1; "
      "slam.mapper.epipolar_ssd_threshold=30000; "
      "slam.mapper.epipolar_ssd_const_term_threshold=1600; "
      "slam.mapper.epipolar_validation_const_term_threshold=2000; "
      "slam.mapper.epipolar_validation_relative_threshold=0.8; "
      "slam.mapper.epipolar_validation_ssd_threshold=25000; "
      "slam.mapper.find_point_const_term_threshold=1000; "
      "slam.mapper.find_point_relative_threshold=0.8; "
      "slam.mapper.find_point_ssd_threshold=15000; "
      "slam.mapper.num_keyframes_local_bundleadjust=4; "
      "slam.mapper.num_keyframes_big_local_bundleadjust=6; "
      "slam.mapper.num_fix_keyframes_local_bundleadjust=4; "
      "slam.mapper.num_fix_keyframes_big_local_bundleadjust=5; "
      "slam.mapper.num_cached_corners_keyframes=5; "
      "slam.mapper.force_big_local_bundleadjust_threshold=40; "
      "slam.mapper.should_run_big_local_bundleadjustment=0; "
      "slam.mapper.should_run_global_bundleadjustment=0; "
      "slam.mapper.max_size=40000; "
      "slam.mapper.tracker_mode.num_keyframes_local_bundleadjust=2; "
      "slam.mapper.tracker_mode.max_size=50000; "
      "slam.planar_tracking_strategy=onekeyframe; "
      "slam.merge_points=1; "
      "vision.camera_parameters=1.07215627486307;0.000197018211308926;1.3370000000;"
      "0.4904834000;0.4815242000");
  EXPECT_EQ(loaded("Vexel"), expected);
}

// load_builtin_profile ignores names the table lacks, the empty name included, and stores nothing
// for them.
TEST(BuiltinProfiles, AnUnknownProfileLoadsNothing) {
  EXPECT_TRUE(loaded("Vexel_Nokia").empty());
  EXPECT_TRUE(loaded("").empty());
}

// In every case here, "iOS" comes first. A model of letters, digits, a comma and digits yields the
// letters, then the letters and digits, then the whole model; a model without that shape yields
// only itself. The whole list is then repeated with "SDK_" in front.
TEST(BuiltinProfiles, CandidatesRunFromGeneralToSpecific) {
  struct Case {
    const char* model;
    Strings plain;  // the SDK_ forms follow in the same order
  };
  const Case cases[] = {
      {"iPad2,1", {"iOS", "iPad", "iPad2", "iPad2,1"}},
      {"iPhone4,1", {"iOS", "iPhone", "iPhone4", "iPhone4,1"}},
      {"iPhone2,1", {"iOS", "iPhone", "iPhone2", "iPhone2,1"}},
      {"GT-I9100", {"iOS", "GT-I", "GT-I9100"}},
      {"i386", {"iOS", "i386"}},
      {"x86_64", {"iOS", "x86_64"}},  // index 0 is never examined
      {"iPad10,12", {"iOS", "iPad", "iPad10", "iPad10,12"}},
      {"abc", {"iOS", "abc"}},
      {"iP", {"iOS", "iP"}},
      {"i", {"iOS", "i"}},
      {"", {"iOS", ""}},
  };
  for (const Case& c : cases) {
    Strings expected = c.plain;
    // The SDK_ half mirrors the plain half in order, so "i" expects iOS, i, SDK_iOS, SDK_i.
    for (const std::string& s : c.plain) expected.push_back("SDK_" + s);
    EXPECT_EQ(vexel_device_profile_candidates(c.model), expected) << '"' << c.model << '"';
  }
  // A null model must give the empty model's list: iOS, "", SDK_iOS, SDK_.
  EXPECT_EQ(vexel_device_profile_candidates(nullptr), vexel_device_profile_candidates(""));
}

// The built-in layers of the worked examples, each in a fresh store.
TEST(BuiltinProfiles, DeviceLayersOverrideTheBaseKeyByKey) {
  struct Case {
    const char* model;
    const char* key;
    const char* value;
  };
  // For iPad2,5 the table holds Vexel, Vexel_iPad2, Vexel_iPad2,5 and Vexel_SDK_iPad2, loaded in
  // that order. The camera parameters come from Vexel_iPad2,5.
  // force_big_local_bundleadjust_threshold is 40 in the base, 120 in Vexel_iPad2 and 200 in
  // Vexel_SDK_iPad2, so the SDK layer wins. tracker_mode.max_size 44000 replaces the base's 50000.
  // For iPhone4,1, Vexel_iPhone4 gives continuous, and Vexel_SDK_iPhone4,1 sets both thresholds to
  // 150. i386 matches no device profile, so only base values appear.
  const Case cases[] = {
      {"iPad2,5", "vision.camera_parameters", "0.9244;0;1.333;0.5;0.5"},
      {"iPad2,5", "slam.mapper.force_big_local_bundleadjust_threshold", "200"},
      {"iPad2,5", "slam.mapper.keyframe_culling_threshold", "200"},
      {"iPad2,5", "slam.mapper.tracker_mode.max_size", "44000"},
      {"iPhone4,1", "slam.mapper.keyframe_culling_threshold", "150"},
      {"iPhone4,1", "slam.mapper.force_big_local_bundleadjust_threshold", "150"},
      {"iPhone4,1", "slam.planar_tracking_strategy", "continuous"},
      {"iPhone3,1", "slam.mapper.max_size", "25000"},
      {"iPhone3,1", "blockterra.max_world_triangles", "150000"},
      {"iPhone2,1", "slam.max_fps", "10"},
      {"i386", "slam.mapper.max_size", "40000"},
      {"i386", "vision.camera_parameters",
       "1.07215627486307;0.000197018211308926;1.3370000000;0.4904834000;0.4815242000"},
  };
  for (const Case& c : cases) {
    ConfigStore store;
    load_builtin_profiles(store, c.model);
    // get_string stores "<missing>" when the key is absent, but each store is discarded after its
    // check, so the cases do not affect one another.
    EXPECT_EQ(store.get_string(c.key, "<missing>"), c.value) << c.model << " " << c.key;
  }
}

}  // namespace
}  // namespace vision
