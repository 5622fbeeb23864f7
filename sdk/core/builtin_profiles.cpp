/*
 * Holds the built-in configuration profiles as INI text keyed by profile name, and picks which of
 * them a device loads. load_builtin_profiles hands the store the base profile "Vexel" first. It
 * then passes "Vexel_" plus each suffix that vexel_device_profile_candidates derives from the
 * device model, starting with "iOS", then shorter prefixes of the model, then the model itself,
 * and finally the same suffixes with "SDK_" in front. The store receives every candidate name,
 * whether or not builtin_profiles has an entry for it.
 */
#include "sdk/core/builtin_profiles.h"

#include "sdk/core/config_store.h"

namespace vision {
namespace {

// Each option stands on a line of its own and a later line wins, so the repeated
// "[vision]" blocks at the top leave only their last values in force.
const char kBaseText[] = R"ini(# Base profile: every device starts from these values.
[slam.planar_object_finder]
search_strategies=[slam.planar_object_finder]
blur_search_image=0
search_corners=800
[vision]
find_homography_ransac.num_hypotheses=100,[slam.planar_object_finder]
blur_search_image=1
search_corners=600
[vision]
find_homography_ransac.num_hypotheses=200,[slam.planar_object_finder]
blur_search_image=1
search_corners=800
[vision]
find_homography_ransac.num_hypotheses=100,[slam.planar_object_finder]
blur_search_image=0
search_corners=800
bin_priority_queue.min_elements_per_target=10,[slam.planar_object_finder]
blur_search_image=0
search_corners=1600
[vision]
find_homography_ransac.num_hypotheses=500
num_fast_strategies=2
track_per_frame=15

[bundleadjuster]
lambda=0.001
lambda_factor=2.0
max_iterations=20
point_convergence_threshold=0.000001
camera_pos_convergence_threshold=0.000001
camera_rot_convergence_threshold=0.0000001
focal_convergence_threshold=0.01

[slam.tv]
num_neighbours=40
confidence_threshold=0.8
min_search_scale_factor=1
search_scale_factor=8

[slam.tracker]
ssd_threshold=32768

[slam.mapper]
new_keyframe_overlap_threshold=0.2
max_keyframe_queue_size=3
reference_scale=0.1
keyframe_culling_threshold=40
force_global_bundleadjust_threshold=40
measurement_culling_threshold=-1
local_bundleadjustment_threshold=10
max_unadjusted_keyframes=5
nearest_keyframe_min_overlap=0.25
init_bundleadjuster_reruns=10
min_points_in_map=8
force_local_ba_after_new_keyframe=1
epipolar_ssd_threshold=30000
epipolar_ssd_const_term_threshold=1600
epipolar_validation_const_term_threshold=2000
epipolar_validation_relative_threshold=0.8
epipolar_validation_ssd_threshold=25000
find_point_const_term_threshold=1000
find_point_relative_threshold=0.8
find_point_ssd_threshold=15000
num_keyframes_local_bundleadjust=4
num_keyframes_big_local_bundleadjust=6
num_fix_keyframes_local_bundleadjust=4
num_fix_keyframes_big_local_bundleadjust=5
num_cached_corners_keyframes=5
force_big_local_bundleadjust_threshold=40
should_run_big_local_bundleadjustment=0
should_run_global_bundleadjustment=0
max_size=40000

[slam.mapper.tracker_mode]
num_keyframes_local_bundleadjust=2
max_size=50000

[slam]
planar_tracking_strategy=onekeyframe
merge_points=1

[vision]
camera_parameters=1.07215627486307;0.000197018211308926;1.3370000000;0.4904834000;0.4815242000
)ini";

// Four map keys below share this text, so iPad2,1 to iPad2,4 get the same device_supported and
// camera_parameters.
const char kIPad2Variants1To4Text[] = R"ini(# Device profile for the models iPad2,1 to iPad2,4.
[vexel]
device_supported=1
[vision]
camera_parameters=1.22437572958131;0;1.33333333333333;0.503291820665282;0.514136575280172
)ini";

