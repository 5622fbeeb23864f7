#include "platform/system_services.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "platform/app_paths.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

TEST(LinuxSystemServices, KeepsOneDeviceIdInTheDataFolder) {
  util::testing::TempDirectory data;
  set_data_folder(data.path());
  LinuxSystemServices services;
  const std::string id = services.device_id();
  EXPECT_EQ(id.size(), 36u);  // a UUID's text
  EXPECT_EQ(services.device_id(), id);
  EXPECT_EQ(util::read_lines(data.file("unique_id")).at(0), id);

  util::write_lines(data.file("unique_id"), {"kept-from-before"});
  EXPECT_EQ(services.device_id(), "kept-from-before");
  set_data_folder("");
}

TEST(LinuxSystemServices, NamesTheMachineAsUnameDoes) {
  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(LinuxSystemServices().device_type(), name.machine);
}

}  // namespace
}  // namespace platform
