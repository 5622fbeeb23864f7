// The SDK's public configuration functions. They work with or without an SDK instance,
// run on the caller's thread (start-up, before other threads read the configuration) and
// never throw: a failure is reported on standard error and the keys loaded before it stay.
#pragma once

// Once per process: empties the configuration and loads the built-in base profile, then
// the built-in profiles of the model's candidates, general to specific. Later calls,
// whatever their model, do nothing.
void vexel_load_profiles(const char* device_model);

// Loads folder/Vexel.conf, then folder/Vexel_<candidate>.conf for every candidate of the
// model, each over the values already present; each is looked for first as its compressed
// twin ending ".hash". Missing files are skipped silently.
void vexel_load_config_files(const char* folder, const char* device_model);

// Sets one configuration value.
void vexel_set_config_value(const char* key, const char* value);
