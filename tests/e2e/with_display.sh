#!/usr/bin/env bash
# Runs a command under its own virtual X display (1280x1024, 24 bits, no TCP),
# D-Bus session bus and network (scripts/in_private_network), and stops the
# display and bus afterwards. The display stays as it is when its last client
# leaves, as a desktop's does: one that resets then refuses the connections
# asked for during its reset (a test's next app, or its next X client). Several can run at once, in any networks: the
# display number is taken by lock files in /tmp, which every network shares,
# from 100 up (clear of desktops and of servers that pick their number
# themselves, from 0). The command reaches the display through its socket in
# /tmp/.X11-unix, as the web views' sandbox does. WITH_DISPLAY_XVFB_ARGS adds
# arguments to the server's command line (e.g. "-extension XTEST": a display
# without the extension).
set -euo pipefail
in_private_network="$(dirname "$0")/../../scripts/in_private_network"

# Xvfb tells its parent it is ready with SIGUSR1 when it starts with that
# signal ignored. The signal ends a `wait` early, so the display is waited for
# until it is gone.
ready=false
trap 'ready=true' USR1
xvfb_pid=
stop_display() {
  [[ -n $xvfb_pid ]] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  while kill -0 "$xvfb_pid" 2>/dev/null; do
    wait "$xvfb_pid" 2>/dev/null || true
  done
  xvfb_pid=
}
trap stop_display EXIT
read -r -a extra_args <<<"${WITH_DISPLAY_XVFB_ARGS:-}"
# Xvfb's own lock file lets two servers take one number when several start
# as the server holding it stops (one of them removes, as stale, the lock a
# new holder has just taken); the second takes over the first's socket. So a
# wrapper tries a number only while it holds a lock of its own on it, kept
# until its display is gone (the file descriptor stays open to the end;
# neither the display nor the command inherits it).
for display in $(seq 100 999); do
  number_lock_file="/tmp/.orvel-display-$display.lock"
  [[ -e $number_lock_file ]] || (umask 0 && : >>"$number_lock_file") 2>/dev/null || true
  exec {number_lock}<"$number_lock_file" || continue
  if ! flock -n "$number_lock"; then
    exec {number_lock}<&-
    continue
  fi
  # A display given up on may have said it was ready as it was stopped.
  ready=false
  (exec {number_lock}<&- && trap '' USR1 &&
    exec Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -noreset "${extra_args[@]}" 2>/dev/null) &
  xvfb_pid=$!
  for _ in $(seq 600); do  # up to 30 s
    $ready && break
    kill -0 "$xvfb_pid" 2>/dev/null || break  # the number is taken
    sleep 0.05
  done
  $ready && break
  stop_display
  exec {number_lock}<&-
done
$ready || { echo "with_display: Xvfb did not start on any display" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

status=0
"$in_private_network" dbus-run-session -- "$@" {number_lock}<&- || status=$?
kill -0 "$xvfb_pid" 2>/dev/null ||
  echo "with_display: the display $DISPLAY ended while the command ran" >&2
exit "$status"
