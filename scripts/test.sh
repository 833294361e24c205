#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build of the tests and runs
# the whole suite (unit, sandbox and gui tests). The sandbox tests need root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${Q72_BUILD_DIR:-$root/build-asan}
Q72_BUILD_TYPE=Debug Q72_BUILD_DIR=$build "$root/scripts/build.sh" -DQ72_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
