# Shared by scripts/run and scripts/test: quiet steps whose full output goes to a log under
# build/ and is shown only when the step fails.

# The compiler cache serves every checkout of the project, wherever it lies: paths inside it
# are hashed relative to it, and debug information's working folder is left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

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
