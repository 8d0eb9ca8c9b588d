#!/usr/bin/env bash
# Runs a test command in a home of its own: HOME and the XDG data, config,
# cache, state and runtime folders point into a new temporary folder, removed
# once the command has ended. Nothing a test starts writes into the folders of the user
# who runs the tests (the app's Documents folder, say, which falls back to
# $HOME/Documents). A test that wants folders of its own sets them over these.
set -euo pipefail
if (($# == 0)); then
  echo "usage: tests/in_private_home.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/orvel-test-home.XXXXXX")
remove_home() {
  chmod -R u+rwx "$home" 2>/dev/null || true
  rm -rf "$home" 2>/dev/null || true
}
trap remove_home EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run"
status=0
"$@" || status=$?
exit "$status"
