#!/usr/bin/env bash
# Three commands at once under the display wrapper the display tests run
# under (by default tests/e2e/with_display.sh; another wrapper command may be
# given as the arguments): the first started from this network, the others
# each from a network of their own, as ctest runs of two checkouts are. Each
# command must run in a network of its own and reach its own display through
# the display's socket in /tmp/.X11-unix, as a helper in a network of its own
# does (the web views' sandbox).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wrapper=("$@")
((${#wrapper[@]})) || wrapper=("$here/with_display.sh")
count=3
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT

own_network=$(readlink /proc/self/ns/net)
pids=()
for run in $(seq "$count"); do
  from=()
  ((run == 1)) || from=(unshare --net)
  "${from[@]}" "${wrapper[@]}" bash -c '
    run=$1 outer=$2 marks=$3 count=$4
    # Waits (up to 5 min: beside a busy loop on every core a display may take
    # minutes to start) until every run has left a file named $1.<run>.
    all_reached() {
      local deadline=$((SECONDS + 300))
      while ((SECONDS < deadline)); do
        (($(find "$marks" -name "$1.*" | wc -l) == count)) && return 0
        sleep 0.1
      done
      echo "run $run: not every run reached \"$1\"" >&2
      return 1
    }
    [[ $(readlink /proc/self/ns/net) != "$outer" ]] ||
      { echo "run $run: in the network of the caller" >&2; exit 1; }
    # The mark is set again until it stays (up to 5 min: a loaded machine may
    # take long to connect the watching client): the display resets when its
    # last client leaves, and the mark goes with it, until the watching
    # client has connected. A watching client that could not connect is
    # started again.
    mark="ORVEL_DISPLAY_RUN(STRING) = \"$run\""
    watcher=
    trap "[[ -z \$watcher ]] || kill \$watcher 2>/dev/null" EXIT
    deadline=$((SECONDS + 300))
    while ((SECONDS < deadline)); do
      if [[ -z $watcher ]] || ! kill -0 "$watcher" 2>/dev/null; then
        xprop -root -spy ORVEL_DISPLAY_RUN >/dev/null 2>&1 &
        watcher=$!
      fi
      xprop -root -f ORVEL_DISPLAY_RUN 8s -set ORVEL_DISPLAY_RUN "$run" 2>/dev/null
      sleep 0.1
      [[ $(xprop -root ORVEL_DISPLAY_RUN 2>/dev/null) == "$mark" ]] && break
    done
    seen=$(xprop -root ORVEL_DISPLAY_RUN 2>&1) || true
    [[ $seen == "$mark" ]] || {
      socket=/tmp/.X11-unix/X${DISPLAY#:}
      echo "run $run on $DISPLAY: the mark did not stay within 5 min; the display answers: $seen;" \
        "its socket: $(ls -l "$socket" 2>&1); its lock: $(cat "/tmp/.X${DISPLAY#:}-lock" 2>&1)" >&2
      exit 1
    }
    touch "$marks/set.$run"
    all_reached set
    seen=$(unshare --net xprop -root ORVEL_DISPLAY_RUN 2>&1) || true
    touch "$marks/checked.$run"
    all_reached checked
    [[ $seen == "$mark" ]] ||
      { echo "run $run on $DISPLAY: its socket reaches: $seen" >&2; exit 1; }
  ' with_display_test "$run" "$own_network" "$marks" "$count" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
((failed == 0)) && echo "with_display_test: $count displays at once, each its own"
exit "$failed"
