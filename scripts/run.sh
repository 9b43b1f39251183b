#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [[ -x build/bin/tessivane ]]; then
  exec build/bin/tessivane "$@"
else
  exec build/bin/tessivane-cli --help
fi
