// vexel-replay: feeds a sequence directory through the tracking SDK as the app does and
// reports what the SDK made of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/sequence_reader.h"
#include "sdk/core/file_util.h"
#include "tools/vexel-replay/ar_render.h"
#include "tools/vexel-replay/replay.h"
#include "tools/vexel-replay/suite.h"
#include "tools/vexel-replay/trajectory_alignment.h"
#include "tools/vexel-replay/vexel_sdk.h"

namespace {

using platform::parse_count_option;
using platform::parse_size_option;

// The text stops at the heading "AR frames:" because main appends replay::kRenderOptionsUsage to
// it, so the render options' own lines follow under that heading.
const char kUsage[] =
    "usage: vexel-replay [options] SEQUENCE_DIR\n"
    "       vexel-replay --suite FRAMES SUITE_DIR\n"
    "Feeds the sequence through the tracking SDK frame by frame, as the app does, and prints\n"
    "a summary: frames per state code, SDK time per frame and, with ground truth, the RMS\n"
    "position error after a similarity alignment.\n"
    "  --format N            video format handed to the SDK: 0 RGB565, 1 grey, 2 BGRA,\n"
    "                        3 grey in place (default: the sequence's)\n"
    "  --device MODEL        device model string (default: the sequence's)\n"
    "  --start-mapping N     frame before which mapping starts (default 10; 'never';\n"
    "                        with --load-map the default is never)\n"
    "  --load-map PATH       load a map file after creating the SDK and track in it\n"
    "  --save-map PATH       save the map after the last frame (the time it took is in\n"
    "                        the summary)\n"
    "  --frames-out PATH     per-frame lines (default: standard output)\n"
    "  --trajectory PATH     write the estimated trajectory, TUM layout (default: none)\n"
    "  --alignment-out PATH  write the similarity that aligns the tracked positions onto\n"
    "                        the ground truth (one line), for a later run in the saved map;\n"
    "                        fitted on the poses of the map's last revision, the frame\n"
    "                        the saved map keeps\n"
    "  --map-alignment PATH  such a line from the run that saved the loaded map: the summary\n"
    "                        then also gives the position error in that map's frame\n"
    "  --viewport WxH        drawing surface in points (default 320x480)\n"
    "  --target FILE         add and activate this image-target descriptor file, which starts\n"
    "                        the scan for it (states 6 and 7)\n"
    "  --target-width M      the target picture's width in metres (default 0.24)\n"
    "  --max-frames N        stop after N frames\n"
    "  --set KEY=VALUE       set an SDK configuration value after the profiles are loaded\n"
    "                        (repeatable; the suite passes them to every replay)\n"
    "  --real-time yes|no    hand frames over at their time stamps' pace, as a camera\n"
    "                        does (default no; the suite always does)\n"
    "  --suite FRAMES        render the synthetic paths and variants, FRAMES frames each\n"
    "                        (at 30 Hz; the same span of time at other rates), on each\n"
    "                        seed into SUITE_DIR (once) and replay each in a process of\n"
    "                        its own; prints the tracking-quality table. The whole\n"
    "                        default suite replays 17 cases on 3 seeds twice each, at\n"
    "                        the camera's pace: about 35 minutes with FRAMES 600, and\n"
    "                        up to 15 more to render the sequences the first time\n"
    "  --seeds N|A-B         scene and path seeds of the suite: 1 to N, or A to B\n"
    "                        (default 3); the table gives each case's median over all\n"
    "                        runs and its worst seed\n"
    "  --runs N              replays of each suite sequence on each seed (default 2)\n"
    "  --cases A,B,...       run only these suite cases\n"
    "  --help                this text\n"
    "AR frames:\n";

// The tracking-quality table over the suite's sequences, rendered into directory once.
int run_suite(const std::string& directory, int frames, const std::vector<std::uint32_t>& seeds,
              int runs, const std::vector<std::string>& only,
              const replay::ReplayOptions& options) {
  // Every name given with --cases must match one of the default cases before anything is rendered
  // or replayed; an unknown name throws, and main turns that into exit code 1.
  const std::vector<replay::SuiteCase> cases = replay::default_suite_cases(frames);
  for (const std::string& name : only) {
    if (std::none_of(cases.begin(), cases.end(),
                     [&](const replay::SuiteCase& c) { return c.name == name; })) {
      throw std::runtime_error("no suite case " + name);
    }
  }
  // Progress goes to standard error while the table alone goes to standard output, so the table
  // can be redirected on its own.
  const std::vector<replay::SuiteRow> rows =
      replay::run_suite(cases, frames, seeds, runs, only, directory, options, std::cerr);
  replay::print_suite_table(rows, std::cout);
  // The table is printed first, then the exit code is 1 if any run of any row came back without a
  // summary.
  for (const replay::SuiteRow& row : rows) {
    for (const replay::SuiteRun& run : row.runs) {
      if (!run.summary) return 1;
    }
  }
  return 0;
}

// The SDK instance is never destroyed: its mapper and relocaliser threads run on after the
// replay. Returning from main would tear down the libraries and statics they are using, so the
// run ends here once the outputs are flushed.
[[noreturn]] int end_run(int code) {
  // std::_Exit runs no destructors or exit handlers, so the streams are flushed by hand first or
  // buffered output would be lost.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  replay::ReplayOptions options;
  replay::RenderOutOptions render_options;
  std::string directory, frames_path, trajectory_path, alignment_out_path, map_alignment_path;
  bool start_given = false;
  // Zero means no suite; --suite only accepts 30 to 100000, so any value it sets turns the suite
  // on.
  int suite_frames = 0;  // 0: no suite
  // The same as --seeds 3, which the usage gives as seeds 1 to 3.
  std::vector<std::uint32_t> suite_seeds = replay::parse_suite_seeds("3");
  int suite_runs = 2;
  std::vector<std::string> suite_cases;
  const std::string usage = std::string(kUsage) + replay::kRenderOptionsUsage;
  const int code = platform::parse_command_line(
      argc, argv, "vexel-replay", usage.c_str(),
      [&](const std::string& arg, const char* value) {
        if (arg == "--format") {
          // Bounded to the four formats in the usage; when the option is not given the field keeps
          // its negative default and run_replay falls back to the sequence's format.
          options.video_format = static_cast<int>(parse_count_option(arg, value, 0, 3));
        } else if (arg == "--device") {
          options.device_model = value;
        } else if (arg == "--start-mapping") {
          // Recorded so that the default chosen after parsing never overrides an explicit choice,
          // including "never".
          start_given = true;
          // "never" becomes -1, which no frame index equals, so the replay never calls
          // start_initialization.
          options.start_mapping_frame =
              std::strcmp(value, "never") == 0
                  ? -1
                  : static_cast<int>(parse_count_option(arg, value, 0, 100000000));
        } else if (arg == "--load-map") {
          options.load_map_path = value;
        } else if (arg == "--save-map") {
          options.save_map_path = value;
        } else if (arg == "--frames-out") {
          frames_path = value;
        } else if (arg == "--trajectory") {
          trajectory_path = value;
        } else if (arg == "--alignment-out") {
          alignment_out_path = value;
        } else if (arg == "--map-alignment") {
          map_alignment_path = value;
        } else if (arg == "--viewport") {
          parse_size_option(arg, value, options.viewport_width, options.viewport_height);
        } else if (arg == "--real-time") {
          // Only the exact words "yes" and "no" are accepted; "true", "1" or "Yes" are usage
          // errors.
          if (std::strcmp(value, "yes") != 0 && std::strcmp(value, "no") != 0) {
            throw platform::UsageError("--real-time takes yes or no");
          }
          options.real_time = std::strcmp(value, "yes") == 0;
        } else if (arg == "--suite") {
          suite_frames = static_cast<int>(parse_count_option(arg, value, 30, 100000));
        } else if (arg == "--set") {
          // The split is at the first '=', so the value may hold more of them and may be empty,
          // but the key may not: "a=b=c" sets a to "b=c", and "=x" is rejected.
          const char* equals = std::strchr(value, '=');
          if (equals == nullptr || equals == value) {
            throw platform::UsageError("--set takes KEY=VALUE");
          }
          options.config_values.emplace_back(std::string(value, equals), std::string(equals + 1));
        } else if (arg == "--seeds") {
          suite_seeds = replay::parse_suite_seeds(value);
        } else if (arg == "--runs") {
          suite_runs = static_cast<int>(parse_count_option(arg, value, 1, 100));
        } else if (arg == "--cases") {
          std::string list = value;
          // The bound is <= so the piece after the last comma is still taken; empty pieces are
          // dropped, so "a,,b," yields a and b, and start passing the end stops the loop.
          for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) suite_cases.push_back(list.substr(start, end - start));
            start = end + 1;
          }
        } else if (arg == "--target") {
          options.target_path = value;
        } else if (arg == "--target-width") {
          options.target_width_m = platform::parse_number_option(arg, value);
        } else if (arg == "--max-frames") {
          options.max_frames =
              static_cast<std::size_t>(parse_count_option(arg, value, 0, 100000000));
        } else if (!replay::parse_render_option(arg, value, render_options)) {
          throw platform::UsageError("unknown option " + arg);
        }
      },
      "sequence directory", directory);
  // A non-negative code ends the run at once with that code; a negative one means parsing
  // succeeded and the run goes on.
  if (code >= 0) return code;
  // Resolved after parsing because --load-map and --target may come after --start-mapping: mapping
  // starts at frame 10 only when neither a map nor a target is given.
  if (!start_given)
    options.start_mapping_frame =
        options.load_map_path.empty() && options.target_path.empty() ? 10 : -1;
  if (suite_frames > 0) {
    try {
      // The suite always replays at the camera's pace, whatever --real-time said.
      options.real_time = true;
      return end_run(
          run_suite(directory, suite_frames, suite_seeds, suite_runs, suite_cases, options));
    } catch (const std::exception& e) {
      std::cerr << "vexel-replay: " << e.what() << "\n";
      return end_run(1);
    }
  }

  // A bad sequence, a map that cannot be loaded or saved, or results that cannot be written,
  // end the run with code 1. Output files are written whole when the replay has finished, so
  // a failed run leaves earlier ones alone.
  try {
    // The alignment is read and parsed before the sequence is opened, so an unreadable or
    // malformed file fails the run before any replay.
    if (!map_alignment_path.empty()) {
      std::vector<unsigned char> text;
      if (!util::read_regular_file(map_alignment_path, text)) {
        throw std::runtime_error("cannot read " + map_alignment_path);
      }
      options.map_alignment = replay::parse_similarity(std::string(text.begin(), text.end()));
    }
    const platform::SequenceReader sequence(directory);
    for (const std::string& warning : sequence.warnings()) {
      std::cerr << "vexel-replay: warning: " << warning << "\n";
    }
    std::ostringstream trajectory, frames_text;
    // Without --frames-out the per-frame lines go straight to standard output; otherwise they are
    // buffered and written whole with the other outputs after the replay.
    std::ostream& frames = frames_path.empty() ? std::cout : frames_text;
    const auto sdk = replay::make_vexel_sdk();
    const auto recorded = replay::attach_render_out(options, render_options);
    const replay::ReplaySummary summary =
        replay::run_replay(*sdk, sequence, options, frames, trajectory, std::cerr);
    // Checked before any file is written, so asking for an alignment that cannot be fitted leaves
    // the frames and trajectory files untouched as well.
    if (!alignment_out_path.empty() && !summary.final_frame_alignment) {
      throw std::runtime_error("no alignment to write: too few tracked poses with ground truth");
    }
    const std::string alignment = summary.final_frame_alignment
                                      ? replay::format_similarity(*summary.final_frame_alignment)
                                      : "";
    // Files are written in this order and skipped when their path is empty; a failed write throws,
    // so the files after it are not written.
    for (const auto& [path, text] :
         {std::pair{frames_path, frames_text.str()}, std::pair{trajectory_path, trajectory.str()},
          std::pair{alignment_out_path, alignment}}) {
      if (path.empty()) continue;
      // write_file takes an int length, so text longer than 0x7fffffff bytes is refused instead of
      // being cut short by the cast.
      if (text.size() > 0x7fffffffu ||
          !util::write_file(path, text.data(), static_cast<int>(text.size()))) {
        throw std::runtime_error("cannot write " + path);
      }
    }
    replay::print_summary(summary, std::cout);
    if (recorded) {
      // The same format choice run_replay made, so the recorded frames are decoded as the SDK saw
      // them.
      const int format =
          options.video_format >= 0 ? options.video_format : sequence.info().video_format;
      const std::size_t written =
          replay::render_recorded_frames(*recorded, sequence, format, summary, render_options);
      std::cout << "AR frames written: " << written << " in " << render_options.out_dir << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "vexel-replay: " << e.what() << "\n";
    return end_run(1);
  }
  // The success path also ends through end_run, as the SDK's threads are still running.
  return end_run(0);
}
