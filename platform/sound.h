// The app's one sound: the short "pop" of the map builder's progress. Played through the
// system services (recorded in tests); where the desktop has no event-sound player it is
// skipped silently. Main thread.
#pragma once

namespace platform {

// Finds the "pop" resource once; called by the core's constructor.
void sound_load_pop();
// Plays the pop unless skip is true; nothing before sound_load_pop or without the resource.
void sound_play_pop(bool skip);

}  // namespace platform
