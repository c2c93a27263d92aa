#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need. Idempotent and silent
# when everything is already there. Run as root (or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcurl4-openssl-dev nlohmann-json3-dev
    libwebrtc-audio-processing-dev libsoxr-dev
    libpulse-dev pulseaudio pulseaudio-utils
    libsystemd-dev uuid-dev
    dbus dbus-x11 xvfb sox openssl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
