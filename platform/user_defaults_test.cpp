/*
 * One test covers the round trip (set, remove, synchronize, then a fresh object reads only what
 * was kept) and then four damaged files, each of which must log "Ignoring user defaults" and read
 * as empty.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

using util::testing::write_text_file;

TEST(UserDefaults, ValuesSurviveSynchronizeAndDamagedFilesReadAsEmpty) {
  util::testing::TempDirectory dir;
  const std::string path = dir.file("defaults.json");
  {
    UserDefaults defaults(path);
    defaults.set("unique_id", "abc");
    defaults.set("url", "x");
    defaults.remove("url");
    // Written after the remove, so the file holds unique_id alone.
    ASSERT_TRUE(defaults.synchronize());
  }
  const UserDefaults reread(path);
  EXPECT_EQ(reread.get("unique_id"), std::optional<std::string>("abc"));
  EXPECT_FALSE(reread.get("url"));

  // A truncated object, a JSON array, a NUL byte followed by x, and a file one byte over the
  // limit, rejected for its size before parsing.
  for (const std::string& damaged :
       {std::string("{\"unique_id\": "), std::string("[1, 2]"), std::string("\0x", 2),
        std::string(UserDefaults::kMaxFileBytes + 1, ' ')}) {
    write_text_file(path, damaged);
    ::testing::internal::CaptureStderr();
    const UserDefaults defaults(path);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Ignoring user defaults"),
              std::string::npos);
    // Even the truncated text, which names unique_id, yields no value.
    EXPECT_FALSE(defaults.get("unique_id"));
  }
}

}  // namespace
}  // namespace platform
