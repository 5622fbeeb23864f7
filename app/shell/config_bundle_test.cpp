#include "app/shell/config_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/testing/zip_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using shell_testing::make_zip;
using shell_testing::ZipEntries;
using util::testing::TempDirectory;
using util::testing::write_text_file;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ConfigBundleTest : public ::testing::Test {
 protected:
  std::string zip_with(const ZipEntries& entries) {
    write_text_file(zip_path, make_zip(entries));
    return zip_path;
  }

  TempDirectory dir;
  std::string zip_path = dir.file("downloaded_configs.zip");
  std::string folder = dir.file("downloaded_configs");
};

TEST_F(ConfigBundleTest, UnpacksNestedEntriesAndReplacesTheEarlierFolder) {
  fs::create_directories(folder + "/configs");
  write_text_file(folder + "/configs/Old.conf", "old");
  unpack_config_bundle(zip_with({{"configs/", ""},
                                 {"configs/Vexel.conf", "[blockterra]\nstart_message=hi\n"},
                                 {"configs/deep/Vexel_iPhone.conf", "x"}}),
                       folder);
  EXPECT_EQ(read_text(folder + "/configs/Vexel.conf"), "[blockterra]\nstart_message=hi\n");
  EXPECT_EQ(read_text(folder + "/configs/deep/Vexel_iPhone.conf"), "x");
  EXPECT_FALSE(fs::exists(folder + "/configs/Old.conf"));
  EXPECT_FALSE(fs::exists(folder + ".partial"));
}

TEST_F(ConfigBundleTest, RefusesHostileArchivesAndKeepsTheEarlierFolder) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  ZipEntries many;
  for (std::size_t i = 0; i <= kMaxBundleEntries; ++i)
    many.push_back({"f" + std::to_string(i), ""});
  const std::vector<Case> cases = {
      {"not a zip", "PK this is not an archive"},
      {"empty file", ""},
      {"parent escape", make_zip({{"configs/a.conf", "a"}, {"../escape.conf", "x"}})},
      {"inner escape", make_zip({{"configs/../../escape.conf", "x"}})},
      {"absolute name", make_zip({{"/tmp/escape.conf", "x"}})},
      {"backslash name", make_zip({{"..\\escape.conf", "x"}})},
      {"too many entries", make_zip(many)},
      {"oversized entry", make_zip({{"big", std::string(kMaxBundleEntryBytes + 1, 'z')}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder + "/configs");
    write_text_file(folder + "/configs/Vexel.conf", "earlier");
    write_text_file(zip_path, c.bytes);
    EXPECT_THROW(unpack_config_bundle(zip_path, folder), ConfigBundleError);
    EXPECT_EQ(read_text(folder + "/configs/Vexel.conf"), "earlier");
    EXPECT_FALSE(fs::exists(dir.file("escape.conf")));
    EXPECT_FALSE(fs::exists(folder + ".partial"));
  }
}

}  // namespace
}  // namespace shell
