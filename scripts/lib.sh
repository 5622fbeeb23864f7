# Shared by scripts/run and scripts/test: quiet steps whose full output goes to a log under
# build/ and is shown only when the step fails, and the short story scripts/run tells of a
# replay (scripts/test checks it).

# The compiler cache serves every checkout of the project, wherever it lies: paths inside it
# are hashed relative to it, and debug information's working folder is left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# The programs that scripts/run and scripts/window run (build/release/bin); a build without
# tests or benchmarks makes every one of them (scripts/test checks).
job_programs=(synth-sequence vexel-replay make-test-world vexel-app vexel-service)

# step LOG DESCRIPTION COMMAND...: runs COMMAND with its output in LOG; on failure shows the
# log's last lines and exits.
step() {
  local log="$1" what="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  local start=$SECONDS
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $what (whole log: $log)" >&2
    exit 1
  fi
  echo "  $what: done in $((SECONDS - start)) s (log: $log)"
}

# with_display COMMAND...: runs COMMAND with an X display: the caller's when it answers,
# otherwise a private Xvfb server for the command's lifetime (window and page tests need one).
with_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
  fi
}

# render_sequence DIR LOG PATH FRAMES [OPTION VALUE...]: the synthetic table top (the same scene
# every time) along a camera path at 640x480, with further synth-sequence options, made once
# with build/release/bin/synth-sequence. What made it is kept beside it (DIR.options), so a
# sequence made with other options, or under another convention for its motion values, is
# made again; it is written beside DIR and moved into place when complete, so an interrupted
# run never leaves a half-written sequence behind.
sequence_motion_convention="motion axes: opposite the camera's"
render_sequence() {
  local dir="$1" log="$2" path="$3" frames="$4"
  shift 4
  local made_with="$path $frames $* ($sequence_motion_convention)"
  if [ -f "$dir/rgb.txt" ] && [ "$(cat "$dir.options" 2>/dev/null)" = "$made_with" ]; then
    echo "  synthetic sequence $(basename "$dir"): already in $dir"
    return
  fi
  mkdir -p "$(dirname "$dir")"
  rm -rf "$dir.partial"
  step "$log" "render the synthetic sequence $(basename "$dir") ($path path, $frames frames, 640x480)" \
    build/release/bin/synth-sequence --path "$path" --frames "$frames" --size 640x480 --noise 1 \
    "$@" "$dir.partial"
  rm -rf "$dir"
  mv "$dir.partial" "$dir"
  echo "$made_with" >"$dir.options"
}

# start_service FOLDER LOG: starts build/release/bin/vexel-service on a free port serving
# FOLDER, with its output in LOG, and stops it when the script exits. Sets service_pid and
# service_url (its own address, from the first line it prints).
start_service() {
  build/release/bin/vexel-service --port 0 "$1" >"$2" 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true' EXIT
  service_url=""
  for _ in $(seq 100); do
    service_url=$(sed -n '1s/^vexel-service: serving .* at \(http:[^ ]*\)$/\1/p' "$2")
    [ -n "$service_url" ] && return
    sleep 0.1
  done
  cat "$2"
  echo "FAILED: start the local web service (log: $2)" >&2
  exit 1
}

# replay_summary: of what vexel-replay printed (standard input), the lines of its summary;
# the SDK's own diagnostic lines, which share its standard output, are left out.
replay_summary() {
  grep -E '^(frames:|frames skipped as unreadable:|  state [0-9]+ \(|tracking lost at |frames in a tracked state without a pose|SDK time per frame:|RMS position error|Plane origin in the ground truth|First map tracked|vexel_save_map:)' || true
}

# replay_story: a replay's summary (standard input) as scripts/run tells it, in as many lines
# however the replay went: the frames per SDK state on the line of the frame count, and the
# losses of tracking, one line each in the summary, summed in one where there are several (how
# often, within what time each was regained, when the longest began), since a busy machine
# loses tracking more often.
replay_story() {
  awk '
    function place(line) { text[++lines] = line }
    /^frames: / { frames = lines + 1; place($0); shown = 0; next }
    /^  state [0-9]+ \(/ {
      state = $0; sub(/^  state /, "", state); sub(/\):/, ")", state)
      text[frames] = text[frames] (shown++ ? ", " : "; by SDK state: ") state
      next
    }
    /^tracking lost at / {
      if (++n == 1) { place($0); loss_line = lines }
      if ($0 ~ / regained at /) {
        ++regained
        took = $0; sub(/.*\(/, "", took); sub(/ s\)$/, "", took)
        if (longest == "" || took + 0 > longest + 0) { longest = took; longest_at = $4 }
      } else {
        lost_at = $4
      }
      next
    }
    { place($0) }
    END {
      if (n > 1) {
        line = "tracking lost " n " times, "
        if (regained == n) line = line "each regained within " longest " s"
        else line = line regained " of them regained within " longest " s"
        line = line " (the longest loss began at " longest_at " s)"
        if (regained < n) line = line "; the last, at " lost_at " s, not regained"
        text[loss_line] = line
      }
      for (i = 1; i <= lines; ++i) print text[i]
    }'
}
