// test-labels: gui slow
// The app in its window made inactive and active again as its help says, by SIGUSR1 and
// SIGUSR2, while its page's engine runs in the same process: while inactive the window goes on
// drawing frames that the core skips; once active, the core takes a tap and goes on to place a
// world. Each step waits for what the app says or writes, never for a number of frames in a
// given time, so a busy machine only makes it slower.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/testing/display.h"
#include "platform/gtk/testing/private_bus.h"
#include "platform/gtk/testing/screen.h"
#include "platform/gtk/testing/service_banner.h"
#include "platform/synthetic_sequence.h"
#include "sdk/core/file_util.h"
#include "sdk/core/testing/temp_directory.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

std::string bin(const std::string& name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "bin" / name).string();
}

std::string text_or_empty(const std::string& path) {
  std::vector<unsigned char> bytes;
  util::read_regular_file(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The number written right after the first `words` in text, or -1.
int number_after(const std::string& text, const std::string& words) {
  const std::size_t at = text.find(words);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + words.size());
}

// The highest frame number among the frames the app wrote into the folder ("frame-N.png"),
// -1 for none.
int last_frame_written(const std::string& folder) {
  int last = -1;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame-", 0) == 0) last = std::max(last, std::atoi(name.c_str() + 6));
  }
  return last;
}

// GLib reaps its children on its own: a process's identifier goes once it has ended.
bool ended_within(GSubprocess* process, double seconds) {
  const auto ended = [process] { return g_subprocess_get_identifier(process) == nullptr; };
  if (pt::run_until(ended, seconds)) return true;
  g_subprocess_force_exit(process);
  pt::run_until(ended);
  return false;
}

// The programs a test started end with it, whatever failed, before its private bus goes.
class AppSignals : public ::testing::Test {
 protected:
  void TearDown() override {
    for (GSubprocess* process : {app, service}) {
      if (!process) continue;
      ended_within(process, 0);
      g_object_unref(process);
    }
    bus.reset();
  }

  std::unique_ptr<pt::PrivateBus> bus;
  GSubprocess* service = nullptr;
  GSubprocess* app = nullptr;
};

TEST_F(AppSignals, Sigusr1PausesTheAppInItsWindowAndSigusr2ResumesIt) {
  VEXEL_REQUIRE_DISPLAY();
  util::testing::TempDirectory service_folder, sequence, documents, data, logs, frames;
  bus = std::make_unique<pt::PrivateBus>();

  // The service offers one world of generated terrain, as scripts/window sets it up.
  fs::create_directories(service_folder.file("worlds"));
  fs::create_directories(service_folder.file("models"));
  util::testing::write_text_file(service_folder.file("worlds/w1.json"), R"({"ymin":40})");
  gint made = -1;
  const std::string world_maker = bin("make-test-world"), model = service_folder.file("models/w1");
  const gchar* maker_argv[] = {world_maker.c_str(), model.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(maker_argv), nullptr, G_SPAWN_DEFAULT,
                           nullptr, nullptr, nullptr, nullptr, &made, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(made, nullptr));
  platform::SyntheticSequenceOptions s;
  s.width = 320;
  s.height = 240;
  s.frame_count = 900;
  platform::SyntheticSequence(s).write(sequence.file("seq"));

  GSubprocessLauncher* service_launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  const std::string service_program = bin("vexel-service");
  service = g_subprocess_launcher_spawn(service_launcher, nullptr, service_program.c_str(),
                                        "--port", "0", service_folder.path().c_str(), nullptr);
  g_object_unref(service_launcher);
  ASSERT_NE(service, nullptr);
  std::string banner;
  const std::string url = platform::testing::read_service_url(service, &banner);
  ASSERT_FALSE(url.empty()) << banner;

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  const std::string out = logs.file("app.out"), err = logs.file("app.err");
  g_subprocess_launcher_set_stdout_file_path(launcher, out.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, err.c_str());
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data.path().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "HOME", data.path().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
  g_subprocess_launcher_unsetenv(launcher, "JSC_SIGNAL_FOR_GC");
  const std::string app_program = bin("vexel-app");
  app = g_subprocess_launcher_spawn(launcher, nullptr, app_program.c_str(), "--documents",
                                    documents.path().c_str(), "--service-url", url.c_str(),
                                    "--open", "realmscope://world/w1/open", "--world-frames", "20",
                                    "--png-out", frames.path().c_str(), "--png-every", "5",
                                    sequence.file("seq").c_str(), nullptr);
  g_object_unref(launcher);
  ASSERT_NE(app, nullptr);
  const auto analytics = [&] { return text_or_empty(data.file("vexel/analytics.jsonl")); };
  const auto logs_text = [&] { return text_or_empty(out) + text_or_empty(err); };

  // The creation is open and the camera runs under the initialization screen.
  const auto stopped = [&] {
    const std::string why = pt::program_stopped(service, {});
    return why.empty() ? pt::program_stopped(app, {out, err}) : "the service: " + why;
  };
  const auto said = [&](const std::string& words) {
    return text_or_empty(out).find(words) != std::string::npos;
  };
  ASSERT_TRUE(
      pt::wait_until([&] { return analytics().find("\"Idle\"") != std::string::npos; }, stopped))
      << logs_text();

  // Inactive: the window goes on drawing the camera's frames, the core takes none of them.
  g_subprocess_send_signal(app, SIGUSR1);
  ASSERT_TRUE(pt::wait_until([&] { return said("vexel-app: inactive after "); }, stopped))
      << logs_text();
  const int paused_at = number_after(text_or_empty(out), "vexel-app: inactive after ");
  ASSERT_TRUE(
      pt::wait_until([&] { return last_frame_written(frames.path()) >= paused_at + 10; }, stopped))
      << logs_text();
  g_subprocess_send_signal(app, SIGUSR2);
  ASSERT_TRUE(pt::wait_until([&] { return said("vexel-app: active again after "); }, stopped))
      << logs_text();
  const std::string again = text_or_empty(out).substr(text_or_empty(out).find("active again"));
  EXPECT_GE(number_after(again, " frames drawn, "), 10) << again;

  // Active again: a tap starts the map (the first taps may come before the initialization
  // screen takes them), the placement screen shows and the world is drawn, which ends the run.
  ASSERT_TRUE(pt::wait_until(
      [&] {
        if (analytics().find("\"Create Map\"") != std::string::npos) return true;
        pt::click_at(160, 240);
        pt::run_until([&] { return analytics().find("\"Create Map\"") != std::string::npos; }, 3);
        return false;
      },
      stopped))
      << logs_text();
  const bool ended = ended_within(app, pt::kLoadedMachineSeconds);
  EXPECT_TRUE(ended) << logs_text();
  EXPECT_TRUE(g_subprocess_get_if_exited(app) && g_subprocess_get_exit_status(app) == 0)
      << logs_text();
  const std::string summary = text_or_empty(out);
  EXPECT_NE(summary.find("world drawn on 20 tracked frames"), std::string::npos) << logs_text();
  // The frames drawn inactive are those the core skipped, and no more came after SIGUSR2.
  EXPECT_EQ(number_after(summary, "of them tracked, "), number_after(again, " frames drawn, "))
      << summary;
  EXPECT_EQ(text_or_empty(err).find("Overriding existing handler"), std::string::npos)
      << text_or_empty(err);
}

}  // namespace