const char kIPad2Variants5To7Text[] = R"ini(# Device profile for the models iPad2,5 to iPad2,7.
[vexel]
device_supported=1
[vision]
camera_parameters=0.9244;0;1.333;0.5;0.5
)ini";

// Carries neither device_supported nor camera_parameters. An iPad2,x model reaches this text
// through its "iPad2" candidate, before it reaches the variant text under its full model name.
const char kIPad2Text[] = R"ini(# Device profile for the models matching iPad2.
[slam.tracker]
apply_local_uniqueness_weighing=0
local_uniqueness_threshold=1.0
min_final_pose_update_iterations=16
[slam]
high_foreground_priority=1
planar_tracking_strategy=continuous
merge_points=0
device_motion_available=1
[slam.mapper]
num_keyframes_big_local_bundleadjust=16
keyframe_culling_threshold=200
should_run_big_local_bundleadjustment=1
should_run_global_bundleadjustment=0
force_big_local_bundleadjust_threshold=120
max_size=40000
[slam.mapper.tracker_mode]
max_size=44000
[tervala]
max_world_triangles=200000
)ini";

const char kIPad3Text[] = R"ini(# Device profile for the models matching iPad3.
[vexel]
device_supported=1
[vision]
camera_parameters=0.9885;0;1.3333333;0.5;0.5
[slam.tracker]
min_final_pose_update_iterations=15
[slam]
high_foreground_priority=1
planar_tracking_strategy=continuous
device_motion_available=1
[slam.mapper]
keyframe_culling_threshold=200
should_run_big_local_bundleadjustment=1
should_run_global_bundleadjustment=0
num_keyframes_big_local_bundleadjust=18
force_big_local_bundleadjust_threshold=200
max_size=140000
[slam.mapper.tracker_mode]
max_size=150000
)ini";

// Its key "Vexel_iPhone2,1" is reached only when the full model or a comma-cut prefix of it equals
// "iPhone2,1".
const char kIPhone21Text[] = R"ini(# Device profile for the models matching iPhone2,1.
[vexel]
device_supported=1
[vision]
camera_parameters=1.07215627486307;0.000197018211308926;1.3370000000;0.4904834000;0.4815242000
[slam]
max_fps=10
scan_for_planar_objects_skip_frame=0
high_foreground_priority=0
continuous_autofocus=0
resolution=352x288
planar_tracking_strategy=onekeyframe
[slam.tracker]
max_track_total=50
max_track_per_scale=20
min_search_scale=0
[slam.planar_object_finder]
track_per_frame=15
[tervala]
max_world_triangles=50000
)ini";

// Reached by models such as "iPhone3,1": the cut before the comma gives the candidate "iPhone3".
const char kIPhone3Text[] = R"ini(# Device profile for the models matching iPhone3.
[vexel]
device_supported=1
[vision]
camera_parameters=0.964043715214422;0.000243542541275513;1.3370003945;0.4988408000;0.5009234000
[slam]
max_fps=10
scan_for_planar_objects_skip_frame=1
high_foreground_priority=0
continuous_autofocus=0
resolution=352x288
planar_tracking_strategy=onekeyframe
device_motion_available=1
[slam.tracker]
max_track_total=50
max_track_per_scale=20
min_search_scale=0
min_final_pose_update_iterations=10
[slam.mapper]
force_big_local_bundleadjust_threshold=40
[blockterra]
max_world_triangles=150000
[slam.mapper]
keyframe_culling_threshold=150
max_size=25000
[slam.mapper.tracker_mode]
max_size=29000
)ini";

const char kIPhone4Text[] = R"ini(# Device profile for the models matching iPhone4.
[vexel]
device_supported=1
[vision]
camera_parameters=0.99532;0;1.33766;0.498363;0.509004
[slam]
max_fps=30
scan_for_planar_objects_skip_frame=0
high_foreground_priority=1
continuous_autofocus=1
bundleadjust_focus=0
resolution=352x288
planar_tracking_strategy=continuous
device_motion_available=1
[slam.mapper]
keyframe_culling_threshold=150
max_size=25000
[slam.mapper.tracker_mode]
max_size=29000
[slam.tracker]
max_track_total=120
max_track_per_scale=40
min_search_scale=0
[blockterra]
max_world_triangles=200000
)ini";

