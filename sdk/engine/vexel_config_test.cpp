/*
 * Tests the configuration functions against the process-wide store, which every test shares and
 * none resets. Profiles can load only once per process, so one test covers both the first load and
 * the ignored later call. The other tests write files into a temporary folder and read back the
 * merged values.
 */
#include "sdk/engine/vexel_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/core/config_store.h"
#include "sdk/core/testing/config_files.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

using ::testing::HasSubstr;
using util::testing::TempDirectory;
using util::testing::write_text_file;
using vision::global_config;

// Returns the key's first value, so a key that is absent and one with no values both read
// "<missing>".
std::string global(const std::string& key) {
  auto values = global_config.values();
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? "<missing>" : it->second.front();
}

// The profiles are loaded once per process, so this is the one test that calls it.
TEST(VexelConfig, LoadsProfilesOncePerProcessOverAnEmptiedStore) {
  global_config.set_string("set.before.loading", "1");
  vexel_load_profiles("iPad3,1");
  // Loading empties the store, so a value set before it is gone.
  EXPECT_EQ(global("set.before.loading"), "<missing>");
  EXPECT_EQ(global("slam.mapper.max_size"), "140000");
  EXPECT_EQ(global("vision.camera_parameters"), "0.9885;0;1.3333333;0.5;0.5");

  vexel_set_config_value("blockterra.device_supported", "1");
  // A second load with another model does nothing: the profile value stays and the value set
  // between the calls survives.
  vexel_load_profiles("iPhone5,2");
  EXPECT_EQ(global("slam.mapper.max_size"), "140000");
  EXPECT_EQ(global("blockterra.device_supported"), "1");
}

TEST(VexelConfig, LoadsConfigFilesGeneralToSpecificPreferringTwins) {
  TempDirectory dir;
  // The base file exists only as its compressed twin.
  write_text_file(dir.file("Vexel.hash"), vision::testing::zlib_compress("[t1]\na=base\nb=base\n"));
  write_text_file(dir.file("Vexel_iPad.conf"), "[t1]\nb=ipad\nc=ipad\n");
  // Both forms exist for the model; the expected "model" shows the twin wins, and that the model's
  // file is read after the family file that also sets c.
  write_text_file(dir.file("Vexel_iPad2,1.conf"), "[t1]\nc=plain\n");
  write_text_file(dir.file("Vexel_iPad2,1.hash"), vision::testing::zlib_compress("[t1]\nc=model\n"));
  write_text_file(dir.file("Vexel_SDK_iOS.conf"), "[t1]\nd=sdk\n");
  vexel_load_config_files(dir.path().c_str(), "iPad2,1");
  EXPECT_EQ(global("t1.a"), "base");
  EXPECT_EQ(global("t1.b"), "ipad");
  EXPECT_EQ(global("t1.c"), "model");
  EXPECT_EQ(global("t1.d"), "sdk");
}

TEST(VexelConfig, AFolderWithoutFilesChangesNothing) {
  TempDirectory dir;
  auto before = global_config.values();
  vexel_load_config_files(dir.path().c_str(), "iPhone4,1");
  // A folder that does not exist is skipped like an empty one.
  vexel_load_config_files((dir.path() + "/missing").c_str(), "iPhone4,1");
  EXPECT_EQ(global_config.values(), before);
}

TEST(VexelConfig, ReportsADamagedFileWithoutThrowingAndKeepsEarlierKeys) {
  TempDirectory dir;
  write_text_file(dir.file("Vexel.conf"), "[t2]\nbefore=1\n");
  // The file read before the damaged twin keeps its key, and the report names the twin.
  write_text_file(dir.file("Vexel_iOS.hash"), "\x78\x9c broken");
  ::testing::internal::CaptureStderr();
  vexel_load_config_files(dir.path().c_str(), "iPad2,1");
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(error, HasSubstr("vexel_load_config_files"));
  EXPECT_THAT(error, HasSubstr("Vexel_iOS.hash"));
  EXPECT_EQ(global("t2.before"), "1");
}

TEST(VexelConfig, NullArgumentsAreReportedNotFollowed) {
  ::testing::internal::CaptureStderr();
  vexel_set_config_value(nullptr, "1");
  vexel_set_config_value("k", nullptr);
  vexel_load_config_files(nullptr, "iPad2,1");
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(error, HasSubstr("vexel_set_config_value"));
  EXPECT_THAT(error, HasSubstr("vexel_load_config_files"));
  // Neither call with a null argument stored anything, and the next call with real arguments still
  // works.
  EXPECT_EQ(global("k"), "<missing>");
  vexel_set_config_value("k", "v");
  EXPECT_EQ(global("k"), "v");
}

}  // namespace
