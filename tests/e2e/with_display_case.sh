#!/usr/bin/env bash
# Runs a case of a display test program under a display, session bus and
# network of its own (with_display.sh); the listing of the program's cases,
# which ctest asks for before it runs them, needs none of them.
set -euo pipefail
for argument in "$@"; do
  [[ $argument != --gtest_list_tests ]] || exec "$@"
done
exec "$(dirname "$0")/with_display.sh" "$@"
