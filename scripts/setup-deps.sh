#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need. Idempotent and silent
# when everything is already there. Run as root (or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache mold pkg-config git
    libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcurl4-openssl-dev nlohmann-json3-dev
    libwebrtc-audio-processing-dev libsoxr-dev
    libpulse-dev pulseaudio pulseaudio-utils
    # PipeWire as Debian's desktop runs it, for the tests that need PipeWire's PulseAudio server:
    # the server, its session manager and its PulseAudio server (without recommends: no desktop,
    # no real-time kit).
    pipewire pipewire-pulse wireplumber
    libsystemd-dev uuid-dev
    dbus dbus-x11 xvfb sox openssl
    libssl-dev zlib1g-dev
    # JUCE 7 (application and plug-in): the modules, the X11 and ALSA headers they include, the
    # system codec and image libraries Debian's modules use instead of bundled copies, and fonts
    # (JUCE finds them through fontconfig's folder list).
    juce-modules-source
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev
    libfreetype-dev libasound2-dev libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
    fontconfig fonts-dejavu-core
    # The desktop tests: a window manager on Xvfb, keys and clicks typed with xdotool, a real
    # notification server, a real XEmbed tray (trayer), xwininfo to find windows (x11-utils) and
    # ImageMagick's import for screenshots of the whole screen.
    openbox xdotool notification-daemon trayer x11-utils imagemagick
    # A real VST3 host: Ardour's plug-in scanner loads both bundles.
    ardour
    locales
    clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so the tests can check that our shared files do not follow the locale a
# host application set.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "Generating the de_DE.UTF-8 locale"
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null
fi
