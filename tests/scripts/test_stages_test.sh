#!/usr/bin/env bash
# scripts/test's last stage, the check that the app's folders in the user's
# home are as the tests found them, runs and says what it found whatever the
# ctest stage found; the run fails when ctest failed or the folders changed.
# scripts/test runs in a copy of the checkout whose other stages are stand-ins
# that pass, with a stand-in ctest that passes, fails, or writes into the
# app's data folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$checkout/frontend" "$checkout/build" "$work/bin"
cp "$here/../../scripts/test" "$checkout/scripts/test"
for stand_in in bootstrap build tidy test_sanitized; do
  printf '#!/bin/sh\nexit 0\n' >"$checkout/scripts/$stand_in"
done
printf '#!/bin/sh\nexec "$@"\n' >"$checkout/scripts/in_private_network"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
cat >"$work/bin/ctest" <<'CTEST'
#!/bin/sh
case "$CTEST_STAND_IN" in
  fails) echo "1 test failed"; exit 8 ;;
  writes) mkdir -p "$XDG_DATA_HOME/com.orvel.app" && : >"$XDG_DATA_HOME/com.orvel.app/left.txt" ;;
esac
exit 0
CTEST
chmod +x "$checkout/scripts/"* "$work/bin/"*
git -C "$checkout" init -q

failures=0
# Runs scripts/test with the stand-in ctest doing $1 in a home of its own;
# checks its exit status ($2: 0 or "non-zero") and that its output holds
# each of the other arguments.
expect_run() {
  local ctest_does=$1 status_wanted=$2 failures_before=$failures
  shift 2
  local home="$work/home-$ctest_does" status=0
  mkdir -p "$home"
  local output
  output=$(HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR= CTEST_STAND_IN=$ctest_does \
    PATH="$work/bin:$PATH" "$checkout/scripts/test" 2>&1) || status=$?
  if [[ $status_wanted == 0 && $status != 0 || $status_wanted != 0 && $status == 0 ]]; then
    echo "FAIL: ctest $ctest_does: scripts/test exited $status, wanted $status_wanted" >&2
    failures=$((failures + 1))
  fi
  local said
  for said in "$@"; do
    if ! grep -qE "$said" <<<"$output"; then
      echo "FAIL: ctest $ctest_does: the output does not say: $said" >&2
      failures=$((failures + 1))
    fi
  done
  ((failures == failures_before)) || printf '%s\n' "--- its output:" "$output" >&2
}

expect_run passes 0 \
  "the app's folders in .* are as the tests found them" \
  "^  ctest +[0-9]+:[0-9]+$" \
  "^  the user's folders unchanged +[0-9]+:[0-9]+$"
expect_run fails non-zero \
  "the app's folders in .* are as the tests found them" \
  "^  ctest +[0-9]+:[0-9]+  failed$" \
  "^  sanitizer run +[0-9]+:[0-9]+$" \
  "^  the user's folders unchanged +[0-9]+:[0-9]+$" \
  "scripts/test: failed: ctest"
expect_run writes non-zero \
  "the tests changed the app's folders in" \
  "left.txt" \
  "^  the user's folders unchanged +[0-9]+:[0-9]+  failed$"

((failures == 0)) && echo "scripts/test: each stage after ctest ran and said what it found"
exit $((failures > 0))