const char kIPhone5Text[] = R"ini(# Device profile for the models matching iPhone5.
[vexel]
device_supported=1
[vision]
camera_parameters=0.940662110694414;0;1.33755020489967;0.500709675772277;0.508641163461963
[slam.tracker]
min_final_pose_update_iterations=16
[slam]
continuous_autofocus=1
high_foreground_priority=1
planar_tracking_strategy=continuous
resolution=480x360
merge_points=0
device_motion_available=1
[slam.mapper]
num_keyframes_big_local_bundleadjust=18
keyframe_culling_threshold=200
should_run_big_local_bundleadjustment=1
should_run_global_bundleadjustment=0
force_big_local_bundleadjust_threshold=120
max_size=140000
[slam.mapper.tracker_mode]
max_size=150000
)ini";

const char kIPod4Text[] = R"ini(# Device profile for the models matching iPod4.
[vision]
camera_parameters=1.22436548405348;0;1.33333333333333;0.523580400934383;0.509627822043084
[slam]
max_fps=15
scan_for_planar_objects_skip_frame=1
high_foreground_priority=0
continuous_autofocus=0
resolution=352x288
planar_tracking_strategy=onekeyframe
device_motion_available=1
[slam.tracker]
max_track_total=50
max_track_per_scale=20
min_search_scale=0
min_final_pose_update_iterations=10
[slam.mapper]
force_big_local_bundleadjust_threshold=40
[blockterra]
device_supported=1
max_world_triangles=175000
)ini";

const char kIPod5Text[] = R"ini(# Device profile for the models matching iPod5.
[vexel]
device_supported=1
[vision]
camera_parameters=0.94472;0;1.3333;0.5;0.5
[slam.tracker]
min_final_pose_update_iterations=16
[slam]
continuous_autofocus=1
high_foreground_priority=1
planar_tracking_strategy=continuous
resolution=medium
merge_points=0
device_motion_available=1
[slam.mapper]
num_keyframes_big_local_bundleadjust=18
keyframe_culling_threshold=200
should_run_big_local_bundleadjustment=1
should_run_global_bundleadjustment=0
force_big_local_bundleadjust_threshold=120
max_size=50000
[slam.mapper.tracker_mode]
max_size=70000
[blockterra]
device_supported=1
)ini";

const char kGTI9100Text[] = R"ini(# Device profile for the models matching GT-I9100.
[vision]
camera_parameters=0.867991;0;1.33298;0.503561;0.501954
[slam.mapper]
keyframe_culling_threshold=70
force_global_bundleadjust_threshold=80
local_bundleadjustment_threshold=20
num_keyframes_local_bundleadjust=12
new_keyframe_overlap_threshold=0.2
[slam.tracker]
min_final_pose_update_iterations=15
)ini";

const char kGTN7000Text[] = R"ini(# Device profile for the models matching GT-N7000.
[vision]
camera_parameters=0.904107;0;1.330490.488288;0.495277
[slam.mapper]
keyframe_culling_threshold=70
force_global_bundleadjust_threshold=80
local_bundleadjustment_threshold=20
num_keyframes_local_bundleadjust=12
new_keyframe_overlap_threshold=0.2
[slam.tracker]
min_final_pose_update_iterations=15
)ini";

// The model "LG-P990" yields the candidates "iOS", "LG-P" and "LG-P990"; only the last one has an
// entry here.
const char kLGP990Text[] = R"ini(# Device profile for the models matching LG-P990.
[vision]
camera_parameters=1.35522;0;0.75264;0.489908;0.503319
)ini";

// SDK_ names are loaded after every plain candidate. For "iPad2,5" the order is SDK_iOS, SDK_iPad,
// SDK_iPad2, then SDK_iPad2,5, so this text follows all four plain iPad profiles.
const char kSDKiPad2Text[] = R"ini(# Device profile for the models matching SDK_iPad2.
[slam.mapper]
keyframe_culling_threshold=200
force_big_local_bundleadjust_threshold=200
)ini";

