#!/usr/bin/env bash
# Installs what is missing, builds a release into build-package/ and makes the Debian package
# with CPack; then checks it with lintian. The .deb lands in build-package/ (its path is printed
# last). Install it with: sudo apt install ./build-package/tessivane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-package}
# Debian's hardening flags (a fresh build folder takes them from the environment).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
BUILD_DIR=$build_dir BUILD_TYPE=Release scripts/build.sh -DTESSIVANE_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@"
(cd "$build_dir" && cpack -G DEB)
deb=$(ls -t "$build_dir"/tessivane_*.deb | head -n 1)
lintian --fail-on error "$deb"
echo "$deb"
