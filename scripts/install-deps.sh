#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Fast when everything is there already. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libavcodec-extra libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev
  libebur128-dev
  qt6-base-dev libgtest-dev
  nlohmann-json3-dev libcli11-dev
  librsvg2-bin desktop-file-utils appstream lintian dpkg-dev file dbus-daemon
  xvfb xauth
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # Plans run on other engines (docs/scale-out.md); the tests start a one-node Slurm and a
  # loopback sshd of their own (parallel sends files with rsync).
  slurm-wlm munge parallel openssh-server openssh-client rsync
)

# --fuzz: also what tests/fuzz/run-fuzz.sh needs (clang and its libFuzzer/sanitizer runtimes).
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Real recorded sample media from Debian packages for the conversion tests (ignored by git; the
# tests run without them when they cannot be fetched).
"$(dirname "$0")/fetch-samples.sh" || true
