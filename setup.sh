#!/usr/bin/env bash
# Installs every package the project needs (Debian 12) and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  # Boost
  libboost-dev libboost-thread-dev libboost-system-dev libboost-date-time-dev libboost-exception-dev
  # media
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libx264-dev libvpx-dev libvorbis-dev libogg-dev libass-dev libpulse-dev
  libjpeg62-turbo-dev
  # XML, hardware-encoder probe, fonts
  libpugixml-dev libmfx-dev fonts-noto-cjk
  # SHA-1 of the film hash
  libssl-dev
  # test-only tools
  ffmpeg xvfb xauth xdotool x11-utils libimage-exiftool-perl dbus-daemon libjpeg-turbo-progs
  desktop-file-utils gdb
)

if [ "${SKIP_APT:-0}" != "1" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
