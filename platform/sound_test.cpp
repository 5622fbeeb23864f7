/*
 * Checks that no play_sound call is recorded when the resource folder has no pop file, and that
 * once pop.wav exists only the unskipped call is recorded, with that file's path.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app_paths.h"
#include "platform/testing/recording_shell.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

TEST(Sound, PlaysThePopUnlessSkippedOrMissing) {
  RecordingShell shell;
  util::testing::TempDirectory resources;
  set_resources_folder(resources.path());

  sound_load_pop();  // no pop resource: nothing to play
  sound_play_pop(false);
  EXPECT_TRUE(shell.calls.empty());

  util::testing::write_text_file(resources.file("pop.wav"), "RIFF");
  // The load must be repeated after writing the file, because sound_load_pop looks for the
  // resource only when it is called.
  sound_load_pop();
  sound_play_pop(true);
  sound_play_pop(false);
  // Resets the shared resources folder so the temporary directory does not carry over into later
  // tests.
  set_resources_folder("");
  EXPECT_EQ(shell.calls,
            (std::vector<RecordingShell::Call>{{"play_sound", {resources.file("pop.wav")}}}));
}

}  // namespace
}  // namespace platform
