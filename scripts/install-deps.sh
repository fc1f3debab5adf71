#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libargon2-dev
  nlohmann-json3-dev libbrotli-dev brotli libtag1-dev
  libboost-json1.81-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver libasound2-dev libxdamage-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  # The page's sound goes out through GStreamer's ALSA sink and the sound server's ALSA plugin.
  gstreamer1.0-alsa libasound2-plugins
  # LAME, which the end-to-end tests and the time-to-sound bench encode their MP3 tones with.
  libmp3lame0
  xvfb xauth x11-utils python3 argon2 sqlite3
  desktop-file-utils appstream
  python3-fonttools python3-brotli
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
