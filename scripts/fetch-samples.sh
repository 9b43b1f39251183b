#!/usr/bin/env bash
# Fetches a few real recorded media files that Debian packages ship (sounds recorded for the
# desktop and the sound system, the video clips of a media player) into samples-cache/ of the
# source tree, or $TESSIVANE_SAMPLES_DIR. The folder is ignored by git: these files are never
# committed. The tests use them when they are present and run without them otherwise, so any
# failure here is a warning, not an error. Nothing is installed: each package's archive is only
# downloaded and unpacked into a scratch folder (or the file is copied when the package is already
# installed). Safe to run again and again; fast once the files are there.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${TESSIVANE_SAMPLES_DIR:-$root/samples-cache}"

# package | file in the package | name in the cache
samples=(
  "alsa-utils|/usr/share/sounds/alsa/Front_Center.wav|alsa-front-center.wav"
  "sound-theme-freedesktop|/usr/share/sounds/freedesktop/stereo/complete.oga|freedesktop-complete.oga"
  "sound-theme-freedesktop|/usr/share/sounds/freedesktop/stereo/camera-shutter.oga|freedesktop-camera-shutter.oga"
  "xine-ui|/usr/share/xine/skins/xine-ui_logo.mpg|xine-ui-logo.mpg"
)

mkdir -p "$dest" || { echo "fetch-samples: cannot create $dest" >&2; exit 0; }
scratch=""
cleanup() { [[ -n "$scratch" ]] && rm -rf "$scratch"; }
trap cleanup EXIT
updated=0

for row in "${samples[@]}"; do
  IFS='|' read -r package file name <<<"$row"
  [[ -s "$dest/$name" ]] && continue
  if [[ -f "$file" ]]; then
    cp "$file" "$dest/$name.part" && mv "$dest/$name.part" "$dest/$name"
    continue
  fi
  [[ -n "$scratch" ]] || scratch="$(mktemp -d)"
  chmod 755 "$scratch"
  if [[ ! -d "$scratch/$package" ]]; then
    mkdir -p "$scratch/$package"
    if ! (cd "$scratch/$package" && apt-get download -q "$package" >/dev/null 2>&1); then
      if ((updated == 0)); then
        updated=1
        SUDO=""
        [[ $(id -u) -eq 0 ]] || SUDO="sudo -n"
        $SUDO apt-get update -qq >/dev/null 2>&1 || true
      fi
      (cd "$scratch/$package" && apt-get download -q "$package" >/dev/null 2>&1) ||
        { echo "fetch-samples: cannot download $package; its samples are left out" >&2; continue; }
    fi
    for deb in "$scratch/$package"/*.deb; do dpkg-deb -x "$deb" "$scratch/$package/root"; done
  fi
  if [[ -f "$scratch/$package/root$file" ]]; then
    cp "$scratch/$package/root$file" "$dest/$name.part" && mv "$dest/$name.part" "$dest/$name"
  else
    echo "fetch-samples: $package has no $file; left out" >&2
  fi
done
exit 0
