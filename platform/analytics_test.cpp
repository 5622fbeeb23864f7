// test-labels: threads
#include "platform/analytics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_paths.h"
#include "platform/testing/recording_analytics_sink.h"
#include "sdk/core/file_util.h"
#include "sdk/core/media_time.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

using Hits = std::vector<AnalyticsHit>;

TEST(Analytics, LeavesOutEveryEmptyOrMissingField) {
  // The sink's hits are compared whole, in the order the track calls were made.
  RecordingAnalyticsSink sink;
  const std::int64_t value = -3;
  analytics_track_event("Slam", "show_placed_world keep_looking", "", nullptr);
  // A value of -3 is sent as the text "-3".
  analytics_track_event("onURI", "Internal uri", "realmscope://open", &value);
  // With every text empty, an event carries no fields at all.
  analytics_track_event("", "", "", nullptr);
  analytics_track_social("Facebook", "share", "");
  analytics_track_social("mail", "share", "/p/1");
  // Seconds are dumped as JSON numbers: 1.5 becomes "1.5" and 0.25 becomes "0.25".
  analytics_track_timing("download", 1.5, "", "");
  analytics_track_timing("download", 0.25, "world", "w12");
  analytics_track_view("Application start");
  analytics_track_exception("Invalid JSON response", false);
  const Hits expected = {
      {"event", {{"category", "Slam"}, {"action", "show_placed_world keep_looking"}}},
      {"event",
       {{"category", "onURI"},
        {"action", "Internal uri"},
        {"label", "realmscope://open"},
        {"value", "-3"}}},
      {"event", {}},
      {"social", {{"network", "Facebook"}, {"action", "share"}}},
      {"social", {{"network", "mail"}, {"action", "share"}, {"target", "/p/1"}}},
      {"timing", {{"category", "download"}, {"seconds", "1.5"}}},
      {"timing",
       {{"category", "download"}, {"seconds", "0.25"}, {"name", "world"}, {"label", "w12"}}},
      {"view", {{"screen", "Application start"}}},
      {"exception", {{"description", "Invalid JSON response"}, {"fatal", "0"}}},
  };
  EXPECT_EQ(sink.hits(), expected);
}

TEST(Analytics, TimesFromAStartOnTheSameThreadOnly) {
  double now = 100.0;
  // The media clock reads now, so each timing is an exact difference.
  vision::ScopedMediaClock clock([&] { return now; });
  RecordingAnalyticsSink sink;
  // Sends nothing, so the expected hits begin with the first end below.
  analytics_timing_end("download", "never started", "");
  analytics_timing_start("world");
  now = 102.5;
  // The other thread has no start of its own under world, so it sends nothing.
  std::thread other([] { analytics_timing_end("download", "world", "elsewhere"); });
  other.join();
  // 102.5 - 100.0 gives 2.5.
  analytics_timing_end("download", "world", "first");
  now = 103.0;
  // 103.0 - 100.0 gives 3.0, dumped as "3.0".
  analytics_timing_end("download", "world", "second");  // the start stays
  const Hits expected = {
      {"timing",
       {{"category", "download"}, {"seconds", "2.5"}, {"name", "world"}, {"label", "first"}}},
      {"timing",
       {{"category", "download"}, {"seconds", "3.0"}, {"name", "world"}, {"label", "second"}}},
  };
  EXPECT_EQ(sink.hits(), expected);
}

TEST(Analytics, AcceptsHitsFromManyThreads) {
  RecordingAnalyticsSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // The recording sink keeps repeated views, unlike the file sink, so all 4 × 100 = 400
      // arrive.
      for (int i = 0; i < 100; ++i) analytics_track_view("view");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink.hits().size(), 400u);
}

TEST(Analytics, ProgramsLogHitsAsJsonLinesInTheDataFolder) {
  util::testing::TempDirectory data;
  set_data_folder(data.path());
  // Creates the file sink only when no sink is installed, and only on the first call in the
  // process.
  analytics_start();
  analytics_track_event("Slam", "found", "", nullptr);
  analytics_track_view("Web view");
  // Detaches the file sink so that later hits in this process are not written into the temporary
  // folder.
  set_analytics_sink(nullptr);
  set_data_folder("");
  const std::vector<std::string> lines = util::read_lines(data.file("analytics.jsonl"));
  ASSERT_EQ(lines.size(), 3u);  // two hits and the empty piece after the last newline
  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["hit"], "event");
  EXPECT_EQ(first["category"], "Slam");
  EXPECT_EQ(first["action"], "found");
  // The event's empty label was left out of its line.
  EXPECT_FALSE(first.contains("label"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["screen"], "Web view");
}

// Prints each hit, so that a dying process shows what it sent.
class PrintingSink : public AnalyticsSink {
 public:
  void send(const AnalyticsHit& hit) override { std::cerr << hit << std::endl; }
};

TEST(AnalyticsDeathTest, ReportsAnExceptionThatEndsTheProcessAsFatal) {
  // The child process must die, and its stderr must match the printed fatal exception hit, showing
  // that the report came before the process ended.
  EXPECT_DEATH(
      {
        PrintingSink sink;
        set_analytics_sink(&sink);
        analytics_start();
        try {
          // Thrown and caught so that std::current_exception inside the terminate handler holds
          // it, and its what() text reaches the description.
          throw std::runtime_error("boom");
        } catch (...) {
          std::terminate();  // as an exception escaping a thread body or a noexcept function
        }
      },
      "exception \\{ description=\"Uncaught exception: boom\" fatal=\"1\" \\}");
}

}  // namespace
}  // namespace platform
