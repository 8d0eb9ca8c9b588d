#!/usr/bin/env bash
# Runs a private PulseAudio daemon for capture tests, in the foreground, with
# everything under DIR: its socket is DIR/native (PULSE_SERVER=unix:DIR/native).
# Devices, in this order: the default output "Speakers" (a null sink), the
# null sink "Microphone feed" that tests play speech into, and the default
# input "Test microphone", remapped from that sink's monitor.
# Works as root: the daemon runs in per-user mode with a private home.
#
#   pulse_fixture.sh DIR
set -euo pipefail

dir=${1:?usage: pulse_fixture.sh DIR}
mkdir -p "$dir/home" "$dir/runtime" "$dir/config"
chmod 700 "$dir/runtime"

cat >"$dir/fixture.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=44100 channels=2 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed rate=48000 channels=2 sink_properties='device.description="Microphone feed"'
load-module module-remap-source source_name=test_mic master=mic_feed.monitor rate=48000 channels=2 source_properties='device.description="Test microphone"'
set-default-sink speakers
set-default-source test_mic
PA

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse" PULSE_STATE_PATH="$dir/state"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY
exec 2>"$dir/daemon.log"
exec pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --disable-shm=yes -n -F "$dir/fixture.pa" --log-target=stderr \
  --log-level=warning
