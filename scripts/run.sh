#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
Q72_BUILD_DIR=${Q72_BUILD_DIR:-$root/build} "$root/scripts/build.sh" -DQ72_BUILD_TESTS=OFF -DQ72_BUILD_BENCH=OFF
exec "${Q72_BUILD_DIR:-$root/build}/bin/Q72_Torvel_VPN_AdBlocker" "$@"
