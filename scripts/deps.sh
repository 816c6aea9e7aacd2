#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when all are present.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-svg-dev libgl-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libtiff-dev
  libmagick++-6.q16-dev libraw-dev libwmf-dev fonts-urw-base35 libemf2svg-dev
  libfontconfig-dev fonts-liberation2 fonts-dejavu-extra fonts-wqy-zenhei
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg libsdl2-dev
  dvdauthor genisoimage wodim libdvdnav-dev libdvdread-dev libburn-dev
  imagemagick fonts-noto-cjk shared-mime-info desktop-file-utils xdg-utils
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  xorriso
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
