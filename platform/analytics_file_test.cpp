/*
 * Checks AnalyticsFileSink only through the file it leaves in a temporary folder: lines_of reads
 * the lines, and screens_of turns each line into its screen name or "event <action>". The tests
 * cover dropping repeated views, staying under the bound while writing, and trimming at
 * construction a file an earlier run left too big.
 */
#include "platform/analytics_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The file's lines without the empty piece after the last line break.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines = util::read_lines(path);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> screens_of(const std::vector<std::string>& lines) {
  std::vector<std::string> screens;
  for (const std::string& line : lines) {
    const auto hit = nlohmann::json::parse(line);
    screens.push_back(hit["hit"] == "view" ? hit["screen"].get<std::string>()
                                           : "event " + hit["action"].get<std::string>());
  }
  return screens;
}

TEST(AnalyticsFileSink, RecordsAScreenViewOnlyWhenTheScreenChanges) {
  // The session names its screen on every frame.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> frames;  // screen, frames on it
    std::vector<std::string> recorded;
  } cases[] = {
      {"10,000 frames of one screen", {{"Place Creation", 10000}}, {"Place Creation"}},
      {"back and forth",
       {{"Idle", 300}, {"Place Creation", 5000}, {"Idle", 20}, {"Place Creation", 4680}},
       {"Idle", "Place Creation", "Idle", "Place Creation"}},
      {"an event between frames of one screen",
       {{"Idle", 100}, {"", 0}, {"Idle", 100}},
       {"Idle", "event tap"}},
  };
  for (const Case& c : cases) {
    util::testing::TempDirectory folder;
    const std::string path = folder.file("analytics.jsonl");
    {
      // Scoped so the sink is closed before the file is read.
      AnalyticsFileSink sink(path, "UA-1");
      // An empty screen stands for one event, sent before its zero frames of views; the Idle views
      // after it are not written, because events leave the last screen as it was.
      for (const auto& [screen, frames] : c.frames) {
        if (screen.empty()) sink.send({"event", {{"category", "Slam"}, {"action", "tap"}}});
        for (int i = 0; i < frames; ++i) sink.send({"view", {{"screen", screen}}});
      }
    }
    EXPECT_EQ(screens_of(lines_of(path)), c.recorded) << c.name;
  }
}

TEST(AnalyticsFileSink, KeepsTheFileBoundedDroppingTheOldestWholeLines) {
  util::testing::TempDirectory folder;
  const std::string path = folder.file("analytics.jsonl");
  const int kEvents = 5000;  // about 500 KB of lines unbounded
  {
    AnalyticsFileSink sink(path, "UA-1");
    for (int i = 0; i < kEvents; ++i) {
      sink.send({"event", {{"category", "Slam"}, {"action", std::to_string(i)}}});
      // Checked after every send, so going past the bound at any moment between writes would fail.
      ASSERT_LE(fs::file_size(path), kMaxAnalyticsFileBytes) << "after event " << i;
    }
  }
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_GT(lines.size(), 100u);
  // Every line whole, in order, ending with the newest.
  int expected = kEvents - static_cast<int>(lines.size());
  EXPECT_GT(expected, 0);
  for (const std::string& line : lines) {
    EXPECT_EQ(nlohmann::json::parse(line)["action"], std::to_string(expected++));
  }
}

TEST(AnalyticsFileSink, TrimsAFileAnEarlierRunLeftPastTheBound) {
  util::testing::TempDirectory folder;
  const std::string path = folder.file("analytics.jsonl");
  std::vector<std::string> old_lines;
  for (int i = 0; i < 20000; ++i) {
    old_lines.push_back(R"({"hit":"view","screen":"Place Creation","n":)" + std::to_string(i) +
                        "}");
  }
  ASSERT_TRUE(util::write_lines(path, old_lines));
  ASSERT_GT(fs::file_size(path), 1000000u);
  {
    AnalyticsFileSink sink(path, "UA-1");
    // last_screen_ is not read back from the file, so this first view is written.
    sink.send({"view", {{"screen", "Idle"}}});
  }
  // The 200 bytes leave room for the appended line on top of the kept half.
  EXPECT_LE(fs::file_size(path), kKeptAnalyticsFileBytes + 200);
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_GE(lines.size(), 2u);
  // The last old line, number 19999, survives as the newest kept one.
  EXPECT_EQ(nlohmann::json::parse(lines[lines.size() - 2])["n"], 19999);
  EXPECT_EQ(nlohmann::json::parse(lines.back())["screen"], "Idle");
  EXPECT_TRUE(nlohmann::json::accept(lines.front())) << lines.front();  // a whole line
}

}  // namespace
}  // namespace platform
