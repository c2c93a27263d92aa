#!/usr/bin/env bash
# Sets everything up, builds, and runs Quavermint. With a display: installs the build, then starts
# the menu-bar application (Quavermint), which registers the capture service with its launch agent
# and starts it through our launchctl, and the driver host, which publishes "Quavermint Input" on
# the sound server so that any program can record what the service captures. Without a display the
# application cannot run: the capture service (QuavermintDaemon) and the driver host run directly.
# When no sound server answers (a fresh server machine), a private PulseAudio with a null sink runs
# for the session. Ctrl-C (or SIGTERM) ends what this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
programs=build/default/native

children=()
stop_children() {
    for ((i = ${#children[@]} - 1; i >= 0; i--)); do
        kill -TERM "${children[i]}" 2>/dev/null || true
        wait "${children[i]}" 2>/dev/null || true
    done
}
trap stop_children EXIT
trap 'exit 0' INT TERM

# A private PulseAudio in a 0700 folder of its own, with one null sink as the default output.
start_private_sound_server() {
    local folder
    folder=$(mktemp -d /tmp/quavermint-sound.XXXXXX)
    cat >"$folder/default.pa" <<'SCRIPT'
load-module module-null-sink sink_name=quavermint_null rate=48000 channels=2 sink_properties='device.description="Null Output"'
load-module module-native-protocol-unix auth-anonymous=1
set-default-sink quavermint_null
SCRIPT
    XDG_RUNTIME_DIR="$folder" PULSE_RUNTIME_PATH="$folder/pulse" HOME="$folder" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no -F "$folder/default.pa" \
        --log-target="file:$folder/server.log" &
    children+=($!)
    export PULSE_SERVER="unix:$folder/pulse/native"
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "The private sound server did not start; see $folder/server.log" >&2
        exit 1
    fi
    echo "No sound server was running: a private PulseAudio runs for this session."
    echo "Programs reach it with PULSE_SERVER=$PULSE_SERVER"
}

if ! pactl info >/dev/null 2>&1; then
    start_private_sound_server
fi

if [[ -n "${DISPLAY:-}" ]]; then
    # The application's agents name the installed programs: install them first.
    cmake --install build/default >/dev/null
    bindir=$(cmake -L -N build/default 2>/dev/null | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')/bin
    "$bindir/Quavermint" &
    children+=($!)
    "$bindir/QuavermintDriverHost" --ready &
    children+=($!)
    echo "Quavermint runs in the tray; it keeps the capture service running through its launch agent."
    echo "Record \"Quavermint Input\" (for example: parec -d quavermint_input out.raw). Ctrl-C ends the application."
else
    echo "No display (DISPLAY is unset): the menu-bar application needs one, so only the capture service"
    echo "and the driver host run."
    "$programs/app/daemon/QuavermintDaemon" &
    children+=($!)
    "$programs/driver/QuavermintDriverHost" --ready &
    children+=($!)
    echo "Quavermint runs. Record \"Quavermint Input\" (for example: parec -d quavermint_input out.raw). Ctrl-C ends it."
fi
wait -n
