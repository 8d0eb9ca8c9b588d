#!/usr/bin/env bash
# Runs a command under its own virtual X display (1280x1024, 24 bits, no TCP)
# and its own D-Bus session bus, and stops both afterwards. Xvfb picks a free
# display number itself, so several of these can run at once.
set -euo pipefail

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT

for _ in $(seq 600); do  # up to 30 s: Xvfb tries display numbers in turn
  [[ -s "$display_file" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with_display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$display_file" ]] || { echo "with_display: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
unset WAYLAND_DISPLAY

dbus-run-session -- "$@"
