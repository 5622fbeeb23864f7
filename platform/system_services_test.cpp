#include "platform/system_services.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/app_paths.h"
#include "platform/glib_run_loop.h"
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

// The desktop's opener replaced by a stand-in script, first on PATH; the answers come on a
// context of the test's own, pushed as the thread's default as the app's main loop would be.
class UrlOpenerTest : public ::testing::Test {
 protected:
  static constexpr double kWaitSeconds = 30;

  UrlOpenerTest()
      : old_path_(g_getenv("PATH") ? g_getenv("PATH") : ""),
        context_(g_main_context_new()),
        loop_(context_) {
    g_setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), TRUE);
    g_main_context_push_thread_default(context_);
    // Files and processes wake no loop: a tick has the waits look at them again.
    loop_.add_timer(0.01, true, [] {});
  }
  ~UrlOpenerTest() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_setenv("PATH", old_path_.c_str(), TRUE);
  }
  // An xdg-open that notes its arguments in "args", then runs body.
  void stand_in(const std::string& body) {
    const std::string script = bin_.file("xdg-open");
    util::testing::write_text_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin_.file("args") + "'\n" + body + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }
  // Opens the URL; every answer lands in answers.
  void open(LinuxSystemServices& services, const std::string& url) {
    services.open_url_then(url, [this](UrlOpening opening) { answers.push_back(opening); });
  }
  bool run_until(const std::function<bool()>& done) { return loop_.run_until(done, kWaitSeconds); }

  util::testing::TempDirectory bin_;
  std::vector<UrlOpening> answers;

 private:
  std::string old_path_;
  GMainContext* context_;
  GlibRunLoop loop_;
};

TEST_F(UrlOpenerTest, TheOpenersEndIsTheOutcomeAndTheUrlReachesItAsOneArgument) {
  const struct {
    const char* body;
    UrlOpening outcome;
  } cases[] = {
      {"exit 0", UrlOpening::kOpened},
      {"exit 3", UrlOpening::kNotOpened},  // "no method available"
      {"kill -9 $$", UrlOpening::kNotOpened},
  };
  const std::string url = "https://example.org/a b?x=1&y=$HOME;echo 'hi'";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    stand_in(c.body);
    answers.clear();
    LinuxSystemServices services;
    open(services, url);
    EXPECT_TRUE(answers.empty());  // never before the opener has ended
    ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<UrlOpening>{c.outcome});
    EXPECT_EQ(util::testing::read_text_file(bin_.file("args")), url + "\n");
  }
}

TEST_F(UrlOpenerTest, WithoutAnOpenerOnThePathNothingOpens) {
  g_setenv("PATH", bin_.path().c_str(), TRUE);  // an empty folder
  LinuxSystemServices services;
  EXPECT_FALSE(services.can_open_urls());
  open(services, "https://example.org/");
  EXPECT_TRUE(answers.empty());  // told later, as every answer
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<UrlOpening>{UrlOpening::kNotOpened});
}

// An opener that keeps running (one that waits on the browser it started) gets kNoAnswer at
// the deadline; its end later changes nothing, and it is reaped, not left a zombie.
TEST_F(UrlOpenerTest, AnOpenerStillRunningAtTheDeadlineIsNoAnswerAndIsReapedWhenItEnds) {
  const std::string hold = bin_.file("hold");
  util::testing::write_text_file(hold, "");
  stand_in("echo $$ > '" + bin_.file("pid") + "'\nn=0\nwhile [ -e '" + hold +
           "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\nexit 0");
  LinuxSystemServices services(0.2);
  open(services, "https://example.org/");
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<UrlOpening>{UrlOpening::kNoAnswer});
  ASSERT_TRUE(run_until([&] { return !util::read_lines(bin_.file("pid")).empty(); }));
  const pid_t pid = std::atoi(util::read_lines(bin_.file("pid"))[0].c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);  // still running
  std::remove(hold.c_str());
  // A zombie still answers kill(pid, 0): the pid goes only once the child is reaped.
  EXPECT_TRUE(run_until([&] { return kill(pid, 0) != 0; }));
  EXPECT_EQ(answers, std::vector<UrlOpening>{UrlOpening::kNoAnswer});
}

}  // namespace
}  // namespace platform
