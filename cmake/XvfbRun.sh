#!/usr/bin/env bash
# XvfbRun.sh <command> [args...]: runs the command under an X server of its
# own. Xvfb picks a free display itself and reports it through -displayfd
# once it accepts clients; the server stops when the command ends.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 1
mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -screen 0 1600x1200x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT
display=""
read -r -t 120 display <"$work/display"
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