const char kSDKiPhone41Text[] = R"ini(# Device profile for the models matching SDK_iPhone4,1.
[slam.mapper]
keyframe_culling_threshold=150
force_big_local_bundleadjust_threshold=150
)ini";
}  // namespace

// init_priority(101) is the earliest priority that GCC and Clang allow user code. The map is
// therefore built before static objects of default priority in any translation unit, and those
// objects may read it while they are being constructed.
const std::map<std::string, std::string> builtin_profiles __attribute__((init_priority(101))) = {
    {"Vexel", kBaseText},
    {"Vexel_GT-I9100", kGTI9100Text},
    {"Vexel_GT-N7000", kGTN7000Text},
    {"Vexel_iPad2,1", kIPad2Variants1To4Text},
    {"Vexel_iPad2,2", kIPad2Variants1To4Text},
    {"Vexel_iPad2,3", kIPad2Variants1To4Text},
    {"Vexel_iPad2,4", kIPad2Variants1To4Text},
    {"Vexel_iPad2,5", kIPad2Variants5To7Text},
    {"Vexel_iPad2,6", kIPad2Variants5To7Text},
    {"Vexel_iPad2,7", kIPad2Variants5To7Text},
    {"Vexel_iPad2", kIPad2Text},
    {"Vexel_iPad3", kIPad3Text},
    {"Vexel_iPhone2,1", kIPhone21Text},
    {"Vexel_iPhone3", kIPhone3Text},
    {"Vexel_iPhone4", kIPhone4Text},
    {"Vexel_iPhone5", kIPhone5Text},
    {"Vexel_iPod4", kIPod4Text},
    {"Vexel_iPod5", kIPod5Text},
    {"Vexel_LG-P990", kLGP990Text},
    {"Vexel_SDK_iPad2", kSDKiPad2Text},
    {"Vexel_SDK_iPhone4,1", kSDKiPhone41Text},
};

// The base text goes in first, and the device candidates follow in the order
// vexel_device_profile_candidates returns them.
void load_builtin_profiles(ConfigStore& store, const char* device_model) {
  store.load_builtin_profile("Vexel");
  for (const std::string& suffix : vexel_device_profile_candidates(device_model))
    store.load_builtin_profile("Vexel_" + suffix);
}

}  // namespace vision

namespace {
// Plain range checks, so the result does not depend on the C locale, as isalpha's would.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Example: "iPhone4,1" gives "iPhone4" (cut before the comma), then "iPhone" (the letter e
// followed by the digit 4), and the scan stops at three entries. Reversed with "iOS", the list is
// iOS, iPhone, iPhone4, iPhone4,1, followed by SDK_iOS, SDK_iPhone, SDK_iPhone4, SDK_iPhone4,1. A
// null model is read as empty.
std::vector<std::string> vexel_device_profile_candidates(const char* device_model) {
  const std::string model = device_model ? device_model : "";
  std::vector<std::string> general_last{model};
  // Scan from the second-last character down to index 2 for the ends of shorter
  // prefixes: before a comma, and after a letter that a non-letter follows. Signed, so a
  // model of fewer than three characters scans nothing.
  for (long n = static_cast<long>(model.size()) - 2; n >= 2 && general_last.size() < 3; --n) {
    // n never exceeds size minus 2, so model[i + 1] below always exists.
    size_t i = static_cast<size_t>(n);
    // A comma is dropped from the prefix, while a letter ending a run of letters is kept:
    // "iPad2,5" yields "iPad2" and then "iPad".
    if (model[i] == ',')
      general_last.push_back(model.substr(0, i));
    else if (is_ascii_letter(model[i]) && !is_ascii_letter(model[i + 1]))
      general_last.push_back(model.substr(0, i + 1));
  }
  // Pushed last so that the reversal below puts the generic "iOS" first and the full model last.
  general_last.push_back("iOS");
  std::vector<std::string> candidates(general_last.rbegin(), general_last.rend());
  // The count is taken before the loop because each push_back grows candidates; testing
  // candidates.size() in the condition would keep prefixing the SDK_ names just added, and the
  // loop would never end.
  size_t plain = candidates.size();
  for (size_t i = 0; i < plain; ++i) candidates.push_back("SDK_" + candidates[i]);
  return candidates;
}
