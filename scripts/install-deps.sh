#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Vesk needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev
  libmbedtls-dev liblz4-dev libxxhash-dev libstb-dev
  libglfw3-dev libimgui-dev fonts-jetbrains-mono
  libgl1-mesa-dev libgl1-mesa-dri xvfb xauth libx11-dev
  xdotool imagemagick x11-utils
  openssl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
